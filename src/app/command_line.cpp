/*
 * Turns the desktop program's arguments into a CommandLine, writes its help text and sets the
 * process priority. Parsing touches nothing but the file system look-ups: a priority switch is
 * only recorded in the result, and takes effect when the caller hands it to applyProcessPriority.
 * earlyExitOf is a separate, stricter scan for the help and version switches, which the parser
 * itself does not know.
 */
#include "app/command_line.h"

#include <sys/resource.h>

#include <array>
#include <system_error>
#include <utility>

#include "base/number_text.h"
#include "base/text.h"

namespace orvanta::app {
namespace {

// Only the last extension counts, in either case: "moon.SER" passes, "moon.ser.bak" does not.
bool hasRecordingExtension(const std::filesystem::path& file) {
    const std::string extension = file.extension().string();
    return equalsIgnoringCase(extension, ".ser") || equalsIgnoringCase(extension, ".avi");
}

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool isExistingFile(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
}

bool isExistingFileOrFolder(const std::filesystem::path& path) {
    std::error_code error;
    return isExistingFile(path) || std::filesystem::is_directory(path, error);
}

// Feeds the help text only; parseCommandLine compares against its own literals, so a new switch
// has to be added in both places. The spellings "--inifile" and "/portable" are accepted without
// being listed.
constexpr std::array kDesktopSwitches{
    SwitchHelp{"-h, --help", "", "Print this help and exit."},
    SwitchHelp{"--version", "",
               "Print the version and the build (commit, compiler, vector kernels) and exit."},
    SwitchHelp{"--portable", "",
               "Keep Orvanta.ini and debug_data beside the program instead of in the user's "
               "folders (an empty file named orvanta.portable beside the program does the "
               "same)."},
    SwitchHelp{"/inifile", "PATH",
               "Read and write this settings file instead of Orvanta.ini (when it exists)."},
    SwitchHelp{"/expanding", "", "Offer \"Expand\": cut the open recording into pieces."},
    SwitchHelp{"/monitoring", "",
               "Offer \"Monitor Folder\" after a stacking run in planet mode, and run at idle "
               "priority."},
    SwitchHelp{"/monitoring_no_raw", "",
               "Write no RAW stacks, only their sharpened copies (\"Sharpened\" on), at "
               "idle priority."},
    SwitchHelp{"/priority_normal", "", "Run at normal priority (nice 0)."},
    SwitchHelp{"/priority_below", "", "Run below normal priority (nice 5; the default)."},
    SwitchHelp{"/priority_idle", "", "Run at idle priority (nice 19)."},
    SwitchHelp{"/priority_above", "",
               "Run above normal priority (nice -5; needs the right to raise it)."},
};

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             const std::filesystem::path& defaultIniPath) {
    CommandLine result;
    result.iniPath = defaultIniPath;
    bool afterIniSwitch = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string argument(trimBlanks(arguments[i]));
        // Reads the flag and clears it in one go, so it holds for just the one argument after
        // "/inifile".
        const bool isIniPath = std::exchange(afterIniSwitch, false);
        const auto is = [&](std::string_view name) { return equalsIgnoringCase(argument, name); };
        if (is("/inifile") || is("--inifile")) {
            if (i + 1 >= arguments.size()) continue;  // no path after it
            // The index is not moved past the path, so the next pass sees it again: in "/inifile
            // /monitoring" the second word is tried as a file and then still works as a switch.
            afterIniSwitch = true;
            std::error_code error;
            std::filesystem::path path(std::string(trimBlanks(arguments[i + 1])));
            const auto absolute = std::filesystem::absolute(path, error);
            // When no absolute form can be made, the path is used as written.
            if (!error) path = absolute;
            if (isExistingFile(path)) {
                result.iniPath = path;
                result.logLines.push_back(" overriding default ini-file to " + path.string());
            } else {
                result.logLines.push_back(
                    " could not find user-defined ini file, using default instead: " +
                    defaultIniPath.string());
            }
        } else if (is("--portable") || is("/portable")) {
            // The folders are chosen before the switches are examined (asksForPortable).
            result.portable = true;
        } else if (is("/expanding")) {
            result.expanding = true;
            result.logLines.emplace_back(" expanding mode activated");
        } else if (is("/monitoring")) {
            result.monitoring = true;
            // The last switch that sets a priority wins: "/monitoring /priority_normal" ends at
            // normal, the reverse order at idle.
            result.priority = ProcessPriority::idle;
            result.logLines.emplace_back(
                " monitoring mode activated, lowered priority class from below normal to idle");
        } else if (is("/monitoring_no_raw")) {
            // Its log line announces the idle priority, so the switch does lower it.
            result.monitoringNoRaw = true;
            result.priority = ProcessPriority::idle;
            result.logLines.emplace_back(
                " monitoring no raw activated, lowered priority class from below normal to idle");
        } else if (is("/priority_normal")) {
            result.priority = ProcessPriority::normal;
        } else if (is("/priority_below")) {
            result.priority = ProcessPriority::belowNormal;
        } else if (is("/priority_idle")) {
            result.priority = ProcessPriority::idle;
        } else if (is("/priority_above")) {
            result.priority = ProcessPriority::aboveNormal;
        } else {
            // Switches are trimmed; a name is taken as the file system has it when a file of
            // that name is there (" jupiter.ser" is a name like any other on Linux).
            const std::filesystem::path file(isExistingFileOrFolder(arguments[i]) ? arguments[i]
                                                                                  : argument);
            // The settings file's path is examined again only as a recording.
            if (isIniPath ? hasRecordingExtension(file) && isExistingFile(file)
                          : isExistingFileOrFolder(file)) {
                // After "/inifile", an existing "a.ser" is both the settings file and a recording,
                // while "my.ini" is not taken as a recording.
                result.recordings.push_back(file);
                result.operands.push_back(file);
            } else if (!isIniPath) {
                // The ignored list gets the trimmed text. A settings path that is no recording
                // reaches neither branch and is listed nowhere.
                result.ignored.push_back(argument);
                result.operands.push_back(file);
            }
        }
    }
    return result;
}

