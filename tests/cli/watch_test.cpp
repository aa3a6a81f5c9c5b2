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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvanta::testing::CliProcess;
using orvanta::testing::runCli;
using orvanta::testing::TempDir;

// Generous: the sanitizer build runs several times slower.
constexpr auto kPatience = 120s;

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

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
    static int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

TEST(CliWatch, StacksEachRecordingOnceItIsCompleteAndSkipsUnreadableOnes) {
    Watch w;
    const fs::path present = w.recording("present.ser");
    fs::copy_file(present, w.in / "present.ser");  // there before: not new
    CliProcess cli(w.arguments(), w.log, w.lines);
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(
        waitFor([&] { return TempDir::read(w.log).find("watching") != std::string::npos; }));

    // Written in pieces over two seconds: nothing is stacked before the last piece.
    const fs::path slow = w.recording("slow.ser", 9);
    writeSlowly(slow, w.in / "slow.ser", 5, 400ms,
                [&] { EXPECT_TRUE(reports(w.lines).empty()) << TempDir::read(w.lines); });
    ASSERT_TRUE(waitFor([&] { return reports(w.lines).size() == 1; })) << TempDir::read(w.log);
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
    ASSERT_TRUE(waitFor([&] { return reports(w.lines).size() == 3; })) << TempDir::read(w.log);
    EXPECT_EQ(reports(w.lines)[1]["recording"], (w.in / "broken.SER").string());
    EXPECT_EQ(reports(w.lines)[1]["exitCode"], 3);
    EXPECT_TRUE(reports(w.lines)[1].contains("error"));
    EXPECT_EQ(reports(w.lines)[2]["recording"], (w.in / "after.ser").string());
    EXPECT_EQ(reports(w.lines)[2]["exitCode"], 0);

    // A recording that arrives while another is stacked waits for it and comes next.
    const std::string stages = "Buffering and Image Analysis";
    const std::size_t runsSoFar = count(TempDir::read(w.log), stages);
    fs::copy_file(w.recording("long.ser", 60), w.in / "long.ser");
    ASSERT_TRUE(waitFor([&] { return count(TempDir::read(w.log), stages) > runsSoFar; }));
    fs::copy_file(w.recording("next.ser"), w.in / "next.ser");
    ASSERT_TRUE(waitFor([&] { return reports(w.lines).size() == 5; })) << TempDir::read(w.log);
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
    CliProcess cli(w.arguments({"-q"}), w.log, w.lines);
    ASSERT_TRUE(cli.started());
    std::this_thread::sleep_for(300ms);
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "jup_" + std::to_string(100 + i) + ".ser";
        const fs::path made = w.recording(name);
        // Moved in whole, as a capture program renames a finished file.
        fs::rename(made, w.in / name);
        names.insert((w.in / name).string());
        std::this_thread::sleep_for(60ms);
    }
    ASSERT_TRUE(waitFor([&] { return reports(w.lines).size() >= 20; })) << TempDir::read(w.log);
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
    // Long enough to be still at work when the signal comes.
    const fs::path big = orvanta::testing::writePlanetRecording(w.dir, "big.ser", 640, 480, 400);
    fs::rename(big, w.in / "big.ser");
    ASSERT_TRUE(waitFor([&] {
        return TempDir::read(w.log).find("Buffering and Image Analysis") != std::string::npos;
    })) << TempDir::read(w.log);
    cli.signal(SIGTERM);
    EXPECT_EQ(Watch::exitCode(cli.wait()), 143) << TempDir::read(w.log);
    ASSERT_EQ(reports(w.lines).size(), 1u);
    EXPECT_EQ(reports(w.lines)[0]["exitCode"], 143);
    EXPECT_TRUE(fs::is_empty(w.out)) << TempDir::read(w.log);
}

TEST(CliWatch, AFolderThatIsNotThereIsAUsageError) {
    const TempDir dir;
    const auto run = runCli("-q watch '" + (dir.path() / "missing").string() + "'");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("is not a folder"), std::string::npos) << run.output;
}

}  // namespace
