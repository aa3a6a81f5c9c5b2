/*
 * Runs a stub program on a private D-Bus session and points this process's session bus address at
 * it, so that code under test talks to the stub. The two sides communicate through files: the
 * child gets the paths of a record file and a ready file, and the constructor waits for the
 * latter. A second helper writes small shell scripts that log their arguments, read back the same
 * way.
 */
#include "support/file_manager_stub.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty list, so asking before anything was recorded is not
// an error.
std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> read;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) read.push_back(line);
    return read;
}

}  // namespace

FileManagerStub::FileManagerStub(const fs::path& stubProgram, const fs::path& folder,
                                 std::string_view mode)
    : record_(folder / "shown_items.txt") {
    fs::create_directories(folder);
    const fs::path readyFile = folder / "bus_ready.txt";
    const std::optional<fs::path> runner = findProgram("dbus-run-session", std::getenv("PATH"));
    if (!runner) return;
    if (session_.start(*runner, {"--", stubProgram.string(), record_.string(), readyFile.string(),
                                 std::string(mode)}) != 0) {
        return;
    }
    // A guard against a hang only: the loop ends when the stub says it is ready or its bus ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Only existence is tested, so the folder must not hold a ready file from an earlier run.
    while (!fs::exists(readyFile) && std::chrono::steady_clock::now() < deadline) {
        if (session_.poll()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<std::string> ready = lines(readyFile);
    if (ready.size() < 2 || ready[1].empty()) return;
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        hadAddress_ = true;
        // Copied into a string before setenv, which may invalidate the pointer from getenv.
        previousAddress_ = previous;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", ready[1].c_str(), 1);
    stubPid_ = std::stoi(ready[0]);
}

FileManagerStub::~FileManagerStub() {
    if (hadAddress_) {
        setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // The session ends with its program, and takes its bus along.
    if (stubPid_ > 0) ::kill(stubPid_, SIGTERM);
    (void)session_.waitFor(std::chrono::seconds(5));
}

std::vector<std::string> FileManagerStub::shownItems() const {
    return lines(record_);
}

fs::path writeRecordingProgram(const fs::path& folder, const std::string& name, int exitCode,
                               int seconds) {
    fs::create_directories(folder);
    const fs::path program = folder / name;
    {
        std::ofstream out(program);
        out << "#!/bin/sh\n"
            << "printf '%s\\n' \"$@\" >> '" << (folder / (name + ".args")).string() << "'\n";
        // The sleep follows the recording, so a test can read the arguments while the program
        // still runs.
        if (seconds > 0) out << "sleep " << seconds << "\n";
        out << "exit " << exitCode << "\n";
    }
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    return program;
}

std::vector<std::string> recordedArguments(const fs::path& folder, const std::string& name) {
    return lines(folder / (name + ".args"));
}

}  // namespace orvanta::testing
