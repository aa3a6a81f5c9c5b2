#include "app/command_line.h"

#include <sys/resource.h>

#include <system_error>
#include <utility>

#include "base/number_text.h"
#include "base/text.h"

namespace orvanta::app {
namespace {

bool hasRecordingExtension(const std::filesystem::path& file) {
    const std::string extension = file.extension().string();
    return equalsIgnoringCase(extension, ".ser") || equalsIgnoringCase(extension, ".avi");
}

bool isExistingFile(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments,
                             const std::filesystem::path& defaultIniPath) {
    CommandLine result;
    result.iniPath = defaultIniPath;
    bool afterIniSwitch = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string argument(trimBlanks(arguments[i]));
        const bool isIniPath = std::exchange(afterIniSwitch, false);
        const auto is = [&](std::string_view name) { return equalsIgnoringCase(argument, name); };
        if (is("/inifile") || is("--inifile")) {
            if (i + 1 >= arguments.size()) continue;  // no path after it
            afterIniSwitch = true;
            std::error_code error;
            std::filesystem::path path(std::string(trimBlanks(arguments[i + 1])));
            const auto absolute = std::filesystem::absolute(path, error);
            if (!error) path = absolute;
            if (isExistingFile(path)) {
                result.iniPath = path;
                result.logLines.push_back(" overriding default ini-file to " + path.string());
            } else {
                result.logLines.push_back(
                    " could not find user-defined ini file, using default instead: " +
                    defaultIniPath.string());
            }
        } else if (is("/expanding")) {
            result.expanding = true;
            result.logLines.emplace_back(" expanding mode activated");
        } else if (is("/monitoring")) {
            result.monitoring = true;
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
            const std::filesystem::path file(argument);
            if (hasRecordingExtension(file) && isExistingFile(file)) {
                result.recordings.push_back(file);
                result.operands.push_back(file);
            } else if (!isIniPath) {
                result.ignored.push_back(argument);
                result.operands.push_back(file);
            }
        }
    }
    return result;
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
    setpriority(PRIO_PROCESS, 0, nice);
}

}  // namespace orvanta::app
