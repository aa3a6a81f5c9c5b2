#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "handoff/stack_handoff.h"
#include "session/host.h"
#include "session/session_settings.h"

namespace orvanta::cli {

/// The command-line host. On a terminal it keeps one progress line on `out` (stage, bar,
/// frames per second, elapsed time); otherwise it writes plain lines, one per tenth of a
/// stage. Messages always appear. Ctrl+C (see installInterruptHandler) cancels the run at
/// the next event pump, the way "Cancel..." does.
class CliHost : public session::Host {
public:
    CliHost(std::FILE* out, bool quiet, bool terminal);

    /// The flag that a Ctrl+C clears: the session's `processing`.
    void setCancelTarget(std::atomic<bool>* processing) noexcept { cancelTarget_ = processing; }

    void setStageState(session::Stage stage, session::StageState state) override;
    void setStageTime(session::Stage stage, std::string_view label) override;
    void setProgress(session::ProgressBar bar, int position, int maximum) override;
    void setStatus(session::StatusPanel panel, std::string_view text) override;
    void setNote(std::string_view text) override;
    void setMemoryNote(std::string_view text, bool highlighted) override;
    void showMessage(std::string_view text) override;
    void setInformationLine(std::string_view) override {}
    void setMemoryUsage(std::string_view, std::string_view) override {}
    void setControlEnabled(session::Control, bool) override {}
    void showFrame(int) override {}
    void redrawFrame() override {}
    /// Hands the stacks to the targets of `setHandOff`; a failure is said on the output.
    void stacksWritten(const std::filesystem::path& raw,
                       const std::filesystem::path& sharpened) override;
    void pumpEvents() override;

    /// Where every stack written goes (--after-stack), with the settings naming the programs.
    void setHandOff(std::vector<handoff::Target> targets,
                    const session::TSessionSettings* settings) {
        handOffTargets_ = std::move(targets);
        handOffSettings_ = settings;
    }
    /// The hand-offs that failed since the last call, and forgets them.
    [[nodiscard]] std::vector<std::string> takeHandOffFailures() {
        return std::exchange(handOffFailures_, {});
    }

    /// Seconds each stage has run since the last reset, by `session::Stage` (a stage that
    /// runs several times, such as stacking for several outputs, adds up).
    [[nodiscard]] const std::array<double, 7>& stageSeconds() const noexcept {
        return stageSeconds_;
    }
    void resetStageSeconds() noexcept;

private:
    void endProgressLine();

    std::FILE* out_;
    bool quiet_;
    bool terminal_;
    std::atomic<bool>* cancelTarget_ = nullptr;
    bool progressLineOpen_ = false;
    session::Stage stage_ = session::Stage::buffer;
    bool stageRunning_ = false;
    std::chrono::steady_clock::time_point stageStart_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
    int lastTenth_ = -1;
    std::array<double, 7> stageSeconds_{};
    std::array<std::chrono::steady_clock::time_point, 7> runningSince_{};
    std::array<bool, 7> running_{};
    std::vector<handoff::Target> handOffTargets_;
    const session::TSessionSettings* handOffSettings_ = nullptr;
    std::vector<std::string> handOffFailures_;
};

/// Points Ctrl+C at a run's `processing` flag for as long as it lives.
class CancelScope {
public:
    CancelScope(CliHost& host, std::atomic<bool>& processing) : host_(host) {
        host.setCancelTarget(&processing);
    }
    ~CancelScope() { host_.setCancelTarget(nullptr); }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    CliHost& host_;
};

/// The caption of a stage row, as the main window shows it.
[[nodiscard]] const char* stageCaption(session::Stage stage);

/// Makes Ctrl+C (SIGINT) and SIGTERM a request to cancel instead of an abrupt end, so that
/// no temporary file is left behind.
void installInterruptHandler();
/// Whether Ctrl+C was pressed or SIGTERM came since the handler was installed.
[[nodiscard]] bool interrupted() noexcept;
/// The exit code of a cancelled run: 128 + the signal that asked for it (130 for Ctrl+C, 143
/// for SIGTERM), 130 when no signal did.
[[nodiscard]] int cancelledExitCode() noexcept;

}  // namespace orvanta::cli
