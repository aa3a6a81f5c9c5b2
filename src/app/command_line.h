#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::app {

enum class ProcessPriority { normal, belowNormal, idle, aboveNormal };

/// What the start-up switches ask for.
struct CommandLine {
    std::filesystem::path iniPath;
    bool expanding = false;
    bool monitoring = false;
    bool monitoringNoRaw = false;
    /// "--portable": the settings and the debug folder beside the program.
    bool portable = false;
    ProcessPriority priority = ProcessPriority::belowNormal;
    /// Existing files and folders, opened when the main window is first shown: recordings,
    /// other videos through the converter, image folders and pictures.
    std::vector<std::filesystem::path> recordings;
    /// Arguments that are neither a switch, nor the path after "/inifile", nor an existing
    /// file or folder; the desktop program ignores them, a command-line host can say so.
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

/// One switch of the desktop program, for its "--help" and its manual page.
struct SwitchHelp {
    std::string_view name;      // "/inifile"
    std::string_view argument;  // "PATH", or empty
    std::string_view meaning;
};

/// Every switch the desktop program takes, in the order its help lists them.
[[nodiscard]] std::span<const SwitchHelp> desktopSwitches();

/// The desktop program's "--help": its usage, what it opens and every switch.
[[nodiscard]] std::string desktopHelp();

/// What the desktop program does with its arguments before a window is made: print its help
/// or its version ("--help", "-h", "--version", also after other arguments) and end, with no
/// display needed.
enum class EarlyExit { none, help, version };
[[nodiscard]] EarlyExit earlyExitOf(const std::vector<std::string>& arguments);

/// Sets the scheduling priority of the calling process; threads started later inherit it.
/// Failures (raising the priority without the right to) are ignored.
void applyProcessPriority(ProcessPriority priority);

}  // namespace orvanta::app
