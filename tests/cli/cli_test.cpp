/*
 * Drives the built orvanta-cli as a child process and judges it from outside: by its exit code,
 * its printed text and the files it leaves on disk. A typical test makes a temporary folder,
 * writes an empty settings file there and passes it with --inifile, makes a small recording, and
 * hands a shell-quoted argument string to runCli, whose output holds stdout and stderr together.
 * The signal test uses CliProcess instead, because it has to act while the program is still
 * running. The exit codes form one scheme across the tests: 0 done, 1 no complete stack, 2 wrong
 * usage, 3 unreadable input, 4 output that cannot be created, 5 a failed hand-off, 130 and 143 for
 * SIGINT and SIGTERM. Many checks compare exact wording, so changing a message, a JSON key or a
 * file name in the program means changing it here too.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "handoff/file_manager.h"
#include "image/image_save.h"
#include "session/settings_fields.h"
#include "support/avi_fixture.h"
#include "support/file_manager_stub.h"
#include "support/planet_recording.h"
#include "support/ser_fixture.h"
#include "support/settings_samples.h"
#include "support/synthetic_planet.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using orvanta::testing::CliRun;
using orvanta::testing::runCli;

TEST(Cli, VersionAndHelp) {
    CliRun run = runCli("--version");
    EXPECT_EQ(run.exitCode, 0);
    // Searching backwards from position 0 can match at index 0 alone, so a result of 0 means "the
    // output starts with this text". The same prefix test recurs through the tests below wherever
    // the rest of the output may vary.
    EXPECT_EQ(run.output.rfind("Orvanta! ", 0), 0u) << run.output;
    // The build: which commit, compiler and vector kernels a report came from.
    for (const char* part : {"\ncommit ", "built with ", "vector kernels: "}) {
        EXPECT_NE(run.output.find(part), std::string::npos) << part << " in " << run.output;
    }

    run = runCli("--help");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("--print-settings"), std::string::npos);
    // The heading, the line break and the column spacing are part of the match, so realigning the
    // exit code table in the help text makes this fail even when the wording is the same.
    EXPECT_NE(run.output.find("Exit codes:\n  0        done"), std::string::npos) << run.output;
}

// Checks the order of precedence. gradientScale is 4 in the file and 6 in --set and must print as
// 6; color stands in the file alone and must come through as 9; outputPrefix comes from the
// command line alone.
TEST(Cli, PrintsTheEffectiveSettings) {
    orvanta::testing::TempDir dir;
    const auto ini = dir.write("test.ini", "[Settings]\ncolor=9\n[Quality]\ngradientScale=4\n");
    const CliRun run = runCli("--inifile '" + ini.string() +
                              "' --set gradientScale=6 --set outputPrefix=moon_ --print-settings");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The line breaks on both sides make this a whole-line match: a longer key ending in "color"
    // or a value such as 90 would not satisfy it. A setting printed as the very first line of the
    // output would not be found this way.
    EXPECT_NE(run.output.find("\ncolor=9\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\ngradientScale=6\n"), std::string::npos);
    EXPECT_NE(run.output.find("\noutputPrefix=moon_\n"), std::string::npos);
    // refCount is given neither in the file nor on the command line, so 200 is the program's
    // default. A changed default has to be changed here as well.
    EXPECT_NE(run.output.find("\nrefCount=200\n"), std::string::npos);

    // The program's own options are applied before the settings are printed.
    const CliRun withOptions = runCli("--inifile '" + ini.string() +
                                      "' --ap-size 48 --surface --cropped --best --print-settings");
    EXPECT_EQ(withOptions.exitCode, 0) << withOptions.output;
    // Four options must show up as six settings lines. --surface has to leave Planet at 0 as well
    // as Surface at 1, so that the two do not both read as switched on.
    for (const char* line :
         {"\nMAP_AP_size=48\n", "\nPlanet=0\n", "\nSurface=1\n", "\nMaximumSize=0\n",
          "\ncompensateSubPixelShift=0\n", "\nsubPixelStacking=1\n"}) {
        EXPECT_NE(withOptions.output.find(line), std::string::npos) << line << withOptions.output;
    }
}

// Every field of the table through the command line, one at a time with what its rules need
// beside it: set by --set, and read from the settings file when it is stored there, it is
// printed by --print-settings as it was given.
TEST(SettingsTable, EveryFieldIsSetReadAndPrinted) {
    orvanta::testing::TempDir dir;
    // An explicit empty settings file: what is printed then comes from the --set arguments and the
    // program's defaults, not from a file with contents of its own.
    const std::string empty = "--inifile '" + dir.write("empty.ini", "").string() + "' ";
    // A line break is put in front of the output so that a setting on the first line can match
    // too. The one after the value keeps "x=1" from being found inside "x=10".
    const auto printed = [](const CliRun& run, const std::string& name, const std::string& value) {
        return ("\n" + run.output).find("\n" + name + "=" + value + "\n") != std::string::npos;
    };
    for (const auto& sample : orvanta::testing::settingsSamples(dir.path())) {
        SCOPED_TRACE(std::string(sample.field->name) + "=" + sample.value);
        std::string sets;
        std::string stored;
        // Both forms are built from the same pairs, so the command line and the file carry equal
        // content: a pair x and 1 becomes --set 'x=1' in one and a section header followed by x=1
        // in the other. The header is written again for each pair, so when two fields share a
        // section the file holds that header twice and the reader has to accept it.
        for (const auto& [name, value] : sample.assignments()) {
            sets += "--set '" + name + "=" + value + "' ";
            const auto* field = orvanta::session::findSettingsField(name);
            stored += "[" + std::string(field->section) + "]\n" + name + "=" + value + "\n";
        }
        // The kernel named is loaded at once; a sample name is no kernel file.
        const bool kernel = sample.field->name == "defaultKernel";
        const CliRun set = runCli(empty + sets + "--print-settings");
        EXPECT_EQ(set.exitCode, kernel ? 3 : 0) << set.output;
        // With exit code 3 the call ended before its settings could be compared, and the file
        // round below would meet the same name that is no kernel file.
        if (kernel) continue;
        for (const auto& [name, value] : sample.assignments()) {
            EXPECT_TRUE(printed(set, name, value)) << name << "\n" << set.output;
        }
        // A field without a section has no place in the settings file, so for it the --set half
        // above is the whole test.
        if (sample.field->section.empty()) continue;
        const auto ini = dir.write(std::string(sample.field->name) + ".ini", stored);
        const CliRun read = runCli("--inifile '" + ini.string() + "' --print-settings");
        EXPECT_EQ(read.exitCode, 0) << read.output;
        // Reading back checks the sampled field alone; the companions its rules need were already
        // compared in the --set call.
        EXPECT_TRUE(printed(read, std::string(sample.field->name), sample.value)) << read.output;
    }
}

// An option that stands for a setting refuses what --set refuses, with the same reason, and
// takes what it takes.
TEST(SettingsTable, AnOptionForASettingAcceptsWhatSetAccepts) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    struct Case {
        const char* option;
        const char* field;
        const char* value;
        bool accepted;
    };
    // The refused and accepted sizes follow the rule 16 .. 400 in steps of 8, or 70. 17 lies
    // between two steps; 72 is 16 + 7 * 8; 70 is off the steps but allowed as the default; 408 is
    // 16 + 49 * 8, on a step but past the upper end.
    for (const Case& c : {Case{"--ap-size", "MAP_AP_size", "17", false},
                          Case{"--ap-size", "MAP_AP_size", "72", true},
                          Case{"--ap-size", "MAP_AP_size", "70", true},
                          Case{"--ap-size", "MAP_AP_size", "408", false},
                          Case{"--min-bright", "MAP_Background_threshold", "7", false},
                          Case{"--min-bright", "MAP_Background_threshold", "245", true},
                          Case{"--min-bright", "MAP_Background_threshold", "250", false}}) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        const CliRun option = runCli(ini + c.option + " " + c.value + " --print-settings");
        const CliRun set = runCli(ini + "--set " + c.field + "=" + c.value + " --print-settings");
        EXPECT_EQ(option.exitCode, c.accepted ? 0 : 2) << option.output;
        // The --set call is compared with the option's exit code rather than with the table, which
        // states the rule under test directly: the two spellings must agree.
        EXPECT_EQ(set.exitCode, option.exitCode) << set.output;
        const std::string line = "\n" + std::string(c.field) + "=" + c.value + "\n";
        if (c.accepted) {
            EXPECT_NE(option.output.find(line), std::string::npos) << option.output;
            EXPECT_NE(set.output.find(line), std::string::npos) << set.output;
            continue;
        }
        // The reason is cut out of the --set output, from the field name to the end of that line,
        // and then looked for after "--ap-size: " or "--min-bright: " in the option's output. The
        // wording behind "must be" may therefore change freely as long as both spellings share it.
        const std::string reason = std::string(c.field) + " must be ";
        const auto at = set.output.find(reason);
        ASSERT_NE(at, std::string::npos) << set.output;
        // If no line break follows, find returns npos and the length becomes a huge number, which
        // substr cuts down to the rest of the text.
        const std::string said = set.output.substr(at, set.output.find('\n', at) - at);
        EXPECT_NE(option.output.find(std::string(c.option) + ": " + said), std::string::npos)
            << option.output << " / " << said;
    }
}

// Separates mistakes that end the call from problems it works around. Wrong arguments give code 2,
// while a missing recording or an absent or oversized settings file gives a message and still code
// 0 when only the settings are to be printed.
TEST(Cli, BadInputGetsAClearMessage) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    for (const Case& c : {
             // A --set without "=" is answered like an unknown name, even when the name itself
             // exists, as with gradientScale. The oversized file is 5 << 20 = 5,242,880
             // semicolons, more than the 4 MB that is accepted, and the program must fall back to
             // its defaults instead of failing.
             Case{ini + "--set noSuchField=1 --print-settings", 2, "no such setting"},
             Case{ini + "--set gradientScale=99 --print-settings", 2,
                  "gradientScale must be 2 .. 8"},
             Case{ini + "--set gradientScale --print-settings", 2, "no such setting"},
             Case{ini + "--set outputPrefix=a/b --print-settings", 2, "outputPrefix cannot hold"},
             Case{ini, 2, "no recording given"},
             Case{ini + "'" + (dir.path() / "missing.ser").string() + "' --print-settings", 0,
                  "ignoring"},
             Case{"--inifile '" + (dir.path() / "nope.ini").string() + "' --print-settings", 0,
                  "not found"},
             Case{"--inifile '" + dir.write("big.ini", std::string(5 << 20, ';')).string() +
                      "' --print-settings",
                  0, "big.ini is larger than 4 MB: using the defaults"},
             Case{"--frobnicate", 2, "frobnicate"},
         }) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

// Goes through the kinds of source that info understands: a SER file, a folder of images, an AVI
// for each of the two readers, and then sources it must refuse. Where the whole text is
// predictable it is compared in full, so an extra line fails the test.
TEST(Cli, InfoDescribesARecording) {
    orvanta::testing::TempDir dir;
    orvanta::testing::SerHeaderFields h{
        .colorId = 8, .width = 64, .height = 48, .pixelDepth = 8, .frameCount = 3};
    // The expected output below shows how this header text is taken apart: "QHY=5III" is printed
    // as "QHY 5III " with a space for the equals sign, and "gain=30" moves to a line of its own
    // with two decimals.
    h.instrument = "QHY=5III gain=30";
    const auto ser =
        dir.write("moon.ser", orvanta::testing::serFile(h, std::string(64 * 48 * 3, '\x40')));
    // The note shares the recording's name apart from the extension. That is how info finds it,
    // and its text has to come before the recording's own data.
    dir.write("moon.txt", "night of the 14th\n");
    CliRun run = runCli("info '" + ser.string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output,
              "night of the 14th\ndimensions: 64 x 48\nframes: 3\npixel depth: 8 bit/pixel\n"
              "QHY 5III \ngain: 30.00\ncolor type: bayer rggb\n");

    // A folder of images: size, frame count and the detected type.
    orvanta::image::TImgWord frame;
    orvanta::image::setSizeImgWord(frame, 40, 30, true);
    // One 40 x 30 picture is saved under two names, f0.png and f1.png, which gives the expected
    // count of 2. The folder must exist before the save, so it is made in the loop; making it a
    // second time does nothing.
    for (int i = 0; i < 2; ++i) {
        const auto file = dir.path() / "frames" / ("f" + std::to_string(i) + ".png");
        std::filesystem::create_directories(file.parent_path());
        ASSERT_TRUE(orvanta::image::saveImgWord(frame, file, false).ok);
    }
    run = runCli("info '" + (dir.path() / "frames").string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "dimensions: 40 x 30\nframes: 2\ncolor type: gray\n");

    // An AVI read by the own parser, and one only the FFmpeg layer reads.
    const auto y800 = dir.write(
        "grey.avi", orvanta::testing::aviFile(
                        {.compression = "Y800",
                         .width = 8,
                         .height = 4,
                         .frames = std::vector<std::string>(5, std::string(32, '\x40'))}));
    // The file holds 5 frames of 8 * 4 = 32 bytes each. Only the beginning of the output is
    // compared, so whichever colour type is detected for these uniform frames is left open.
    run = runCli("info '" + y800.string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind("dimensions: 8 x 4\nframes: 5\nfourcc: Y800\nreader: own parser\n"
                               "color type: ",
                               0),
              0u)
        << run.output;
    // The ffmpeg program is needed just to make the H.264 sample. "command -v" returns 0 when the
    // shell can find it; on a machine without it this part is passed over and the refusals below
    // still run.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") == 0) {
        const auto h264 = dir.path() / "colour.avi";
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 "
                               "-frames:v 6 -c:v libx264 '" +
                               h264.string() + "'")
                                  .c_str()),
                  0);
        run = runCli("info '" + h264.string() + "'");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // 6 frames come from -frames:v 6 and the size from the test source. The "reader" line is
        // the point of the check: it must name the FFmpeg layer here and the own parser for the
        // Y800 file above.
        EXPECT_EQ(
            run.output,
            "dimensions: 64 x 48\nframes: 6\nfourcc: H264\nreader: FFmpeg\ncolor type: rgb\n");
    }

    struct Case {
        std::string path;
        std::string message;
    };
    for (const Case& c :
         {Case{(dir.path() / "none.ser").string(), "File not found"},
          Case{dir.write("clip.avi", "RIFF....").string(), "Cannot read this AVI file: clip.avi"},
          Case{dir.write("bad.ser", "SER?").string(), "Oops, error reading SER header"},
          Case{(dir.path() / "empty_folder").string(), "No images found"}}) {
        // The folder has to exist but be empty, or the last case would meet a missing path instead
        // of a folder without images. Creating it in each round is harmless, as an existing folder
        // is left as it is.
        std::filesystem::create_directories(dir.path() / "empty_folder");
        SCOPED_TRACE(c.path);
        run = runCli("info '" + c.path + "'");
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

// A recording none of whose frames can be decoded is refused with the reader's reason and
// exit code 3 by every subcommand, not stacked black or ranked as duplicates.
TEST(Cli, ARecordingWithoutADecodableFrameIsRefusedEverywhere) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    // Each header is wrong in one stated way: a pixel depth of 17 with a colour id that is not
    // complained about, then a colour id of 18 with the fixture's default depth. The message must
    // therefore name the field that is really at fault.
    for (const auto& [header, message] :
         {std::pair{orvanta::testing::SerHeaderFields{.colorId = 100, .pixelDepth = 17},
                    std::string("Unsupported SER PixelDepth: 17")},
          std::pair{orvanta::testing::SerHeaderFields{.colorId = 18},
                    std::string("Unsupported SER ColorID")}}) {
        const std::string ser =
            "'" +
            dir.write("bad.ser", orvanta::testing::serFile(header, std::string(400, 'x')))
                .string() +
            "' ";
        // The quoted path already ends in a space, so further arguments can be added behind it.
        // The first call has no subcommand and stands for stacking, which is what the program does
        // with a bare recording.
        for (const std::string& call : {ser, "analyse " + ser, "stars " + ser,
                                        "align --json " + ser, "master " + ser + "m.tif"}) {
            SCOPED_TRACE(call);
            const CliRun run = runCli(ini + "-q " + call);
            EXPECT_EQ(run.exitCode, 3) << run.output;
            EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
        }
    }
}

// A frame that cannot be read is left out, said on stderr even when quiet, and counted in
// the report; the stack is made of the others.
TEST(Cli, FramesThatCannotBeReadAreSaidAndCounted) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto folder = orvanta::testing::writePlanetFolder(dir, "frames", 96, 80, 8);
    ASSERT_FALSE(folder.empty());
    // A text under a .png name: the folder scan takes it for a frame by its name, and it fails
    // only when it is decoded. That is the path on which a frame is left out rather than the whole
    // recording refused.
    dir.write("frames/f5.png", "no picture");
    const CliRun run = runCli(ini + "-q --json --ap-size 24 --output-dir '" + dir.path().string() +
                              "/out' '" + folder.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("1 frame could not be read and is left out"), std::string::npos)
        << run.output;
    // The warning goes to stderr, which runCli joins into the same text, so the report need not
    // start at the first character. Its opening key is searched for, and the parse then takes the
    // rest of the output, which must hold nothing behind the JSON.
    const auto start = run.output.find("{\"recordings\": ");
    ASSERT_NE(start, std::string::npos) << run.output;
    const auto report = nlohmann::json::parse(run.output.substr(start));
    EXPECT_EQ(report["recordings"][0]["framesUnreadable"], 1);
    // The stack is still written from the readable frames, so the unreadable one shows up in the
    // count and not as a missing output.
    EXPECT_EQ(report["recordings"][0]["outputs"].size(), 1u);
}

// A recording whose name is not UTF-8: the report's "Bytes" fields name the files on disk.
TEST(Cli, TheReportNamesFilesWhoseNamesAreNotUtf8) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    // A lone byte E9 followed by "." is not valid UTF-8, so this name cannot stand unchanged in
    // JSON text. The file system has to accept such bytes in a name for the test to get its
    // recording.
    const auto ser = orvanta::testing::writePlanetRecording(dir, "j\xE9.ser", 96, 80, 6);
    const CliRun run = runCli(ini + "-q --json --ap-size 24 '" + ser.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The whole output is parsed here, without looking for a start, so a stray line under -q
    // --json makes the parse throw.
    const auto report = nlohmann::json::parse(run.output)["recordings"][0];
    // Turns the percent spelling back into raw bytes: for "%E9" the two digits are read as base
    // 16, giving 233, and one byte E9 is added. The index then skips the two digits, and the
    // loop's own step passes the percent sign. A percent sign with fewer than two characters
    // behind it is copied as it stands.
    const auto unescaped = [](const std::string& text) {
        std::string bytes;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                bytes += text[i];
            }
        }
        return bytes;
    };
    // Decoding must give back exactly the path that was handed in. The output's name is then
    // proved the same way by finding a regular file under the decoded bytes.
    EXPECT_EQ(unescaped(report["recordingBytes"].get<std::string>()), ser.string());
    ASSERT_EQ(report["outputsBytes"].size(), 1u) << report.dump();
    EXPECT_TRUE(
        std::filesystem::is_regular_file(unescaped(report["outputsBytes"][0].get<std::string>())));
}

// Converts a SER recording at 8 and 16 bits and, where ffmpeg is installed, decodes the video
// again to compare pixels. Without ffmpeg the exit code, the progress text, the RIFF start and the
// absence of temporary files are still checked.
TEST(Cli, ConvertY800WritesTheHighByteOfEveryPixel) {
    orvanta::testing::TempDir dir;
    // Odd sizes: the frames are odd-sized chunks with a pad byte.
    constexpr int kWidth = 13;
    constexpr int kHeight = 7;
    constexpr int kFrames = 3;
    const bool haveFfmpeg = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
    struct Case {
        int pixelDepth;
        std::vector<int> samples;
        std::string grey;  // the bytes expected in the video
    };
    Case eightBit{8, {}, {}};
    Case sixteenBit{16, {}, {}};
    // There are 13 * 7 * 3 = 273 samples. As 37 is odd, the 8-bit pattern runs through the 256
    // byte values before it repeats. In the 16-bit one, sample 0 is 1234 = 0x04D2 and must come
    // out as 4, sample 1 is 5333 = 0x14D5 and must come out as 20. Neighbouring pixels differ, so
    // a shifted row or a swapped byte order shows.
    for (int i = 0; i < kWidth * kHeight * kFrames; ++i) {
        // 8-bit samples come back as they are; 16-bit ones as their high byte.
        eightBit.samples.push_back((i * 37 + 11) & 0xFF);
        eightBit.grey += static_cast<char>(eightBit.samples.back());
        sixteenBit.samples.push_back((i * 4099 + 1234) & 0xFFFF);
        sixteenBit.grey += static_cast<char>(sixteenBit.samples.back() >> 8);
    }
    for (const Case& c : {eightBit, sixteenBit}) {
        SCOPED_TRACE(c.pixelDepth);
        const orvanta::testing::SerHeaderFields h{
            .width = kWidth, .height = kHeight, .pixelDepth = c.pixelDepth, .frameCount = kFrames};
        // Both rounds use the same names, so the second conversion finds clip.avi from the first
        // already there and has to replace it. The 16-bit clip.ser stays behind and is the input
        // of a failure case further down.
        const auto ser = dir.write(
            "clip.ser",
            orvanta::testing::serFile(h, c.pixelDepth == 8 ? orvanta::testing::bytesOf(c.samples)
                                                           : orvanta::testing::wordsOf(c.samples)));
        const auto avi = dir.path() / "clip.avi";
        const CliRun run = runCli("convert-y800 '" + ser.string() + "' '" + avi.string() + "'");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("100 % (3/3)"), std::string::npos) << run.output;
        // The conversion writes to a work file first, as its error message below says, and a
        // finished run must not leave that file behind.
        EXPECT_TRUE(orvanta::testing::temporariesIn(dir.path()).empty());
        const std::string video = orvanta::testing::TempDir::read(avi);
        EXPECT_EQ(video.substr(0, 4), "RIFF");
        if (!haveFfmpeg) continue;
        const auto raw = dir.path() / "clip.raw";
        // Raw grey output is the bare pixels, frame after frame, so the decoded file should be
        // exactly the 273 expected bytes. A mistake in row padding or chunk size would change its
        // length or its contents.
        const std::string decode = "ffmpeg -nostdin -v error -y -i '" + avi.string() +
                                   "' -f rawvideo -pix_fmt gray '" + raw.string() + "'";
        ASSERT_EQ(std::system(decode.c_str()), 0);
        EXPECT_TRUE(orvanta::testing::TempDir::read(raw) == c.grey)
            << "decoded pixels differ from the recording's high bytes";
    }

    struct Failure {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    const std::string ser = "'" + (dir.path() / "clip.ser").string() + "' ";
    // The second case aims at a folder "no" that does not exist, so the input is fine and the work
    // file cannot be created: code 4 instead of 3. The error number is taken from ENOENT, while
    // its text is fixed and has to match what the system library prints.
    for (const Failure& f : {
             Failure{"'" + (dir.path() / "none.ser").string() + "' out.avi", 3, "File not found"},
             Failure{ser + "'" + (dir.path() / "no" / "out.avi").string() + "'", 4,
                     "Failed to create AVI video work file " + std::to_string(ENOENT) +
                         " (No such file or directory)"},
         }) {
        SCOPED_TRACE(f.arguments);
        const CliRun run = runCli("convert-y800 " + f.arguments);
        EXPECT_EQ(run.exitCode, f.exitCode) << run.output;
        EXPECT_NE(run.output.find(f.message), std::string::npos) << run.output;
    }
    // The skip stands at the very end because it leaves the function: the checks that need no
    // ffmpeg have run by then, and the result still shows that pixels were not compared.
    if (!haveFfmpeg) GTEST_SKIP() << "the ffmpeg program is not installed: pixels not compared";
}

using orvanta::testing::writePlanetRecording;

// Covers both print forms of analyse, JSON and tab-separated, on a recording whose sharpest frames
// are known in advance, and then the errors of analyse and of a stacking call.
TEST(Cli, AnalysePrintsEveryFrameBestFirstRanks) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto ser = writePlanetRecording(dir, "jup.ser", 96, 80, 6);

    CliRun run = runCli(ini + "-q analyse --json '" + ser.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The path is put into the expected JSON as it is, which works because a temporary path has no
    // character that JSON would escape.
    EXPECT_EQ(run.output.rfind("{\"recording\": \"" + ser.string() +
                                   "\", \"frameCount\": 6, "
                                   "\"frames\": [{\"frame\": 0, \"quality\": ",
                               0),
              0u)
        << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - 4), "}]}\n");
    // The sharp frames 0 and 3 rank 0 and 1, the most blurred 2 and 5 last.
    for (const char* rank : {"\"frame\": 0, \"quality\": ", "\"frame\": 3, \"quality\": "}) {
        const auto at = run.output.find(rank);
        ASSERT_NE(at, std::string::npos);
        // The search starts at the frame's own entry, so the first "rank" behind it belongs to
        // that frame. The key with its quotes, colon and space is 8 characters long, and stoi
        // stops at the first character after the number. Accepting 0 or 1 leaves the order of the
        // two equally sharp frames open.
        const auto rankAt = run.output.find("\"rank\": ", at);
        const int value = std::stoi(run.output.substr(rankAt + 8));
        EXPECT_LE(value, 1) << run.output;
    }
    // The frames are 96 wide and the planet sits in the middle, so its centre is 48. The match
    // ends after the digits, so decimals behind them would pass as well.
    EXPECT_NE(run.output.find("\"cogX\": 48"), std::string::npos) << run.output;

    run = runCli(ini + "-q analyse '" + ser.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind("frame\tquality\trank\tcogX\tcogY\n0\t", 0), 0u) << run.output;

    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
    };
    // The output folder is placed below the recording, which is a regular file. Creating it
    // therefore fails whatever rights the user running the test has.
    for (const Case& c : {
             Case{ini + "analyse '" + (dir.path() / "none.ser").string() + "'", 3,
                  "File not found"},
             Case{ini + "analyse", 2, "recording is required"},
             // The output folder cannot be made: the call names it before the run.
             Case{ini + "-q --ap-size 24 --output-dir '" + (ser / "sub").string() + "' '" +
                      ser.string() + "'",
                  4, "Could not create the folder " + (ser / "sub").string()},
             Case{ini + "-q --surface --stars '" + ser.string() + "'", 2,
                  "--surface and --stars exclude one another"},
         }) {
        SCOPED_TRACE(c.arguments);
        run = runCli(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

// Two recordings of different length go through one call, so the report, the file names and the
// files themselves can be checked against one another.
TEST(Cli, StackWritesEveryOutputAndReportsIt) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto first = writePlanetRecording(dir, "jup_001.ser", 96, 80, 6);
    const auto second = writePlanetRecording(dir, "jup_002.ser", 96, 80, 9);

    // Two outputs per recording, sharpened copies, the stacks in one folder.
    const std::string settings =
        "--ap-size 24 --set atFrame1=3 --set atPercentage1=50 --set saveConvolved=1 --set "
        "folders=0 ";
    // With folders=0 the stacks land beside their recordings, directly in the temporary folder,
    // which is where the names below are looked up.
    CliRun run = runCli(ini + "-q --json " + settings + "'" + first.string() + "' '" +
                        second.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind("{\"recordings\": [{\"recording\": \"" + first.string() +
                                   "\", \"frameCount\": 6, \"points\": ",
                               0),
              0u)
        << run.output;
    for (const char* stage : {"\"Buffering and Image Analysis\": ", "\"Image Stacking\": ",
                              "\"MAP Recombination\": ", "\"seconds\": "}) {
        EXPECT_NE(run.output.find(stage), std::string::npos) << stage << run.output;
    }
    // The number of points depends on how the grid falls on the picture, so it is read from the
    // report instead of being written down here. The key with its punctuation is 10 characters
    // long.
    const auto points = std::stoi(run.output.substr(run.output.find("\"points\": ") + 10));
    ASSERT_GT(points, 0);
    // The count becomes part of each file name: with 12 points the tag would be "_g3_ap12". The
    // first recording's tag is used for the second one too, which holds because both show the same
    // planet at the same size and get equally many points.
    const std::string tag = "_g3_ap" + std::to_string(points);
    // atFrame1=3 gives the "f3" names and atPercentage1=50 the "p50" names. Two recordings, two
    // stack sizes and a raw and a sharpened file each make 8 files; five are sampled here, so that
    // each recording, each size and each kind is seen at least once.
    for (const std::string& name :
         {"jup_001_QZ_f3" + tag + ".tif", "jup_001_QZ_f3" + tag + "_conv.tif",
          "jup_001_QZ_p50" + tag + ".tif", "jup_002_QZ_f3" + tag + ".tif",
          "jup_002_QZ_p50" + tag + "_conv.tif"}) {
        const auto file = dir.path() / name;
        EXPECT_TRUE(std::filesystem::exists(file)) << name << "\n" << run.output;
        EXPECT_NE(run.output.find("\"" + file.string() + "\""), std::string::npos) << name;
    }

    // Without --json the files are listed one per line.
    run = runCli(ini + "-q --ap-size 24 --set folders=0 '" + first.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // No stack size is set in this call, so the single p50 file comes from the defaults. Comparing
    // the complete output proves that nothing but the file's path is printed under -q.
    EXPECT_EQ(run.output, (dir.path() / ("jup_001_QZ_p50" + tag + ".tif")).string() + "\n");
}

// Resampling works on grey recordings only: a Bayer recording is stacked without it, with a
// warning, and the grey recording after it in the same call is resampled all the same.
TEST(Cli, ResamplingIsSwitchedOffForColourRecordingsOnly) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto grey = writePlanetRecording(dir, "grey.ser", 96, 80, 6);
    // The same frames read as raw RGGB data.
    std::string bayer = orvanta::testing::TempDir::read(grey);
    // A SER header starts with a 14-byte file id and a 4-byte field, so the colour id begins at
    // byte 18. It is little-endian and was 0 for grey, so setting its lowest byte makes the whole
    // number 8. The pixel data stays untouched.
    bayer[14 + 4] = 8;  // the colour id of the SER header
    dir.write("bayer.ser", bayer);
    const CliRun run = runCli(ini + "-q --json --ap-size 24 --set folders=0 --set drizzle=3 '" +
                              (dir.path() / "bayer.ser").string() + "' '" + grey.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("bayer.ser: \"2.0 X\" resampling needs a grey recording and SSE2: "
                              "stacked with \"Off\""),
              std::string::npos)
        << run.output;
    // The warning must not carry over to the second recording. If switching off the resampling
    // changed the settings of the whole call, the grey file would lose it too, which the name
    // check at the end would show.
    EXPECT_EQ(run.output.find("grey.ser: \"2.0 X\""), std::string::npos) << run.output;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".tif") names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(names.size(), 2u) << run.output;
    // Directory order is unspecified. Sorting puts "bayer" before "grey", which the fixed indexes
    // below rely on.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names[0].rfind("bayer_QZ_p50_g3_ap", 0), 0u) << names[0];
    EXPECT_EQ(names[0].find("Resample"), std::string::npos) << names[0];
    EXPECT_NE(names[1].find("_Resample20.tif"), std::string::npos) << names[1];
}

// The kernel of the sharpened copies follows --set defaultKernel; a file that cannot be read
// stops the call before anything is stacked.
TEST(Cli, TheKernelFileOfASetIsLoadedOrRefused) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto ser = writePlanetRecording(dir, "jup.ser", 96, 80, 6);
    // The identity: 1 in the middle of 5 x 5, divisor 1, offset 0.
    std::string identity(54, '\0');
    // The file is 27 big-endian 16-bit numbers, 54 bytes: 25 weights, the divisor and the offset.
    // The middle weight has index 2 * 5 + 2 = 12, and its low byte is byte 2 * 12 + 1 = 25. The
    // divisor has index 25, so its low byte is byte 51. The offset stays 0.
    identity[2 * 12 + 1] = 1;
    identity[2 * 25 + 1] = 1;
    const auto kernel = dir.write("identity.acf", identity);
    const std::string stack = ini + "-q --ap-size 24 --set folders=0 --set saveConvolved=1 " +
                              "--set blendRawInConvolved=0 --set tif_32_channel=0 ";
    CliRun run =
        runCli(stack + "--set defaultKernel='" + kernel.string() + "' '" + ser.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The output is two lines, the sharpened copy first and the raw stack second. The raw path
    // still carries its line break, which is cut off where the file is read. The assertion after
    // this guards the order, since swapped lines would otherwise compare just as equal.
    const std::string raw = run.output.substr(run.output.find('\n') + 1);
    const std::string sharpened = run.output.substr(0, run.output.find('\n'));
    ASSERT_NE(sharpened.find("_conv.tif"), std::string::npos) << run.output;
    // Sharpened with the identity, the copy is the stack itself.
    EXPECT_TRUE(orvanta::testing::TempDir::read(sharpened) ==
                orvanta::testing::TempDir::read(raw.substr(0, raw.size() - 1)))
        << run.output;

    // One file does not exist and the other is 5 bytes long, far short of the 54 a 5 x 5 kernel
    // takes. Both must stop the call with the same message, and no stack may be listed.
    for (const std::string& file :
         {(dir.path() / "none.acf").string(), dir.write("short.acf", "12345").string()}) {
        SCOPED_TRACE(file);
        run = runCli(stack + "--set defaultKernel='" + file + "' '" + ser.string() + "'");
        EXPECT_EQ(run.exitCode, 3) << run.output;
        EXPECT_NE(run.output.find("--set defaultKernel: Cannot read the kernel file " + file),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find(".tif"), std::string::npos) << run.output;
    }

    // A remembered size beyond the frame: twice the frame at most.
    run = runCli(ini +
                 "-q --json --ap-size 24 --set folders=0 --set rememberSize=1 --set "
                 "prefWidth=1600 --set prefHeight=1600 '" +
                 ser.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The key, its bracket and the opening quote are 13 characters, so this points at the first
    // letter of the path, which runs to the next quote.
    const auto at = run.output.find("\"outputs\": [\"") + 13;
    const std::string file = run.output.substr(at, run.output.find('"', at) - at);
    run = runCli("info '" + file + "'");
    // 1600 x 1600 was asked for, but the 96 x 80 frames allow 192 x 160 at most. The size is read
    // back from the written file with info, so it is the picture that is measured and not a number
    // in the report.
    EXPECT_EQ(run.output.rfind("dimensions: 192 x 160\n", 0), 0u) << file << "\n" << run.output;
}

// A piece list makes one recording yield several numbered stacks. The list is given once as a
// separate argument and once behind "=", since both spellings have to be understood.
TEST(Cli, StackOptionsCutRecordingsIntoPiecesAndRefuseBadValues) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto ser = writePlanetRecording(dir, "jup.ser", 96, 80, 9);

    // Frames 0..8 in pieces of 3 every 4 frames: two pieces, numbered in the names.
    CliRun run =
        runCli(ini + "-q --ap-size 24 --set folders=0 --expand 0,8,3,4 '" + ser.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("_000001.tif\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("_000002.tif\n"), std::string::npos) << run.output;
    // The pieces start at frames 0 and 4 and cover 0..2 and 4..6. One starting at 8 would need
    // frames up to 10, past the last frame 8, so it is dropped rather than stacked short.
    EXPECT_EQ(run.output.find("_000003"), std::string::npos) << run.output;

    struct Case {
        std::string arguments;
        std::string message;
    };
    // The "=" spelling cuts the recording alike.
    run = runCli(ini + "-q --ap-size 24 --set folders=0 --expand=0,8,3,4 '" + ser.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("_000002.tif\n"), std::string::npos) << run.output;
}

// A malformed option ends the call with code 2 and says what is wrong, however it is spelt;
// none of them may fall back to a default or become a recording's name.
TEST(Cli, MalformedOptionsAreUsageErrorsInEverySpelling) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto ser = writePlanetRecording(dir, "jup.ser", 96, 80, 6);
    struct Case {
        std::string arguments;
        std::string message;
    };
    // The common start of the piece list messages. Cases that give just this text leave the
    // explanation after it open; those that append to it also check that the rejected list is
    // quoted back.
    const std::string pieces = "--expand wants MIN,MAX,FRAMES,BETWEEN";
    // The same mistakes appear with a space and with "=" because the two forms can take different
    // ways through the argument parser. Words such as nan and inf are included because number
    // parsers commonly accept them, yet they are no usable percentage or setting. 41 fails for the
    // point size because 41 - 16 = 25 is no multiple of 8.
    for (const Case& c : {
             Case{"--derotate 1,x", "--derotate wants FIRST,LAST"},
             Case{"--derotate 400,0", "--derotate wants FIRST,LAST"},
             Case{"--derotate=", "--derotate: wants a value"},
             Case{"--cropped --expand", "exclude one another"},
             Case{"--expand-pieces=1,2",
                  pieces + ": four whole numbers, BETWEEN at least 1, not 1,2"},
             Case{"--expand 1,2", pieces + ": four whole numbers, BETWEEN at least 1, not 1,2"},
             Case{"--expand 0,0,0,0", pieces},
             Case{"--expand=1,2", pieces},
             Case{"--expand=0,0,0,0", pieces},
             Case{"--expand 0,59,10,10.5", pieces},
             Case{"--surface=1,2", "--surface: is a switch and takes no value"},
             Case{"--rgb-align=x", "--rgb-align: is a switch"},
             Case{"-q --quiet=2", "--quiet: is a switch"},
             Case{"--expand=", "--expand: wants a value"},
             // A list that is not numbers is still a list, not a recording's name.
             Case{"--expand 1,2,x,4",
                  pieces + ": four whole numbers, BETWEEN at least 1, not 1,2,x,4"},
             Case{"--expand 0x10,59,10,10", pieces},
             Case{"--expand 0,59,10,10 --expand=0,59,10,10",
                  "--expand: takes one piece list, not two"},
             // An option where a value belongs is not taken for the value.
             Case{"--output-dir --json", "--output-dir: wants a value, not the option --json"},
             Case{"--dark -q", "--dark: wants a value, not the option -q"},
             Case{"--percentile nan", "--percentile: wants a percentage of 0..100, not nan"},
             Case{"--percentile=inf", "--percentile: wants a percentage"},
             Case{"--new-background nan", "--new-background: wants a percentage"},
             Case{"--new-background=-1", "--new-background: wants a percentage"},
             Case{"--set discardFraction=nan", "discardFraction takes a number, not \"nan\""},
             Case{"--set ObjectAltitude=inf", "ObjectAltitude takes a number"},
             Case{"--dark ''", "--dark: wants a value"},
             Case{"--flat=", "--flat: wants a value"},
             Case{"--output-dir ''", "--output-dir: wants a value"},
             Case{"--output-dir=", "--output-dir: wants a value"},
             Case{"--ap-size 41",
                  "--ap-size: MAP_AP_size must be 16 .. 400 in steps of 8 (or 70, the default)"},
         }) {
        SCOPED_TRACE(c.arguments);
        // The good recording comes last in the call, so a malformed option that was ignored would
        // lead to a normal stack. The missing ".tif" in the output shows that this did not happen.
        const CliRun run = runCli(ini + "-q " + c.arguments + " '" + ser.string() + "'");
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(".tif"), std::string::npos) << run.output;
    }
}

// The JSON report of a stacking call as a parsed object.
nlohmann::json reportOf(const CliRun& run) {
    const auto start = run.output.find("{\"recordings\": ");
    // Without a report the result is a null value, so a caller that asks is_object gets false.
    if (start == std::string::npos) return {};
    // The report is one line, and cutting at its end keeps messages printed after it out of the
    // parse. With exceptions off, broken JSON gives a discarded value, which is no object either,
    // so the test fails with its own message instead of a thrown error.
    return nlohmann::json::parse(run.output.substr(start, run.output.find('\n', start) - start),
                                 nullptr, false);
}

// --after-stack hands every stack written on: the viewer gets the sharpened copy, the editor
// and the file manager the raw stack. A hand-off that fails is said, the stacks stay, and the
// call ends with code 5.
TEST(Cli, AfterStackHandsEveryStackOn) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto ser = writePlanetRecording(dir, "jup.ser", 96, 80, 6);
    const auto bin = dir.path() / "bin";
    orvanta::testing::writeRecordingProgram(bin, "xdg-open");
    orvanta::testing::writeRecordingProgram(bin, "gimp");
    // The text is copied at once, since the pointer from getenv may no longer be good after the
    // setenv below. The copy is also what the variable is set back to at the end.
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The commands started by runCli inherit this environment. With the folder in front, a search
    // for xdg-open or gimp finds the recording programs first, while the rest of the path stays
    // usable for everything else.
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    orvanta::testing::FileManagerStub bus(ORVANTA_FILE_MANAGER_STUB, dir.path() / "bus", "reply");
    ASSERT_TRUE(bus.ready());

    const std::string common = ini + "-q --ap-size 24 --set folders=0 ";
    CliRun run = runCli(common +
                        "--set saveConvolved=1 --after-stack view --after-stack send1 "
                        "--after-stack folder '" +
                        ser.string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string raw;
    std::string sharpened;
    // Splits the output at line breaks; text after the last break would be ignored. Each path goes
    // to one of the two variables by its ending, and if there were several of a kind the last
    // would stay.
    for (std::size_t at = 0, end; (end = run.output.find('\n', at)) != std::string::npos;
         at = end + 1) {
        const std::string line = run.output.substr(at, end - at);
        (line.ends_with("_conv.tif") ? sharpened : raw) = line;
    }
    ASSERT_TRUE(std::filesystem::exists(raw)) << run.output;
    // Comparing whole argument lists checks two things at once: which file was handed over, and
    // that it was the single argument. The editor is gimp here although no program was set for
    // send1, so this also pins that default.
    EXPECT_EQ(orvanta::testing::recordedArguments(bin, "xdg-open"),
              std::vector<std::string>{sharpened});
    EXPECT_EQ(orvanta::testing::recordedArguments(bin, "gimp"), std::vector<std::string>{raw});
    // The file manager is reached over the bus and not as a program, and it is given a file URI
    // instead of a plain path.
    EXPECT_EQ(bus.shownItems(), std::vector<std::string>{orvanta::handoff::fileUri(raw)});

    run = runCli(common + "--json --set sendStackProgram2=no-such-editor --after-stack send2 '" +
                 ser.string() + "'");
    // A failed hand-off comes after the stacking, so the report must hold both: code 5 with the
    // reason, and the one stack that was written all the same.
    EXPECT_EQ(run.exitCode, 5) << run.output;
    const nlohmann::json report = reportOf(run)["recordings"][0];
    EXPECT_EQ(report["exitCode"], 5);
    EXPECT_EQ(report["outputs"].size(), 1u);
    EXPECT_NE(
        report["handOffErrors"][0].get<std::string>().find("\"no-such-editor\" was not found"),
        std::string::npos)
        << run.output;

    // A target that --after-stack does not know is a usage error, code 2, unlike a known target
    // whose program is missing, which gives 5.
    run = runCli(common + "--after-stack photoshop '" + ser.string() + "'");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    setenv("PATH", path.c_str(), 1);
}

// Every recording handed over appears in the report with its own exit code, its error and the
// files really written, whether it failed alone or all of them did.
TEST(Cli, TheReportTellsTheTruthOnFailure) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const std::string stack = ini + "-q --json --ap-size 24 --set folders=0 ";
    const auto jup = writePlanetRecording(dir, "jup.ser", 96, 80, 6);
    const auto two = writePlanetRecording(dir, "two.ser", 96, 80, 2);
    const auto none = dir.path() / "none.ser";
    const auto folder = dir.path() / "empty_folder";
    std::filesystem::create_directories(folder);
    const auto fifo = dir.path() / "pipe.ser";
    // Opening a named pipe for reading blocks until someone writes to it. The program has to see
    // that it is no regular file before opening it, or this test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto out = dir.path() / "out";
    std::filesystem::create_directories(out / "jup.tif");  // takes the RAW stack's name
    const auto quoted = [](const std::filesystem::path& p) { return "'" + p.string() + "' "; };

    // What the report must say about one recording. The error is compared by its beginning, so a
    // case can give as much of the message as matters to it.
    struct Entry {
        std::filesystem::path recording;
        int exitCode;
        std::string error;  // the start of it; empty: no "error"
        std::size_t outputs;
    };
    struct Case {
        std::string arguments;
        int exitCode;
        std::vector<Entry> entries;
    };
    const std::string noRead = "Cannot read " + (dir.path() / "nodark.tif").string();
    // In the second case the recordings end with 3, 0 and 1, and the call as a whole ends with 3.
    // The two-frame recording fails because the default 50 percent of 2 frames is 1, below the
    // least of 2 that a stack takes. In the case with a missing dark the second recording is never
    // tried, yet it still gets an entry, with "not stacked: " in front of the reason.
    for (const Case& c : {
             Case{quoted(none) + quoted(folder) + quoted(fifo),
                  3,
                  {{none, 3, "File not found " + none.string(), 0},
                   {folder, 3, "No images found in " + folder.string(), 0},
                   {fifo, 3, fifo.string() + " is not a regular file", 0}}},
             Case{quoted(none) + quoted(jup) + quoted(two),
                  3,
                  {{none, 3, "File not found", 0},
                   {jup, 0, "", 1},
                   {two, 1,
                    "no stack was written: a stack takes 2 to 2 frames of this recording and the "
                    "stack sizes ask for 1",
                    0}}},
             Case{"--set atPercentage1=0 " + quoted(jup),
                  1,
                  {{jup, 1, "no stack was written: every stack size is 0", 0}}},
             // The sharpened copy was written before the RAW stack failed.
             Case{"--set saveConvolved=1 --set simple_filename=1 --output-dir " + quoted(out) +
                      quoted(jup),
                  1,
                  {{jup, 1, "QZ!2 execution halted. ", 1}}},
             // A master that cannot be read ends the call: the rest is not stacked.
             Case{"--dark " + quoted(dir.path() / "nodark.tif") + quoted(jup) + quoted(two),
                  3,
                  {{jup, 3, noRead, 0}, {two, 3, "not stacked: " + noRead, 0}}},
             Case{"--output-dir " + quoted(jup / "sub") + quoted(jup) + quoted(two),
                  4,
                  {{jup, 4, "Could not create the folder " + (jup / "sub").string(), 0},
                   {two, 4, "Could not create the folder", 0}}},
         }) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = runCli(stack + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        const nlohmann::json report = reportOf(run);
        ASSERT_TRUE(report.is_object()) << run.output;
        // One entry per recording, in the order given, is what lets the loop below pair them by
        // index. The assertion keeps it from reading past a shorter list.
        ASSERT_EQ(report["recordings"].size(), c.entries.size()) << run.output;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            const Entry& e = c.entries[i];
            const nlohmann::json& r = report["recordings"][i];
            SCOPED_TRACE(r.dump());
            EXPECT_EQ(r["recording"], e.recording.string());
            EXPECT_EQ(r["exitCode"], e.exitCode);
            // The key must be absent on success, not present and empty, so that a reader of the
            // report can test for its presence.
            EXPECT_EQ(r.contains("error"), !e.error.empty());
            if (!e.error.empty()) {
                EXPECT_EQ(r["error"].get<std::string>().rfind(e.error, 0), 0u);
            }
            ASSERT_EQ(r["outputs"].size(), e.outputs);
            for (const auto& file : r["outputs"]) {
                // The outputs must be files that exist. A plain existence test would accept the
                // folder jup.tif that blocks the raw stack in one of the cases, so a regular file
                // is asked for.
                EXPECT_TRUE(std::filesystem::is_regular_file(file.get<std::string>())) << file;
            }
            // Nothing ran for a recording refused before its run.
            if (e.exitCode == 3 || e.exitCode == 4) {
                EXPECT_TRUE(r["stages"].empty());
            }
        }
    }
}

// Recordings whose stacks would overwrite one another in one call are refused before any run.
TEST(Cli, RecordingsWithTheSameStackNamesAreRefused) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto first = writePlanetRecording(dir, "a/jup.ser", 96, 80, 6);
    const auto second = writePlanetRecording(dir, "b/jup.ser", 96, 80, 6);
    const auto out = dir.path() / "out";
    // Both recordings are called jup.ser and differ in their folder alone. One output folder for
    // the two brings their stack names together, and the second would replace the first's files.
    CliRun run = runCli(ini + "-q --ap-size 24 --output-dir '" + out.string() + "' '" +
                        first.string() + "' '" + second.string() + "'");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(first.string() + " and " + second.string() +
                              " would write stacks of the same names into " + out.string()),
              std::string::npos)
        << run.output;
    // The folder was not there before the call, so its absence shows that the names are compared
    // before anything is created.
    EXPECT_FALSE(std::filesystem::exists(out));
    // Beside each recording they do not meet.
    run = runCli(ini + "-q --ap-size 24 --set folders=0 '" + first.string() + "' '" +
                 second.string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

// Follows a master frame through its uses: made from a recording, then applied as the dark of
// another master, then as dark and flat of a stack. These steps check that the calls succeed, not
// what the pixels become.
TEST(Cli, MasterFramesAreMadeAndAMissingMasterStopsTheRun) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto ser = writePlanetRecording(dir, "dark.ser", 96, 80, 4);
    const auto master = dir.path() / "master.tif";

    CliRun run = runCli(ini + "-q master '" + ser.string() + "' '" + master.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(std::filesystem::exists(master));
    // The master as the dark of the next one and of a stack.
    run = runCli(ini + "-q master '" + ser.string() + "' '" + (dir.path() / "m2.tif").string() +
                 "' --dark '" + master.string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    run = runCli(ini + "-q --ap-size 24 --set folders=0 --dark '" + master.string() + "' --flat '" +
                 master.string() + "' '" + ser.string() + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;

    // A master that cannot be read is named, and nothing is stacked.
    const auto missing = dir.path() / "missing_dark.tif";
    run =
        runCli(ini + "-q --set folders=0 --dark '" + missing.string() + "' '" + ser.string() + "'");
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_NE(run.output.find("Cannot read " + missing.string()), std::string::npos) << run.output;
    // The line break in the pattern matters: the error text itself names missing_dark.tif, whereas
    // a listed stack would end its line with ".tif".
    EXPECT_EQ(run.output.find(".tif\n"), std::string::npos) << run.output;
}

// A master of another size would be switched off at the first frame: the run is refused
// before anything is processed, for stacks and for masters alike.
TEST(Cli, AMasterOfAnotherSizeStopsTheRunBeforeProcessing) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto ser = writePlanetRecording(dir, "jup.ser", 96, 80, 4);
    orvanta::image::TImgWord small;
    orvanta::image::setSizeImgWord(small, 64, 48, true);
    const auto master = dir.path() / "small.tif";
    ASSERT_TRUE(orvanta::image::saveImgWord(small, master, false).ok);
    const std::string expected = "The master dark (64 x 48) does not fit the frames (96 x 80)";
    // The same refusal is asked of a plain stack, of a stack with a JSON report and of the master
    // subcommand. The message gives both sizes, master first and frames second, so the mismatch
    // can be seen without opening the files.
    for (const std::string& arguments :
         {"--ap-size 24 --set folders=0 --dark '" + master.string() + "' '" + ser.string() + "'",
          "--ap-size 24 --set folders=0 --json --dark '" + master.string() + "' '" + ser.string() +
              "'",
          "master '" + ser.string() + "' '" + (dir.path() / "m.tif").string() + "' --dark '" +
              master.string() + "'"}) {
        SCOPED_TRACE(arguments);
        const CliRun run = runCli(ini + "-q " + arguments);
        EXPECT_EQ(run.exitCode, 3) << run.output;
        EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Done!"), std::string::npos) << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.tif"));
    // With folders=0 a stack would land in this folder, beside the recording. The undersized
    // master is the one .tif file that may be there, so whatever else has that ending was written
    // by a run that should have been refused.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().extension() == ".tif" && entry.path() != master, false)
            << entry.path();
    }
}

// Frames the reader cannot decode give no master (an all-black one would pass for a dark).
TEST(Cli, AMasterOfFramesThatCannotBeDecodedIsNotWritten) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    struct Case {
        int colorId;
        int pixelDepth;
        std::string message;
    };
    for (const Case& c : {
             Case{16, 8, "Unsupported SER ColorID, expected MONO, or (RAW) RGB"},
             Case{0, 17, "Unsupported SER PixelDepth: 17"},
         }) {
        SCOPED_TRACE(c.message);
        // Depths above 8 bits take two bytes per sample, so the data is 16 * 8 * 3 = 384 bytes for
        // depth 8 and 768 for depth 17. The file is then as long as its header promises, and the
        // refusal is due to the format and not to missing data.
        const int sampleBytes = c.pixelDepth > 8 ? 2 : 1;
        const auto ser = dir.write(
            "dark.ser", orvanta::testing::serFile({.colorId = c.colorId,
                                                   .width = 16,
                                                   .height = 8,
                                                   .pixelDepth = c.pixelDepth,
                                                   .frameCount = 3},
                                                  std::string(16 * 8 * 3 * sampleBytes, '\x40')));
        const auto master = dir.path() / "master.tif";
        const CliRun run = runCli(ini + "master '" + ser.string() + "' '" + master.string() + "'");
        EXPECT_EQ(run.exitCode, 3) << run.output;
        EXPECT_NE(run.output.find("orvanta-cli: " + c.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Done!"), std::string::npos) << run.output;
        EXPECT_FALSE(std::filesystem::exists(master));
        // Besides the master itself no work file may be left, so a failed call leaves the folder
        // as it found it.
        EXPECT_TRUE(orvanta::testing::temporariesIn(dir.path()).empty());
    }
}

// Ctrl+C and SIGTERM cancel the work in hand: the exit code names the signal and no
// temporary or unfinished file is left.
TEST(Cli, ASignalCancelsTheRunAndLeavesNoFile) {
    orvanta::testing::TempDir dir;
    const auto ini = dir.write("t.ini", "");
    // Long enough to be still at work when the signal comes.
    const auto ser = writePlanetRecording(dir, "long.ser", 640, 480, 400);
    const auto out = dir.path() / "out";
    // The folder is made beforehand, because is_empty at the end of each round throws for a path
    // that does not exist.
    std::filesystem::create_directories(out);
    struct Case {
        std::vector<std::string> arguments;
        std::string busy;  // seen on stderr once the work is under way
        int signal;
        int exitCode;
        std::string said;
    };
    // These arguments go to the program directly and not through a shell, so they carry no quotes.
    // -q is left out on purpose of the wait below, which needs the progress text on stderr.
    const std::vector<std::string> stack = {"--inifile",        ini.string(), "--set",
                                            "multithreading=1", "--set",      "folders=0",
                                            "--output-dir",     out.string(), ser.string()};
    const std::vector<std::string> analyse = {"--inifile",        ini.string(), "--set",
                                              "multithreading=1", "analyse",    ser.string()};
    const std::vector<std::string> convert = {"convert-y800", ser.string(),
                                              (out / "long.avi").string()};
    // The expected codes follow the shell's convention of 128 plus the signal number: 128 + 2 =
    // 130 for SIGINT and 128 + 15 = 143 for SIGTERM.
    for (const Case& c : {
             Case{analyse, "Buffering and Image Analysis", SIGINT, 130, "Cancelled"},
             Case{stack, "Buffering and Image Analysis", SIGTERM, 143, "Cancelled"},
             Case{convert, " %", SIGINT, 130, "conversion cancelled"},
             Case{convert, " %", SIGTERM, 143, "conversion cancelled"},
         }) {
        SCOPED_TRACE(c.arguments[0] + " " + std::to_string(c.signal));
        const auto log = dir.path() / "stderr.txt";
        // The log is opened with truncation, so progress text from the round before cannot be
        // mistaken for this one's. If an assertion below leaves the function early, the destructor
        // kills the process and collects it.
        orvanta::testing::CliProcess cli(c.arguments, log);
        ASSERT_TRUE(cli.started());
        // The signal may go out only when the work has visibly begun. Sent too early, it could
        // arrive before the program handles it and end the process by the default action, or find
        // nothing yet to cancel.
        ASSERT_TRUE(orvanta::testing::waitFor([&] {
            return orvanta::testing::TempDir::read(log).find(c.busy) != std::string::npos;
        })) << orvanta::testing::TempDir::read(log);
        cli.signal(c.signal);
        const int status = cli.wait();
        const std::string said = orvanta::testing::TempDir::read(log);
        // The program must catch the signal, clean up and exit by itself. A shell reports 130 for
        // a process killed by SIGINT as well, so the raw wait status is needed to tell the two
        // apart.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_TRUE(std::filesystem::is_empty(out)) << said;
    }
}

// Runs align on a recording large enough for a grid of 48-pixel points and reads the start of the
// JSON, the frame count of the first point and the start of a frame list. A point size off the
// allowed steps is then refused as it is for stacking.
TEST(Cli, AlignPlacesAGridAndReportsEveryPointsOffsets) {
    orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto ser = writePlanetRecording(dir, "jup.ser", 240, 200, 8);
    CliRun run =
        runCli(ini + "-q --ap-size 48 --min-bright 20 align --json '" + ser.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind("{\"recording\": \"" + ser.string() +
                                   "\", \"outputWidth\": 240, "
                                   "\"outputHeight\": 200, \"points\": [{\"ap\": 1, \"rect\": [",
                               0),
              0u)
        << run.output;
    // Half of 8 frames are stacked by default: every point aligns in 4 of them.
    const auto firstPoint = run.output.find("\"numFrames\": ");
    ASSERT_NE(firstPoint, std::string::npos);
    // The key with its punctuation is 13 characters long, and the number starts right behind it.
    // Just the first point is read here.
    EXPECT_EQ(std::stoi(run.output.substr(firstPoint + 13)), 4) << run.output;
    EXPECT_NE(run.output.find("\"frames\": [{\"frame\": 0, \"cogX\": "), std::string::npos);

    // 50 - 16 = 34 is no multiple of 8, so the size is refused with code 2. The option stands
    // before the subcommand, which shows that settings options are checked for align too.
    run = runCli(ini + "--ap-size 50 align '" + ser.string() + "'");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("in steps of 8"), std::string::npos) << run.output;
}

}  // namespace
