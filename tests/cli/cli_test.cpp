#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace {

struct CliRun {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs the orvanta-cli built beside this test with the given arguments.
CliRun runCli(const std::string& arguments) {
    CliRun run;
    const std::string command = std::string("'") + ORVANTA_CLI_PATH + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        run.output.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(Cli, VersionAndHelp) {
    CliRun run = runCli("--version");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.rfind("Orvanta! ", 0), 0u) << run.output;

    run = runCli("--help");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("--print-settings"), std::string::npos);
}

TEST(Cli, PrintsTheEffectiveSettings) {
    orvanta::testing::TempDir dir;
    const auto ini = dir.write("test.ini", "[Settings]\ncolor=9\n[Quality]\ngradientScale=4\n");
    const CliRun run = runCli("--inifile '" + ini.string() +
                           "' --set gradientScale=6 --set outputPrefix=moon_ --print-settings");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\ncolor=9\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\ngradientScale=6\n"), std::string::npos);
    EXPECT_NE(run.output.find("\noutputPrefix=moon_\n"), std::string::npos);
    EXPECT_NE(run.output.find("\nrefCount=200\n"), std::string::npos);
}

TEST(Cli, BadInputGetsAClearMessage) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    for (const Case& c : {
             Case{ini + "--set noSuchField=1 --print-settings", 1, "no such setting"},
             Case{ini + "--set gradientScale=99 --print-settings", 1, "gradientScale must be 2 .. 8"},
             Case{ini + "--set gradientScale --print-settings", 1, "no such setting"},
             Case{ini + "--set outputPrefix=a/b --print-settings", 1, "outputPrefix cannot hold"},
             Case{ini, 1, "no recording given"},
             Case{ini + "'" + (dir.path() / "missing.ser").string() + "' --print-settings", 0,
                  "ignoring"},
             Case{"--inifile '" + (dir.path() / "nope.ini").string() + "' --print-settings", 0,
                  "not found"},
             Case{"--frobnicate", 109, "frobnicate"},
         }) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

}  // namespace