// The span views a table with static lifetime, so it stays valid for the whole run.
std::span<const SwitchHelp> desktopSwitches() {
    return kDesktopSwitches;
}

std::string desktopHelp() {
    std::string help =
        "Usage: orvanta [OPTION...] [RECORDING...]\n"
        "Orvanta, the desktop program: grade, align and stack the sharpest frames of\n"
        "recordings of the Moon, the Sun and the planets.\n"
        "\n"
        "Opens the recordings named as if they were dropped on the window: SER and AVI\n"
        "videos, other videos (mov, mp4, mkv, ...) converted by ffmpeg, folders of\n"
        "images and single FITS, TIFF, PNG, BMP or JPEG images.\n"
        "\n"
        "Options:\n";
    constexpr std::size_t kIndent = 24;
    constexpr std::size_t kWidth = 80;
    for (const SwitchHelp& entry : kDesktopSwitches) {
        std::string line = "  " + std::string(entry.name);
        if (!entry.argument.empty()) line += " " + std::string(entry.argument);
        // The meaning, word-wrapped into the column beside the names.
        std::size_t start = 0;
        const std::string_view meaning = entry.meaning;
        while (start < meaning.size()) {
            // True for a name too wide for its column and, from the second pass on, for the
            // finished line of text. At 23 characters a name still fits, with one blank before the
            // meaning.
            if (line.size() + 1 > kIndent) {
                help += line + "\n";
                line.clear();
            }
            // The line holds at most 23 characters here, so this only pads and never cuts.
            line.resize(kIndent, ' ');
            std::size_t end = meaning.size();
            if (end - start > kWidth - kIndent) {
                // Up to 56 characters fit (80 - 24). The search starts at the character just past
                // them, so a piece of exactly 56 followed by a blank is kept whole.
                end = meaning.rfind(' ', start + kWidth - kIndent);
                // Without a blank to break at, the rest goes out as one overlong line; this also
                // keeps `start` moving forward.
                if (end == std::string_view::npos || end <= start) end = meaning.size();
            }
            line += meaning.substr(start, end - start);
            // Skips the blank at the break; after the last piece it passes the end and stops the
            // loop.
            start = end + 1;
        }
        help += line + "\n";
    }
    help +=
        "Qt's own options (-platform NAME, -style NAME, ...) are accepted as well.\n"
        "\n"
        "The settings are kept in $XDG_CONFIG_HOME/orvanta/Orvanta.ini\n"
        "(~/.config/orvanta), the log in $XDG_STATE_HOME/orvanta/debug_data/log.txt\n"
        "(~/.local/state/orvanta). The command-line program is orvanta-cli; see\n"
        "orvanta(1) and orvanta-cli(1).\n";
    return help;
}

// Unlike the parser this compares case exactly, and the first match decides: "--version --help"
// prints the version.
EarlyExit earlyExitOf(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        const std::string_view trimmed = trimBlanks(argument);
        if (trimmed == "--help" || trimmed == "-h") return EarlyExit::help;
        if (trimmed == "--version") return EarlyExit::version;
    }
    return EarlyExit::none;
}

void applyProcessPriority(ProcessPriority priority) {
    int nice = 0;
    switch (priority) {
        case ProcessPriority::normal:
            nice = 0;
            break;
        case ProcessPriority::belowNormal:
            nice = 5;
            break;
        case ProcessPriority::idle:
            nice = 19;
            break;
        case ProcessPriority::aboveNormal:
            nice = -5;
            break;
    }
    // Who 0 means the caller. Linux keeps the nice value per thread, so this has to run before
    // worker threads start. The result is dropped: a refused change leaves the priority as it was.
    setpriority(PRIO_PROCESS, 0, nice);
}

}  // namespace orvanta::app
