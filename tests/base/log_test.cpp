/*
 * Checks the text of log lines, the log under several writing threads, and the parsing behind the
 * memory figures. openLog, LogMessage and closeLog pass no handle around, so they act on one
 * shared log, and the test that opens it closes it again before reading the file. The parsers get
 * kernel text as strings; memoryUsage alone is asked about the running system.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orvanta {
namespace {

TEST(Log, LineFormat) {
    // The time stamp is in local time, so the zone is fixed first; tzset makes the C library take
    // up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-03-04 05:06:07.089 UTC
    const auto when = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(std::int64_t{1772600767} * 1000 + 89));
    EXPECT_EQ(formatLogLine(when, " started...", std::nullopt),
              "2026-03-04 05:06:07.089  started...");
    // One MB is 1048576 bytes here: 5 * 1048576 / 2 = 2621440 bytes are shown as 2.500.
    const MemoryFigures memory{1048576, 5 * 1048576 / 2};
    EXPECT_EQ(formatLogLine(when, "x", memory),
              "2026-03-04 05:06:07.089 x(1.000 / 2.500 MB used/available)");
}

// "yyyy-mm-dd hh:nn:ss.zzz" at the start of the line.
bool isTimeStamped(const std::string& line) {
    // A 'd' stands for a digit; other characters must match themselves.
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
    }
    return true;
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
    testing::TempDir dir;
    const auto file = dir.path() / "log.txt";
    dir.write("log.txt", "earlier line\n");
    ASSERT_TRUE(openLog(file));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                LogMessage(" thread " + std::to_string(t) + " line " + std::to_string(i),
                           i % 50 == 0);
            }
        });
    }
    // The threads must finish before the log closes, since messages after that are dropped and the
    // count would fall short.
    for (auto& thread : threads) thread.join();
    closeLog();
    LogMessage("after closing: dropped");

    std::istringstream lines(testing::TempDir::read(file));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "earlier line");  // appended, not replaced
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(isTimeStamped(line)) << line;
        // The stamp takes 23 characters; two blanks follow, one from the formatter and one from
        // the message itself.
        const std::string text = line.substr(23);
        EXPECT_EQ(text.rfind("  thread ", 0), 0u) << line;
        // A line with memory figures ends with them; no other line's text runs into it.
        const auto open = text.find('(');
        // The line's own "thread" starts at index 2, so a search from 3 finds only a second one.
        EXPECT_EQ(text.find("thread", 3), std::string::npos) << line;
        if (open != std::string::npos) {
            EXPECT_EQ(text.substr(text.size() - 19), " MB used/available)") << line;
        }
        ++count;
    }
    EXPECT_EQ(count, 800);
}

TEST(Log, AnUnopenableLogStaysSilentlyOff) {
    testing::TempDir dir;
    EXPECT_FALSE(openLog(dir.path() / "missing" / "log.txt"));
    EXPECT_FALSE(logIsOpen());
    LogMessage("nothing happens");

    // A link planted in the debug folder is not followed: the file it names stays as it was.
    const auto target = dir.write("target.txt", "mine\n");
    std::filesystem::create_symlink(target, dir.path() / "log.txt");
    EXPECT_FALSE(openLog(dir.path() / "log.txt"));
    LogMessage("nothing happens");
    EXPECT_EQ(testing::TempDir::read(target), "mine\n");
}

TEST(Memory, ParsesTheKernelFiles) {
    EXPECT_EQ(parseMemAvailable("MemTotal: 100 kB\nMemFree: 5 kB\nMemAvailable:   2048 kB\n"),
              2048u * 1024);
    EXPECT_EQ(parseMemAvailable("MemTotal: 100 kB\n"), std::nullopt);
    // The second field counts resident pages: 250 pages of 4096 bytes.
    EXPECT_EQ(parseStatmResident("1000 250 30 1 0 40 0\n", 4096), 250u * 4096);
    EXPECT_EQ(parseStatmResident("", 4096), std::nullopt);
    EXPECT_EQ(cgroupRoom("max\n", "100\n"), std::nullopt);
    EXPECT_EQ(cgroupRoom("1000\n", "300\n"), 700u);
    // Use above the limit gives 0; an unsigned 1000 - 3000 would wrap to a huge number.
    EXPECT_EQ(cgroupRoom("1000\n", "3000\n"), 0u);

    const MemoryFigures figures = memoryUsage();
    EXPECT_GT(figures.used, 0u);
    EXPECT_GT(figures.available, 0u);
}

}  // namespace
}  // namespace orvanta
