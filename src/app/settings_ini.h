#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "session/session_settings.h"

namespace orvanta::app {

/// A monitor's work area in screen pixels; right and bottom are exclusive.
struct ScreenRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

/// What reading and writing the settings file needs to know of the program around it.
struct IniEnvironment {
    /// Work areas of all monitors. Empty when there are none to ask (headless use): stored
    /// window positions are then kept as they are.
    std::vector<ScreenRect> workAreas;
    std::int32_t mainWindowWidth = 0;
    std::int32_t processorCount = 1;
    /// Stands in for folders that no longer exist.
    std::filesystem::path programFolder;
    /// The frame view's output-size sliders are enabled (a recording is open).
    bool sizeSlidersEnabled = false;
};

/// Whether a window at (x, y) keeps enough of itself on some work area: its top edge
/// within reach and `probeX` pixels of it right of the area's left edge.
[[nodiscard]] bool positionOnSomeWorkArea(std::int32_t x, std::int32_t y, std::int32_t probeX,
                                          const std::vector<ScreenRect>& workAreas);

/// Reads every stored field from `ini` into `settings`; a missing key gives the field's
/// default. Fields that are not stored keep their values. Never fails: values that do not
/// parse read as defaults and values out of range are brought into range.
void ReadINI(const IniFile& ini, session::TSessionSettings& settings,
             const IniEnvironment& environment);
/// The text of a settings file, without a UTF-8 byte-order mark.
struct SettingsFileText {
    std::string text;
    /// Why the file was not read (a folder, not a regular file, larger than
    /// `IniFile::kMaxFileBytes`, unreadable), for the user and the log; empty when it was read
    /// or does not exist.
    std::string problem;
};
[[nodiscard]] SettingsFileText readSettingsFile(const std::filesystem::path& file);

/// Reads the settings file at `file` (a missing file or one that cannot be read gives the
/// defaults). Returns `SettingsFileText::problem`.
[[nodiscard]] std::string ReadINI(const std::filesystem::path& file,
                                  session::TSessionSettings& settings,
                                  const IniEnvironment& environment);

/// Writes every stored field into `ini`, keeping the entries it does not know.
void WriteINI(IniFile& ini, const session::TSessionSettings& settings,
              const IniEnvironment& environment);
/// Updates the settings file at `file`, creating it when missing. Returns why it could not
/// be read or written (the old file then stays intact), or an empty text when it was.
[[nodiscard]] std::string WriteINI(const std::filesystem::path& file,
                                   const session::TSessionSettings& settings,
                                   const IniEnvironment& environment);

}  // namespace orvanta::app
