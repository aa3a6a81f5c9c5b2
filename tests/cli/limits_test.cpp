// orvanta-cli under resource limits: a run that cannot get the memory or threads it needs
// ends with exit code 1, its reason and a JSON report, never with an abort or a hang.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "support/planet_recording.h"
#include "support/temp_dir.h"

namespace {

struct LimitedRun {
    int exitCode = -1;
    std::string out;  // stdout
    std::string err;  // stderr
};

// orvanta-cli with `limits` ("ulimit" commands of the shell) set for it alone; a hang ends
// after 120 s.
LimitedRun runLimited(const std::string& limits, const std::string& arguments,
                      const std::filesystem::path& errFile) {
    LimitedRun run;
    const std::string command = limits + " && exec timeout 120 '" + ORVANTA_CLI_PATH + "' " +
                                arguments + " 2>'" + errFile.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        run.out.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.err = orvanta::testing::TempDir::read(errFile);
    return run;
}

TEST(CliLimits, NoMemoryForTheWorkersEndsTheRunWithItsReasonAndAReport) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
    const orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto ser = orvanta::testing::writePlanetRecording(dir, "jup.ser", 96, 80, 8, 5);
    const std::string arguments = ini + "-q --json --ap-size 24 '" + ser.string() + "'";
    const auto errFile = dir.path() / "err.txt";

    // Every worker wants a 256 MB stack where 400 MB of address space are allowed: no
    // worker thread can start.
    LimitedRun run = runLimited("ulimit -s 262144 && ulimit -v 400000", arguments, errFile);
    ASSERT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("the worker threads cannot be started"), std::string::npos) << run.err;
    const auto report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    EXPECT_EQ(report["recordings"][0]["exitCode"], 1);
    EXPECT_NE(report["recordings"][0]["error"].get<std::string>().find("too little memory"),
              std::string::npos);

    // Whatever the limit, a run ends with a result or an error: never an abort (134) or a
    // hang (124). Below about 250 MB the system cannot even load the program (127).
    for (int megabytes = 240; megabytes <= 520; megabytes += 20) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        run = runLimited("ulimit -v " + std::to_string(megabytes * 1024), arguments, errFile);
        if (run.exitCode == 127 && run.err.find("error while loading") != std::string::npos) {
            continue;
        }
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << ": " << run.err;
        EXPECT_FALSE(nlohmann::json::parse(run.out, nullptr, false).is_discarded()) << run.out;
    }
#endif
}

}  // namespace
