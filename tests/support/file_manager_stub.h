#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/child_process.h"

namespace orvanta::testing {

/// A private session bus (dbus-run-session) with a stand-in file manager on it, for as long
/// as the object lives; its address is this process's session bus meanwhile. `mode` is
/// "reply", "hang" (takes the call, never answers) or "absent" (the bus alone).
class FileManagerStub {
public:
    FileManagerStub(const std::filesystem::path& stubProgram, const std::filesystem::path& folder,
                    std::string_view mode);
    ~FileManagerStub();
    FileManagerStub(const FileManagerStub&) = delete;
    FileManagerStub& operator=(const FileManagerStub&) = delete;

    /// Whether the bus and the stand-in came up.
    [[nodiscard]] bool ready() const noexcept { return stubPid_ > 0; }
    /// The addresses of every ShowItems call so far.
    [[nodiscard]] std::vector<std::string> shownItems() const;

private:
    std::filesystem::path record_;
    ChildProcess session_;
    int stubPid_ = -1;
    std::string previousAddress_;
    bool hadAddress_ = false;
};

/// A program in `folder` that appends its arguments to `folder`/NAME.args, one per line, and
/// then ends with `exitCode` (or sleeps `seconds` first).
std::filesystem::path writeRecordingProgram(const std::filesystem::path& folder,
                                            const std::string& name, int exitCode = 0,
                                            int seconds = 0);
/// The lines `writeRecordingProgram`'s program NAME recorded.
[[nodiscard]] std::vector<std::string> recordedArguments(const std::filesystem::path& folder,
                                                         const std::string& name);

}  // namespace orvanta::testing
