#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program_paths.h"
#include "app/settings_ini.h"
#include "app/settings_lock.h"
#include "calibration/dead_pixels.h"
#include "image/convolution.h"
#include "session/host.h"
#include "session/session_settings.h"

namespace orvanta::app {

struct StartupOptions {
    /// The command-line arguments without the program name.
    std::vector<std::string> arguments;
    /// Where the program's files live; the running executable's folders when not given.
    std::optional<ProgramPaths> paths;
    /// Set the process priority the switches ask for (tests leave their own alone).
    bool applyPriority = true;
    /// The desktop program writes the settings file when it ends: its folder is made, and
    /// the file is locked against a second copy started meanwhile.
    bool ownsSettingsFile = false;
    /// Monitor work areas and main window width, for checking stored window positions.
    std::vector<ScreenRect> workAreas;
    std::int32_t mainWindowWidth = 0;
};

/// The program's start-up and shutdown, shared by the desktop and the command-line hosts.
/// Constructing it opens the log, reads the dead-pixel list, the command line and the
/// settings file; destroying it logs the goodbye and closes the log. One at a time.
class ProgramCore {
public:
    ProgramCore(session::Host& host, StartupOptions options);
    ~ProgramCore();
    ProgramCore(const ProgramCore&) = delete;
    ProgramCore& operator=(const ProgramCore&) = delete;

    /// The settings record; the hosts edit it, the processing reads it.
    session::TSessionSettings settings;
    /// The kernel of the sharpened copies: the settings' kernel file, else the built-in one.
    image::TConvolutionKernel5 sharpeningKernel;

    [[nodiscard]] const std::string& title() const noexcept { return title_; }
    [[nodiscard]] const ProgramPaths& paths() const noexcept { return paths_; }
    [[nodiscard]] const CommandLine& commandLine() const noexcept { return commandLine_; }
    /// Why the settings file was not read (its defaults stand), or empty.
    [[nodiscard]] const std::string& settingsProblem() const noexcept { return settingsProblem_; }
    [[nodiscard]] const std::vector<calibration::DeadPixel>& deadPixels() const noexcept {
        return deadPixels_;
    }
    [[nodiscard]] std::int32_t processorCount() const noexcept { return processorCount_; }
    [[nodiscard]] std::uint64_t highestDataAddress() const noexcept { return highestAddress_; }

    /// Whether the vector kernels are in use; the user may switch them off and on.
    [[nodiscard]] bool sse2() const noexcept { return sse2_; }
    void setSse2(bool on) noexcept { sse2_ = on; }

    /// Loads `sharpeningKernel` from the `defaultKernel` setting (a relative path lies beside
    /// the settings file), as at start-up; call it again when that setting changes. Returns
    /// why the file could not be read (the built-in kernel then stands), or empty.
    [[nodiscard]] std::string loadSharpeningKernel();

    [[nodiscard]] IniEnvironment iniEnvironment(bool sizeSlidersEnabled = false) const;

    /// Another running copy owns the settings file (`ownsSettingsFile`): this one reads it
    /// but does not write it.
    [[nodiscard]] bool settingsHeldElsewhere() const noexcept;
    /// Why the settings cannot be written when the program ends (the folder or the file is
    /// not writable), as found at start-up; empty when nothing stands in the way.
    [[nodiscard]] const std::string& settingsNotWritable() const noexcept {
        return settingsNotWritable_;
    }
    /// Writes the settings file (at the end of a desktop session), making its folder when
    /// missing. Returns why it was not written, or an empty text.
    [[nodiscard]] std::string writeSettings(bool sizeSlidersEnabled = false) const;

private:
    /// Locks the settings file for this copy and finds what keeps it from being written.
    void takeSettingsFile();

    session::Host& host_;
    StartupOptions options_;
    ProgramPaths paths_;
    std::string title_;
    CommandLine commandLine_;
    std::string settingsProblem_;
    std::string settingsNotWritable_;
    std::optional<SettingsLock> settingsLock_;
    std::vector<calibration::DeadPixel> deadPixels_;
    std::int32_t processorCount_ = 1;
    std::uint64_t highestAddress_ = 0;
    bool sse2_ = false;
};

}  // namespace orvanta::app
