#pragma once

#include <cstdio>

#include "session/host.h"

namespace orvanta::cli {

/// The command-line host: a progress line and messages on stderr.
class CliHost : public session::Host {
public:
    explicit CliHost(std::FILE* out = stderr, bool quiet = false) : out_(out), quiet_(quiet) {}

    void setStageState(session::Stage stage, session::StageState state) override;
    void setStageTime(session::Stage stage, std::string_view label) override;
    void setProgress(session::ProgressBar bar, int position, int maximum) override;
    void setStatus(session::StatusPanel panel, std::string_view text) override;
    void setNote(std::string_view text) override;
    void setMemoryNote(std::string_view text, bool highlighted) override;
    void showMessage(std::string_view text) override;
    void setInformationLine(std::string_view) override {}
    void setControlEnabled(std::string_view, bool) override {}
    void showFrame(int) override {}
    void redrawFrame() override {}
    void pumpEvents() override;

private:
    void endProgressLine();

    std::FILE* out_;
    bool quiet_;
    bool progressLineOpen_ = false;
    int lastPercent_ = -1;
};

/// The caption of a stage row, as the main window shows it.
[[nodiscard]] const char* stageCaption(session::Stage stage);

}  // namespace orvanta::cli
