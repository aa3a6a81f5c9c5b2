#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_run.h"
#include "support/planet_recording.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvanta::testing::CliProcess;
using orvanta::testing::runCli;
using orvanta::testing::TempDir;

// The JSON lines printed so far, one report per recording.
std::vector<nlohmann::json> reports(const fs::path& output) {
    std::vector<nlohmann::json> lines;
    std::istringstream text(TempDir::read(output));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Copies `from` to `to` in `pieces` writes with a pause after each, as a capture does.
void writeSlowly(const fs::path& from, const fs::path& to, int pieces,
                 std::chrono::milliseconds pause, const std::function<void()>& betweenPieces = {}) {
    const std::string bytes = TempDir::read(from);
    std::ofstream out(to, std::ios::binary);
    const std::size_t step = bytes.size() / static_cast<std::size_t>(pieces) + 1;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        out.write(bytes.data() + at,
                  static_cast<std::streamsize>(std::min(step, bytes.size() - at)));
        out.flush();
        std::this_thread::sleep_for(pause);
        if (betweenPieces) betweenPieces();
    }
}

struct Watch {
    TempDir dir;
    fs::path in = dir.path() / "in";
    fs::path out = dir.path() / "out";
    fs::path log = dir.path() / "stderr.txt";
    fs::path lines = dir.path() / "stdout.txt";
    fs::path ini = dir.write("t.ini", "");

