#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::app {

/// An empty file of this name beside the program asks for the portable layout: the settings
/// and the debug folder beside the program (a copy on a USB stick), not in the user's folders.
inline constexpr std::string_view kPortableMarker = "orvanta.portable";

/// Where the program keeps its files. In the user's configuration and state folders; beside
/// the program only when the portable layout is asked for (`kPortableMarker` or
/// "--portable"), never because its folder happens to be writable.
struct ProgramPaths {
    std::filesystem::path programFolder;   // the executable's folder
    std::filesystem::path settingsFolder;  // "Orvanta.ini", "deadPixels.txt"
    std::filesystem::path debugFolder;     // "debug_data": "log.txt", inspection images

    [[nodiscard]] std::filesystem::path defaultIniPath() const {
        return settingsFolder / "Orvanta.ini";
    }
};

/// The folders for a program in `programFolder`; the environment values may be null.
[[nodiscard]] ProgramPaths resolveProgramPaths(const std::filesystem::path& programFolder,
                                               bool portable, const char* xdgConfigHome,
                                               const char* xdgStateHome, const char* home);

/// Whether the arguments (without the program name) ask for the portable layout.
[[nodiscard]] bool asksForPortable(const std::vector<std::string>& arguments);

/// The folders of this running program, from /proc/self/exe, the marker beside it and the
/// environment; `portableAsked` is the "--portable" switch.
[[nodiscard]] ProgramPaths currentProgramPaths(bool portableAsked);

/// The folder of the running executable.
[[nodiscard]] std::filesystem::path executableFolder();

/// The title string: "Orvanta! " and the four-part version.
[[nodiscard]] std::string titleString();

}  // namespace orvanta::app
