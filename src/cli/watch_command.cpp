#include "cli/watch_command.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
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
        if (!result.warning.empty()) line += " (may be incomplete: " + result.warning + ")";
        return line;
    }
    if (result.outputs.empty()) return line + "not stacked: " + result.error;
    line += "failed after writing ";
    for (std::size_t i = 0; i < result.outputs.size(); ++i)
        line += (i > 0 ? ", " : "") + result.outputs[i].string();
    return line + ": " + result.error;
}

// One watch per folder: a second one would stack every recording again.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Where the file system takes no locks, two watches go unnoticed.
        held_ = fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    [[nodiscard]] bool held() const noexcept { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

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
    std::optional<FolderLock> lock(std::in_place, folder);
    if (!lock->held()) {
        std::fprintf(err, "orvanta-cli: watch: another watch is stacking the recordings of %s\n",
                     folder.c_str());
        return kExitUsage;
    }
    const std::optional<StackCall> call = prepareStackCall(core, host, options, err);
    if (!call) return kExitUsage;
    // What one recording's colour type switches off must not reach the next one.
    const SettingsOfTheCall settingsOfTheCall(core.settings);
    const auto settle = std::chrono::duration_cast<app::FolderMonitor::Clock::duration>(
        std::chrono::duration<double>(options.watchSettle));

    app::FolderMonitor monitor;
    monitor.setIncompleteWait(std::chrono::duration_cast<app::FolderMonitor::Clock::duration>(
        std::chrono::duration<double>(options.watchIncompleteWait)));
    // Recordings finished before the watch began are not new; one still being written is.
    monitor.ignorePresent(folder);
    LogMessage(" watching folder " + folder.string());
    if (!options.quiet) {
        std::fprintf(err, "orvanta-cli: watching %s for new recordings (Ctrl+C to stop)\n",
                     folder.c_str());
    }
    bool gone = false;
    while (!interrupted()) {
        // A folder that disappears (a disk unplugged, a folder renamed) is said, and watched
        // again when it is back.
        if (gone != !fs::is_directory(folder, error)) {
            gone = !gone;
            std::fprintf(err, "orvanta-cli: watch: %s %s\n", folder.c_str(),
                         gone ? "is gone; waiting for it to come back" : "is back");
            LogMessage(" watched folder " + folder.string() + (gone ? " is gone" : " is back"));
            if (!gone) {
                lock.reset();
                lock.emplace(folder);
                if (!lock->held()) {
                    std::fprintf(err,
                                 "orvanta-cli: watch: another watch is stacking the recordings "
                                 "of %s\n",
                                 folder.c_str());
                    return kExitUsage;
                }
            }
        }
        monitor.scan(folder, fs::file_time_type::min());
        const std::optional<app::ReadyRecording> next = monitor.nextReady(settle);
        if (!next) {
            pause(kLookEvery);
            continue;
        }
        settingsOfTheCall.restore();
        RecordingResult result = stackRecording(*call, next->path);
        result.warning = next->warning;
        if (result.endsTheCall) {
            monitor.taken(next->path);
        } else if (result.exitCode == kExitCannotOpen) {
            // Tried again once it changes (written anew, its permissions mended).
            monitor.failed(next->path);
        } else if (result.exitCode == kExitCannotWrite) {
            // Tried again once it or the output folder changes (made writable, emptied).
            monitor.failed(next->path, options.outputDir.empty() ? next->path.parent_path()
                                                                 : fs::path(options.outputDir));
        } else {
            monitor.taken(next->path);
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
