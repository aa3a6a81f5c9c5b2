#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

/// A regular file this program may execute.
[[nodiscard]] bool isExecutableFile(const std::filesystem::path& file);

/// The program `name` in the folders of `searchPath` (a PATH value; null or empty searches
/// nothing), the first where it is an executable file. Relative and empty entries are
/// skipped, so the current folder is never searched by accident. A name holding a "/" is a
/// path and is taken as it stands when it is executable.
[[nodiscard]] std::optional<std::filesystem::path> findProgram(std::string_view name,
                                                               const char* searchPath);

/// Where `name` is found as `findProgram` looks for it, but as a file that may not be
/// executed: what to name when a program the user set "was not found".
[[nodiscard]] std::optional<std::filesystem::path> findNonExecutable(std::string_view name,
                                                                     const char* searchPath);

/// A wait status in words: "exit status 3", "ended by signal 9".
[[nodiscard]] std::string describeExitStatus(int status);

struct ChildOptions {
    /// In a session of its own and without this program's standard error: the terminal's
    /// Ctrl+C and hang-up do not reach it and it holds none of this program's outputs open,
    /// so a program handed a file outlives this one quietly.
    bool ownSession = false;
};

/// A program started from an argument vector (never through a shell), with no input, its
/// output thrown away and only the standard error of this program (or none, see
/// `ChildOptions`); no other descriptor of this program reaches it. One still running when the
/// object goes is stopped and reaped, unless it was let go with `detach()`.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// 0, or the error of starting the program (ENOENT when it is missing).
    [[nodiscard]] int start(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments, ChildOptions options = {});
    /// The wait status once the program has ended, nothing while it runs; -1 when it was
    /// reaped elsewhere and its outcome is unknown.
    [[nodiscard]] std::optional<int> poll();
    /// As `poll`, waiting at most `timeout` for the end.
    [[nodiscard]] std::optional<int> waitFor(std::chrono::milliseconds timeout);
    /// Asks the program to end, kills it when it does not in time, and reaps it.
    void stop() noexcept;
    /// Leaves a running program to itself; a background thread reaps it when it ends.
    void detach();

private:
    pid_t pid_ = -1;
};

}  // namespace orvanta
