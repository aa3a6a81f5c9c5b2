/*
 * Decides where the settings and the debug files go: beside the executable in the portable layout,
 * otherwise in the user's XDG folders. The environment and the marker file are read in one place
 * and handed on as plain values, so the choice of folders itself depends on its arguments, with
 * the temporary folder as last resort.
 */
#include "app/program_paths.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/text.h"

#include "orvanta_version.h"

namespace orvanta::app {
namespace {

// An XDG base folder counts only when it is an absolute path.
std::filesystem::path xdgFolder(const char* value, const char* home, const char* fallback) {
    // A relative value is passed over: "conf" with the home "/home/u" and the fallback ".config"
    // gives "/home/u/.config".
    if (value != nullptr && value[0] == '/') return value;
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / fallback;
    return std::filesystem::temp_directory_path();
}

}  // namespace

ProgramPaths resolveProgramPaths(const std::filesystem::path& programFolder, bool portable,
                                 const char* xdgConfigHome, const char* xdgStateHome,
                                 const char* home) {
    ProgramPaths paths;
    paths.programFolder = programFolder;
    if (portable) {
        paths.settingsFolder = programFolder;
        paths.debugFolder = programFolder / "debug_data";
    } else {
        // With only the home "/home/u" known, settings go to "/home/u/.config/orvanta" and debug
        // files to "/home/u/.local/state/orvanta/debug_data".
        paths.settingsFolder = xdgFolder(xdgConfigHome, home, ".config") / "orvanta";
        paths.debugFolder =
            xdgFolder(xdgStateHome, home, ".local/state") / "orvanta" / "debug_data";
    }
    return paths;
}

std::filesystem::path executableFolder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // The error-code form gives an empty path instead of throwing when the current folder cannot
    // be found either.
    if (error) return std::filesystem::current_path(error);
    return executable.parent_path();
}

bool asksForPortable(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        // Blanks around the switch and its letter case do not count, so " --Portable " is accepted
        // at any position.
        const std::string_view trimmed = trimBlanks(argument);
        return equalsIgnoringCase(trimmed, "--portable") ||
               equalsIgnoringCase(trimmed, "/portable");
    });
}

ProgramPaths currentProgramPaths(bool portableAsked) {
    const auto folder = executableFolder();
    std::error_code error;
    // A marker that cannot be checked counts as absent; its content is not read.
    const bool portable = portableAsked || std::filesystem::exists(folder / kPortableMarker, error);
    return resolveProgramPaths(folder, portable, std::getenv("XDG_CONFIG_HOME"),
                               std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

std::string titleString() {
    return "Orvanta! " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
           std::to_string(kVersionRelease) + "." + std::to_string(kVersionBuild);
}

}  // namespace orvanta::app
