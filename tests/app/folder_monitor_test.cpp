#include "app/folder_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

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
                taken.push_back(*next);
                monitor.taken(*next);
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

    // Seen once, never again in this run, even when written to later.
    file("Jupiter_1.SER", "more frames");
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 0u);
    // The same name in other letters or with blanks around it is the same file.
    EXPECT_EQ(monitoredName(" /a/Mars.AVI "), monitoredName("/a/mars.avi"));
    EXPECT_EQ(monitor.scan(dir.path() / "missing", threshold), 0u);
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
    EXPECT_EQ(monitor.nextReady(2s, t0 + 3s), growing);
    EXPECT_EQ(monitor.nextReady(2s, t0 + 4s), growing);  // stays until taken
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
            ready.push_back(*next);
            if (*next == broken) {
                monitor.failed(broken);
            } else {
                monitor.taken(*next);
            }
        }
    }
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(monitor.queueLength(), 0u);
    // Broken as it is: not queued again; written anew: tried again.
    EXPECT_EQ(monitor.scan(dir.path(), threshold), 0u);
    file("broken.ser", "now complete");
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
