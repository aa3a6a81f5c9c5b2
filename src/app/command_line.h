#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::app {

enum class ProcessPriority { normal, belowNormal, idle, aboveNormal };

/// What the start-up switches ask for.
struct CommandLine {
    std::filesystem::path iniPath;
    bool expanding = false;
    bool monitoring = false;
    bool monitoringNoRaw = false;
    ProcessPriority priority = ProcessPriority::belowNormal;
    /// Existing ".ser" and ".avi" files, opened when the main window is first shown.
    std::vector<std::filesystem::path> recordings;
    /// Arguments that are neither a switch, nor the path after "/inifile", nor an existing
    /// recording; the desktop program ignores them, a command-line host can say so.
    std::vector<std::string> ignored;
    /// Every argument that is neither a switch nor the settings file's path, in order: the
    /// recordings and the ignored arguments together, for a host that hands them all to the
    /// readers.
    std::vector<std::filesystem::path> operands;
    /// The log lines the switches produce, in order.
    std::vector<std::string> logLines;
};

/// Examines the arguments (without the program name): each is trimmed and compared without
/// regard to case, unknown ones are ignored, switches may come in any order. "/inifile"
/// (or "--inifile") takes the next argument, made absolute, as the settings file when that
/// file exists; the next argument is then examined in its own right as well.
[[nodiscard]] CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                                           const std::filesystem::path& defaultIniPath);

/// Sets the scheduling priority of the calling process; threads started later inherit it.
/// Failures (raising the priority without the right to) are ignored.
void applyProcessPriority(ProcessPriority priority);

}  // namespace orvanta::app
