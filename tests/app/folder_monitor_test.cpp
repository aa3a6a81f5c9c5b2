#include "app/folder_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/ser_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FolderMonitorTest : ::testing::Test {
    testing::TempDir dir;
    FolderMonitor monitor;
    // The time of the recording in hand: files written before it are old.
    const fs::file_time_type threshold = fs::file_time_type::clock::now() - 1h;

    fs::path file(const std::string& name, const std::string& content = "frames") const {
        return dir.write(name, content);
    }
    static void age(const fs::path& path) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - 2h);
    }
    std::vector<fs::path> drain() {
        std::vector<fs::path> taken;
        const auto start = FolderMonitor::Clock::now();
        for (int look = 0; look < 10; ++look) {
            if (const auto next = monitor.nextReady(0s, start + look * 1s)) {
                taken.push_back(next->path);
                monitor.taken(next->path);
            }
        }
        return taken;
    }
};

TEST_F(FolderMonitorTest, QueuesEachNewRecordingOnceUnderItsOwnName) {
    const fs::path jupiter = file("Jupiter_1.SER");
    const fs::path mars = file("mars.avi");
    file("notes.txt");
    fs::create_directories(dir.path() / "folder.ser");
    age(file("old.ser"));  // copied in with an old time
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 2u);
    EXPECT_EQ(monitor.queueLength(), 2u);
    std::vector<fs::path> taken = drain();
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<fs::path>{jupiter, mars}));

    // Seen once, never again in this run, even when written to later or renamed.
    file("Jupiter_1.SER", "more frames");
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 0u);
    fs::rename(mars, dir.path() / "mars_2.avi");
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 0u);
    EXPECT_EQ(monitor.scan(dir.path() / "missing", threshold), 0u);
}

// Names are the file system's: ones that differ only in case or by a blank are files of
// their own, and a file made anew under a name seen before is a new recording.
TEST_F(FolderMonitorTest, NamesAreKeptExactlyAndAFileMadeAnewIsNew) {
    const fs::path lower = file("case.ser");
    const fs::path upper = file("CASE.ser");
    const fs::path blank = file("trail.ser ");
    const fs::path plain = file("trail.ser");
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 4u);
    std::vector<fs::path> taken = drain();
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<fs::path>{upper, lower, plain, blank}));

    fs::remove(lower);
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 0u);
    file("case.ser", "another night");
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 1u);
}

// A file renamed while it waits in the queue is followed under its new name.
TEST_F(FolderMonitorTest, AQueuedFileRenamedIsFollowed) {
    const fs::path before = file("capture.ser.tmp.ser");
    ASSERT_EQ(monitor.scan(dir.path(), threshold), 1u);
    const fs::path after = dir.path() / "capture.ser";
    fs::rename(before, after);
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 0u);
    EXPECT_EQ(drain(), (std::vector<fs::path>{after}));
}

// A capture that paused: its header announces more frames than it holds. It is waited for,
// then taken as it is with a warning.
TEST_F(FolderMonitorTest, AnIncompleteRecordingIsWaitedForThenTakenWithAWarning) {
    monitor.setIncompleteWait(30s);
    const fs::path paused =
        file("paused.ser", testing::serFile({.frameCount = 10}, std::string(24, 'x')));
    ASSERT_EQ(monitor.scan(dir.path(), threshold), 1u);
    const auto t0 = FolderMonitor::Clock::now();
    EXPECT_FALSE(monitor.nextReady(2s, t0));
    EXPECT_FALSE(monitor.nextReady(2s, t0 + 10s));  // settled, but more is announced
    const auto next = monitor.nextReady(2s, t0 + 31s);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->path, paused);
    EXPECT_EQ(next->warning, "its header announces 10 frames, the file holds 3");
    // Complete: no wait, no warning.
    file("whole.ser", testing::serFile({.frameCount = 3}, std::string(24, 'x')));
    EXPECT_EQ(incompleteRecording(dir.path() / "whole.ser"), "");
    EXPECT_EQ(incompleteRecording(file("cut.avi", std::string("RIFF\x10\0\0\0AVI ", 12))),
              "its header announces 24 bytes, the file holds 12");
}

TEST_F(FolderMonitorTest, TicksAgainEmptyTheQueueButNotTheSeenList) {
    file("a.ser");
    ASSERT_EQ(monitor.scan(dir.path(), threshold), 1u);
    monitor.clearQueue();
    EXPECT_EQ(monitor.queueLength(), 0u);
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 0u);
    file("b.ser");
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 1u);
}

TEST_F(FolderMonitorTest, ARecordingIsReadyOnceItHasStoppedChanging) {
    const fs::path growing = file("growing.ser", "12");
    ASSERT_EQ(monitor.scan(dir.path(), threshold), 1u);
    const auto t0 = FolderMonitor::Clock::now();
    EXPECT_FALSE(monitor.nextReady(2s, t0));  // the first look
    std::ofstream(growing, std::ios::app) << "34";
    EXPECT_FALSE(monitor.nextReady(2s, t0 + 1s));  // it grew
    EXPECT_FALSE(monitor.nextReady(2s, t0 + 2s));  // unchanged for 1 s only
    EXPECT_EQ(monitor.nextReady(2s, t0 + 3s).value_or(ReadyRecording{}).path, growing);
    EXPECT_EQ(monitor.nextReady(2s, t0 + 4s).value_or(ReadyRecording{}).path,
              growing);  // stays until taken
    monitor.taken(growing);
    EXPECT_FALSE(monitor.nextReady(2s, t0 + 5s));
}

TEST_F(FolderMonitorTest, AVanishedRecordingIsDroppedAndAFailedOneWaitsForAChange) {
    const fs::path gone = file("gone.ser");
    const fs::path broken = file("broken.ser");
    const fs::path good = file("good.ser");
    ASSERT_EQ(monitor.scan(dir.path(), threshold), 3u);
    fs::remove(gone);
    std::vector<fs::path> ready;
    const auto t0 = FolderMonitor::Clock::now();
    for (int look = 0; look < 6; ++look) {
        if (const auto next = monitor.nextReady(0s, t0 + look * 1s)) {
            ready.push_back(next->path);
            if (next->path == broken) {
                monitor.failed(broken);
            } else {
                monitor.taken(next->path);
            }
        }
    }
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(monitor.queueLength(), 0u);
    // Broken as it is: not queued again; written anew: tried again; its permissions
    // mended: tried again too.
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 0u);
    file("broken.ser", "now complete");
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 1u);
    monitor.failed(broken);
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 0u);
    fs::permissions(broken, fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 1u);

    // Its stacks could not be written: tried again once their folder changes.
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    monitor.failed(good, out);
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 0u);
    fs::permissions(out, fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 1u);
}

// Watching without a threshold time: what is there at the start counts only once it changes.
TEST_F(FolderMonitorTest, RecordingsPresentAtTheStartCountOnlyOnceTheyChange) {
    file("done.ser");
    const fs::path writing = file("writing.ser", "half");
    monitor.ignorePresent(dir.path());
    const auto always = fs::file_time_type::min();
    EXPECT_EQ(monitor.scan(dir.path(), always), 0u);
    std::ofstream(writing, std::ios::app) << " and the rest";
    const fs::path fresh = file("fresh.avi");
    EXPECT_EQ(monitor.scan(dir.path(), always), 2u);
    std::vector<fs::path> taken = drain();
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<fs::path>{fresh, writing}));
    EXPECT_EQ(monitor.scan(dir.path(), always), 0u);
}

}  // namespace
}  // namespace orvanta::app
