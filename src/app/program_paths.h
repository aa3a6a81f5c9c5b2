#pragma once

#include <filesystem>
#include <string>

namespace orvanta::app {

/// Where the program keeps its files. Beside the program when its folder is writable
/// (portable use), otherwise in the user's configuration and state folders.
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
                                               bool programFolderWritable,
                                               const char* xdgConfigHome, const char* xdgStateHome,
                                               const char* home);

/// The folders of this running program, from /proc/self/exe and the environment.
[[nodiscard]] ProgramPaths currentProgramPaths();

/// The folder of the running executable.
[[nodiscard]] std::filesystem::path executableFolder();

/// The title string: "Orvanta! " and the four-part version.
[[nodiscard]] std::string titleString();

}  // namespace orvanta::app
