#pragma once

#include <filesystem>
#include <string_view>

namespace orvanta::session {

/// The processing stages as the main window lists them, one row each.
enum class Stage {
    surface,    // "Surface Image Stabilization"
    buffer,     // "Buffering and Image Analysis"
    reference,  // "Reference Image"
    align,      // "Image Alignment"
    stack,      // "Image Stacking"
    map1,       // "MAP Analysis"
    map2,       // "MAP Recombination"
};

/// The icon of a stage row; `failed` also stands for cancelled.
enum class StageState { waiting, running, done, failed };

enum class ProgressBar {
    allFiles,     // recordings done in this run
    currentFile,  // items done in the current stage
};

enum class StatusPanel {
    frameCount,  // "#F " + count
    recording,   // the recording's name and "   Processing... ", "   Done" or "   Cancelled"
    fileNumber,  // while stacking: recording number "/" number of recordings
    message,     // free text of single operations ("Working...", "Done, output written: ...")
};

/// The main window's controls that the processing switches on and off.
enum class Control {
    analyse,                       // "2) Analyse"
    stack,                         // "3) Stack"
    cancel,                        // "Cancel..."
    controls,                      // "Controls": the settings controls, all at once
    frameSlider,                   // "Frame Slider" of the frame view
    frameNumber,                   // "Frame Number" of the frame view
    variableTransparencyRecovery,  // "Variable Transparency Recovery"
    normalizeBrightnessPerFrame,   // "Normalize Brightness Per Frame"
    saveStackAs,                   // menu "Save Stack As"
    sendStackTo,                   // menu "Send Stack To .. "
    showOutputDirectory,           // menu "Show Output Directory"
};

/// The control's name as the main window shows it ("3) Stack").
[[nodiscard]] constexpr std::string_view controlName(Control control) {
    switch (control) {
        case Control::analyse:
            return "2) Analyse";
        case Control::stack:
            return "3) Stack";
        case Control::cancel:
            return "Cancel...";
        case Control::controls:
            return "Controls";
        case Control::frameSlider:
            return "Frame Slider";
        case Control::frameNumber:
            return "Frame Number";
        case Control::variableTransparencyRecovery:
            return "Variable Transparency Recovery";
        case Control::normalizeBrightnessPerFrame:
            return "Normalize Brightness Per Frame";
        case Control::saveStackAs:
            return "Save Stack As";
        case Control::sendStackTo:
            return "Send Stack To .. ";
        case Control::showOutputDirectory:
            return "Show Output Directory";
    }
    return "";
}

/// Everything the processing shows or asks a user. The GUI implements it with widgets, the
/// command-line program with a progress line and messages on stderr; tests record the
/// calls. All calls come from the main thread.
class Host {
public:
    virtual ~Host() = default;

    virtual void setStageState(Stage stage, StageState state) = 0;
    /// "12.3 sec." or "N/A".
    virtual void setStageTime(Stage stage, std::string_view label) = 0;
    virtual void setProgress(ProgressBar bar, int position, int maximum) = 0;
    virtual void setStatus(StatusPanel panel, std::string_view text) = 0;
    /// The progress note: "Processing...", "Done!", "Processing Cancelled!", ...
    virtual void setNote(std::string_view text) = 0;
    /// The memory note ("Buffering is not available"), highlighted or plain.
    virtual void setMemoryNote(std::string_view text, bool highlighted) = 0;
    /// The memory labels: "Mem. usage 12.3 %" and "(used N available M MB )".
    virtual void setMemoryUsage(std::string_view usage, std::string_view figures) = 0;
    /// A message box with an OK button.
    virtual void showMessage(std::string_view text) = 0;
    /// The main window's line of active options ("buffering, v blur, dark ...").
    virtual void setInformationLine(std::string_view text) = 0;
    virtual void setControlEnabled(Control control, bool enabled) = 0;
    /// Asks the frame view to show frame `frameNumber` of the open recording.
    virtual void showFrame(int frameNumber) = 0;
    /// Asks the frame view to draw the shown frame again.
    virtual void redrawFrame() = 0;
    /// Stacks were written under their automatic names (the raw stack and the sharpened
    /// copy; either may be empty): the front end may hand them on to other programs.
    virtual void stacksWritten(const std::filesystem::path& raw,
                               const std::filesystem::path& sharpened) = 0;
    /// Lets the host breathe while the main thread polls a running stage: process window
    /// events (so "Cancel..." works), run queued main-thread calls, refresh progress.
    virtual void pumpEvents() = 0;
};

}  // namespace orvanta::session
