// orvanta-cli under resource limits: a run that cannot get the memory or threads it needs
// ends with exit code 1, its reason and a JSON report, never with an abort or a hang.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "cli_run.h"
#include "support/planet_recording.h"
#include "support/temp_dir.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

struct LimitedRun {
    int exitCode = -1;
    std::string out;  // stdout
    std::string err;  // stderr
};

// orvanta-cli with `limits` ("ulimit" commands of the shell) set for it alone; a hang ends
// after 120 s.
LimitedRun runLimited(const std::string& limits, const std::string& arguments,
                      const std::filesystem::path& errFile) {
    const orvanta::testing::CliRun run =
        orvanta::testing::runCommand(limits + " && exec timeout 120 '" + ORVANTA_CLI_PATH + "' " +
                                     arguments + " 2>'" + errFile.string() + "'");
    return {run.exitCode, run.output, orvanta::testing::TempDir::read(errFile)};
}

TEST(CliLimits, NoMemoryForTheWorkersEndsTheRunWithItsReasonAndAReport) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
    }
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
}

}  // namespace
