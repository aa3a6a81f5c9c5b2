#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "image/image_save.h"
#include "support/ser_fixture.h"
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
             Case{ini + "--set gradientScale=99 --print-settings", 1,
                  "gradientScale must be 2 .. 8"},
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

TEST(Cli, InfoDescribesARecording) {
    orvanta::testing::TempDir dir;
    orvanta::testing::SerHeaderFields h{
        .colorId = 8, .width = 64, .height = 48, .pixelDepth = 8, .frameCount = 3};
    h.instrument = "QHY=5III gain=30";
    const auto ser =
        dir.write("moon.ser", orvanta::testing::serFile(h, std::string(64 * 48 * 3, '\x40')));
    dir.write("moon.txt", "night of the 14th\n");
    CliRun run = runCli("info '" + ser.string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output,
              "night of the 14th\ndimensions: 64 x 48\nframes: 3\npixel depth: 8 bit/pixel\n"
              "QHY 5III \ngain: 30.00\ncolor type: bayer rggb\n");

    // A folder of images: size, frame count and the detected type.
    orvanta::image::TImgWord frame;
    orvanta::image::setSizeImgWord(frame, 40, 30, true);
    for (int i = 0; i < 2; ++i) {
        const auto file = dir.path() / "frames" / ("f" + std::to_string(i) + ".png");
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(orvanta::image::saveImgWord(frame, file, false).ok);
    }
    run = runCli("info '" + (dir.path() / "frames").string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "dimensions: 40 x 30\nframes: 2\ncolor type: gray\n");

    struct Case {
        std::string path;
        std::string message;
    };
    for (const Case& c :
         {Case{(dir.path() / "none.ser").string(), "File not found"},
          Case{dir.write("clip.avi", "RIFF....").string(),
               "Cannot read this kind of recording: clip.avi"},
          Case{dir.write("bad.ser", "SER?").string(), "Oops, error reading SER header"},
          Case{(dir.path() / "empty_folder").string(), "No images found"}}) {
        std::filesystem::create_directories(dir.path() / "empty_folder");
        SCOPED_TRACE(c.path);
        run = runCli("info '" + c.path + "'");
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

}  // namespace
