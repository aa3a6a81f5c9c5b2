#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "session/host.h"

namespace orvanta::testing {

/// A host that remembers what a user would have seen: every call as one line of text in
/// `calls`, and the latest state of each stage, bar and panel.
class RecordingHost : public session::Host {
public:
    void setStageState(session::Stage stage, session::StageState state) override;
    void setStageTime(session::Stage stage, std::string_view label) override;
    void setProgress(session::ProgressBar bar, int position, int maximum) override;
    void setStatus(session::StatusPanel panel, std::string_view text) override;
    void setNote(std::string_view text) override;
    void setMemoryNote(std::string_view text, bool highlighted) override;
    void setMemoryUsage(std::string_view usage, std::string_view figures) override;
    void showMessage(std::string_view text) override;
    void setInformationLine(std::string_view text) override;
    void setControlEnabled(session::Control control, bool enabled) override;
    void showFrame(int frameNumber) override;
    void redrawFrame() override;
    void stacksWritten(const std::filesystem::path& raw,
                       const std::filesystem::path& sharpened) override;
    void pumpEvents() override;

    std::vector<std::string> calls;
    std::vector<std::string> messages;
    std::map<session::Stage, session::StageState> stageStates;
    std::map<session::Stage, std::string> stageTimes;
    std::map<session::StatusPanel, std::string> status;
    std::map<session::Control, bool> controls;
    std::string note;
    std::string informationLine;
    std::string memoryUsage;  // both labels, separated by a space
    int pumps = 0;
    /// The raw stack and sharpened copy of every `stacksWritten`.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> writtenStacks;
};

}  // namespace orvanta::testing
