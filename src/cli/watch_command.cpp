#include "cli/watch_command.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "app/folder_monitor.h"
#include "base/log.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/stack_command.h"

namespace orvanta::cli {
namespace {

namespace fs = std::filesystem;

// How often the folder is looked at while nothing is ready.
constexpr auto kLookEvery = std::chrono::milliseconds(250);
// How often a signal is noticed while waiting.
constexpr auto kSignalEvery = std::chrono::milliseconds(25);

std::string resultLine(const RecordingResult& result) {
    std::string line = result.recording.string() + ": ";
    if (result.exitCode == kExitOk) {
        line += "stacked into ";
        for (std::size_t i = 0; i < result.outputs.size(); ++i)
            line += (i > 0 ? ", " : "") + result.outputs[i].string();
        return line;
    }
    if (result.outputs.empty()) return line + "not stacked: " + result.error;
    line += "failed after writing ";
    for (std::size_t i = 0; i < result.outputs.size(); ++i)
        line += (i > 0 ? ", " : "") + result.outputs[i].string();
    return line + ": " + result.error;
}

// Waits up to `span`, leaving early on a signal.
void pause(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (!interrupted() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kSignalEvery);
}

}  // namespace

int runWatch(app::ProgramCore& core, CliHost& host, const Options& options, std::FILE* out,
             std::FILE* err) {
    const fs::path folder = options.watchFolder;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        std::fprintf(err, "orvanta-cli: watch: %s is not a folder\n", folder.c_str());
        return kExitUsage;
    }
    const std::optional<StackCall> call = prepareStackCall(core, host, options, err);
    if (!call) return kExitUsage;
    // What one recording's colour type switches off must not reach the next one.
    const SettingsOfTheCall settingsOfTheCall(core.settings);
    const auto settle = std::chrono::duration_cast<app::FolderMonitor::Clock::duration>(
        std::chrono::duration<double>(options.watchSettle));

    app::FolderMonitor monitor;
    // Recordings finished before the watch began are not new; one still being written is.
    monitor.ignorePresent(folder);
    LogMessage(" watching folder " + folder.string());
    if (!options.quiet) {
        std::fprintf(err, "orvanta-cli: watching %s for new recordings (Ctrl+C to stop)\n",
                     folder.c_str());
    }
    while (!interrupted()) {
        monitor.scan(folder, fs::file_time_type::min());
        const std::optional<fs::path> next = monitor.nextReady(settle);
        if (!next) {
            pause(kLookEvery);
            continue;
        }
        settingsOfTheCall.restore();
        const RecordingResult result = stackRecording(*call, *next);
        const bool unreadable = result.exitCode == kExitCannotOpen && !result.endsTheCall;
        if (unreadable) {
            monitor.failed(*next);
        } else {
            monitor.taken(*next);
        }
        if (options.watchJson) {
            std::fprintf(out, "%s\n", jsonText(stackReport(result)).c_str());
        } else {
            std::fprintf(out, "%s\n", resultLine(result).c_str());
        }
        std::fflush(out);
        // A cancel, or a master that no recording can be stacked with, ends the watch.
        if (result.endsTheCall) return result.exitCode;
    }
    LogMessage(" watching folder ended");
    return kExitOk;
}

}  // namespace orvanta::cli