    Watch() {
        fs::create_directories(in);
        fs::create_directories(out);
    }
    [[nodiscard]] std::vector<std::string> arguments(std::vector<std::string> extra = {}) const {
        std::vector<std::string> all = {"--inifile", ini.string(), "--ap-size",    "24",
                                        "--set",     "folders=0",  "--output-dir", out.string(),
                                        "watch",     in.string(),  "--json",       "--settle",
                                        "0.5"};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    // A small recording made outside the watched folder, to be moved or copied in.
    [[nodiscard]] fs::path recording(const std::string& name, int frames = 6) const {
        return orvanta::testing::writePlanetRecording(dir, name, 96, 80, frames);
    }
    // Waits for `condition` as long as the watch is at work: its log and its reports growing
    // count as progress, so a slow machine is waited for and a stalled watch is not.
    [[nodiscard]] bool waitFor(const std::function<bool()>& condition) const {
        return orvanta::testing::waitFor<std::size_t>(
            condition, [this] { return TempDir::read(log).size() + TempDir::read(lines).size(); });
    }
    // Waits until the watch has begun: a recording there before it began is not new.
    [[nodiscard]] bool watching() const {
        return waitFor([this] { return TempDir::read(log).find("watching") != std::string::npos; });
    }
    static int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

TEST(CliWatch, StacksEachRecordingOnceItIsCompleteAndSkipsUnreadableOnes) {
    Watch w;
    const fs::path present = w.recording("present.ser");
    fs::copy_file(present, w.in / "present.ser");  // there before: not new
    CliProcess cli(w.arguments(), w.log, w.lines);
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(w.watching());

    // Written in pieces over two seconds: nothing is stacked before the last piece.
    const fs::path slow = w.recording("slow.ser", 9);
    writeSlowly(slow, w.in / "slow.ser", 5, 400ms,
                [&] { EXPECT_TRUE(reports(w.lines).empty()) << TempDir::read(w.lines); });
    ASSERT_TRUE(w.waitFor([&] { return reports(w.lines).size() == 1; })) << TempDir::read(w.log);
    nlohmann::json report = reports(w.lines)[0];
    EXPECT_EQ(report["recording"], (w.in / "slow.ser").string());
    EXPECT_EQ(report["exitCode"], 0) << report.dump();
    EXPECT_EQ(report["frameCount"], 9);
    ASSERT_EQ(report["outputs"].size(), 1u);
    // The same stack as the complete recording gives on its own.
    const auto single =
        runCli("--inifile '" + w.ini.string() + "' -q --ap-size 24 --set folders=0 --output-dir '" +
               (w.dir.path() / "single").string() + "' '" + slow.string() + "'");
    ASSERT_EQ(single.exitCode, 0) << single.output;
    const fs::path written = report["outputs"][0].get<std::string>();
    EXPECT_TRUE(TempDir::read(written) ==
                TempDir::read(w.dir.path() / "single" / written.filename()));

    // An unreadable file is reported and skipped; the recording after it is stacked.
    w.dir.write("in/broken.SER", std::string(5000, '0'));
    std::this_thread::sleep_for(50ms);
    fs::copy_file(w.recording("after.ser"), w.in / "after.ser");
    ASSERT_TRUE(w.waitFor([&] { return reports(w.lines).size() == 3; })) << TempDir::read(w.log);
    EXPECT_EQ(reports(w.lines)[1]["recording"], (w.in / "broken.SER").string());
    EXPECT_EQ(reports(w.lines)[1]["exitCode"], 3);
    EXPECT_TRUE(reports(w.lines)[1].contains("error"));
    EXPECT_EQ(reports(w.lines)[2]["recording"], (w.in / "after.ser").string());
    EXPECT_EQ(reports(w.lines)[2]["exitCode"], 0);

    // A recording that arrives while another is stacked waits for it and comes next.
    const std::string stages = "Buffering and Image Analysis";
    const std::size_t runsSoFar = count(TempDir::read(w.log), stages);
    fs::copy_file(w.recording("long.ser", 60), w.in / "long.ser");
    ASSERT_TRUE(w.waitFor([&] { return count(TempDir::read(w.log), stages) > runsSoFar; }));
    fs::copy_file(w.recording("next.ser"), w.in / "next.ser");
    ASSERT_TRUE(w.waitFor([&] { return reports(w.lines).size() == 5; })) << TempDir::read(w.log);
    EXPECT_EQ(reports(w.lines)[3]["recording"], (w.in / "long.ser").string());
    EXPECT_EQ(reports(w.lines)[4]["recording"], (w.in / "next.ser").string());

    // Stopped while waiting: a clean end, nothing half-written.
    cli.signal(SIGTERM);
    EXPECT_EQ(Watch::exitCode(cli.wait()), 0) << TempDir::read(w.log);
    EXPECT_EQ(reports(w.lines).size(), 5u);
    EXPECT_TRUE(orvanta::testing::temporariesIn(w.out).empty());
}

TEST(CliWatch, TwentyRecordingsAreEachStackedOnce) {
    Watch w;
    CliProcess cli(w.arguments(), w.log, w.lines);
    ASSERT_TRUE(cli.started());
    // Files there before the watch began are not new: the recordings come after it said so.
    ASSERT_TRUE(w.watching());
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "jup_" + std::to_string(100 + i) + ".ser";
        const fs::path made = w.recording(name);
        // Moved in whole, as a capture program renames a finished file.
        fs::rename(made, w.in / name);
        names.insert((w.in / name).string());
        std::this_thread::sleep_for(60ms);
    }
    ASSERT_TRUE(w.waitFor([&] { return reports(w.lines).size() >= 20; })) << TempDir::read(w.log);
    std::this_thread::sleep_for(1s);  // no late duplicate
    cli.signal(SIGINT);
    EXPECT_EQ(Watch::exitCode(cli.wait()), 0);
    std::set<std::string> stacked;
    for (const nlohmann::json& report : reports(w.lines)) {
        EXPECT_EQ(report["exitCode"], 0) << report.dump();
        EXPECT_TRUE(stacked.insert(report["recording"].get<std::string>()).second)
            << "twice: " << report["recording"];
        for (const auto& output : report["outputs"])
            EXPECT_TRUE(fs::is_regular_file(output.get<std::string>()));
    }
    EXPECT_EQ(stacked, names);
}

TEST(CliWatch, ASignalDuringAStackLeavesNoPartialFile) {
    Watch w;
    CliProcess cli(w.arguments(), w.log, w.lines);
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(w.watching());
    // Long enough to be still at work when the signal comes.
    const fs::path big = orvanta::testing::writePlanetRecording(w.dir, "big.ser", 640, 480, 400);
    fs::rename(big, w.in / "big.ser");
    ASSERT_TRUE(w.waitFor([&] {
        return TempDir::read(w.log).find("Buffering and Image Analysis") != std::string::npos;
    })) << TempDir::read(w.log);
    cli.signal(SIGTERM);
    EXPECT_EQ(Watch::exitCode(cli.wait()), 143) << TempDir::read(w.log);
    ASSERT_EQ(reports(w.lines).size(), 1u);
    EXPECT_EQ(reports(w.lines)[0]["exitCode"], 143);
    EXPECT_TRUE(fs::is_empty(w.out)) << TempDir::read(w.log);
}

// Names are the file system's, a file is known however it is renamed, and a second watch of
// the same folder is refused.
TEST(CliWatch, NamesAreExactRenamesAreFollowedAndOneWatchPerFolder) {
    Watch w;
    CliProcess cli(w.arguments(), w.log, w.lines);
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(w.watching());
    const auto second = runCli("-q watch '" + w.in.string() + "'");
    EXPECT_EQ(second.exitCode, 2);
    EXPECT_NE(second.output.find("another watch is stacking the recordings of"), std::string::npos)
        << second.output;

    fs::rename(w.recording("case.ser"), w.in / "case.ser");
    fs::rename(w.recording("CASE.ser"), w.in / "CASE.ser");
    ASSERT_TRUE(w.waitFor([&] { return reports(w.lines).size() == 2; })) << TempDir::read(w.log);
    // Renamed while it is stacked: the same recording, not stacked again.
    const std::string stages = "Buffering and Image Analysis";
    const std::size_t runsSoFar = count(TempDir::read(w.log), stages);
    fs::rename(w.recording("long.ser", 60), w.in / "long.ser");
    ASSERT_TRUE(w.waitFor([&] { return count(TempDir::read(w.log), stages) > runsSoFar; }));
    fs::rename(w.in / "long.ser", w.in / "long_renamed.ser");
    ASSERT_TRUE(w.waitFor([&] { return reports(w.lines).size() == 3; })) << TempDir::read(w.log);
    std::this_thread::sleep_for(1500ms);
    cli.signal(SIGINT);
    EXPECT_EQ(Watch::exitCode(cli.wait()), 0);
    const auto all = reports(w.lines);
    ASSERT_EQ(all.size(), 3u) << TempDir::read(w.lines);
    std::set<std::string> stacked;
    for (const auto& report : all) stacked.insert(report["recording"].get<std::string>());
    EXPECT_EQ(stacked,
              (std::set<std::string>{(w.in / "case.ser").string(), (w.in / "CASE.ser").string(),
                                     (w.in / "long.ser").string()}));
}

// A capture that pauses longer than --settle is waited for while its header announces more
// frames than it holds; one that never completes is stacked as it is, with a warning.
TEST(CliWatch, APausedCaptureIsWaitedForAndAnUnfinishedOneSaidToBe) {
    Watch w;
    CliProcess cli(w.arguments({"--incomplete-wait", "3"}), w.log, w.lines);
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(w.watching());
    const std::string whole = TempDir::read(w.recording("pause.ser", 12));
    const std::size_t half = 178 + 6 * 96 * 80;
    {
        std::ofstream out(w.in / "pause.ser", std::ios::binary);
        out.write(whole.data(), static_cast<std::streamsize>(half));
    }
    std::this_thread::sleep_for(1500ms);  // three times --settle
    EXPECT_TRUE(reports(w.lines).empty()) << TempDir::read(w.lines);
    {
        std::ofstream out(w.in / "pause.ser", std::ios::binary | std::ios::app);
        out.write(whole.data() + half, static_cast<std::streamsize>(whole.size() - half));
    }
    ASSERT_TRUE(w.waitFor([&] { return reports(w.lines).size() == 1; })) << TempDir::read(w.log);
    EXPECT_EQ(reports(w.lines)[0]["frameCount"], 12);
    EXPECT_FALSE(reports(w.lines)[0].contains("warning"));

    w.dir.write("in/cut.ser", whole.substr(0, half));
    ASSERT_TRUE(w.waitFor([&] { return reports(w.lines).size() == 2; })) << TempDir::read(w.log);
    const nlohmann::json cut = reports(w.lines)[1];
    EXPECT_EQ(cut["exitCode"], 0) << cut.dump();
    EXPECT_EQ(cut["frameCount"], 6);
    EXPECT_EQ(cut["warning"], "its header announces 12 frames, the file holds 6");
    cli.signal(SIGINT);
    EXPECT_EQ(Watch::exitCode(cli.wait()), 0);
}

// A recording whose stacks could not be written is tried again once the output folder is
// mended; a watched folder that disappears is said, and watched again when it is back.
TEST(CliWatch, AFailedRecordingIsTriedAgainAndAVanishedFolderIsSaid) {
    Watch w;
    fs::remove(w.out);
    w.dir.write("out", "a file where the stacks should go");
    CliProcess cli(w.arguments(), w.log, w.lines);
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(w.watching());
    fs::rename(w.recording("jup.ser"), w.in / "jup.ser");
    ASSERT_TRUE(w.waitFor([&] { return reports(w.lines).size() == 1; })) << TempDir::read(w.log);
    EXPECT_EQ(reports(w.lines)[0]["exitCode"], 4) << reports(w.lines)[0].dump();
    fs::remove(w.out);
    fs::create_directories(w.out);
    ASSERT_TRUE(w.waitFor([&] { return reports(w.lines).size() == 2; })) << TempDir::read(w.log);
    EXPECT_EQ(reports(w.lines)[1]["exitCode"], 0) << reports(w.lines)[1].dump();

    fs::remove_all(w.in);
    ASSERT_TRUE(w.waitFor([&] {
        return TempDir::read(w.log).find("is gone") != std::string::npos;
    })) << TempDir::read(w.log);
    fs::create_directories(w.in);
    ASSERT_TRUE(w.waitFor([&] {
        return TempDir::read(w.log).find("is back") != std::string::npos;
    })) << TempDir::read(w.log);
    fs::rename(w.recording("after.ser"), w.in / "after.ser");
    ASSERT_TRUE(w.waitFor([&] { return reports(w.lines).size() == 3; })) << TempDir::read(w.log);
    cli.signal(SIGINT);
    EXPECT_EQ(Watch::exitCode(cli.wait()), 0);
}

TEST(CliWatch, AFolderThatIsNotThereIsAUsageError) {
    const TempDir dir;
    const auto run = runCli("-q watch '" + (dir.path() / "missing").string() + "'");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("is not a folder"), std::string::npos) << run.output;
}

}  // namespace
