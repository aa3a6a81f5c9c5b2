#include "analysis/stage_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/pipeline_fixture.h"

namespace orvanta::analysis {
namespace {

// A worker that fails ends the stage with its error instead of leaving the others waiting
// (as the point stacks wait for each other's turns) or the stage short of its items; an
// allocation that failed is said as memory.
TEST(StageRunner, AWorkerThatFailsEndsTheStageWithItsError) {
    testing::PipelineFixture f;
    f.session.processing = true;
    std::atomic<int> ended = 0;
    int made = 0;
    try {
        (void)runStage(f.pipeline, 3, 3, [&]() -> std::function<void()> {
            if (made++ == 1) return [] { throw std::bad_alloc(); };
            return [&] {
                while (f.session.processing)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++ended;
            };
        });
        ADD_FAILURE() << "the stage ended without the job's error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "out of memory");
    }
    EXPECT_EQ(ended, 2);
    EXPECT_FALSE(f.session.processing);
}

// A queue stage hands every item to exactly one worker, each worker keeping its own state,
// and stops taking items once the run is cancelled.
TEST(StageRunner, AQueueStageGivesEveryItemToOneWorkerAndStopsOnCancel) {
    testing::PipelineFixture f;
    f.session.processing = true;
    std::vector<session::TWorkFrame> items;
    for (std::int32_t i = 0; i < 200; ++i) items.push_back({i});
    f.session.frameQueue.fill(items);
    std::vector<std::atomic<int>> seen(200);
    std::atomic<int> workers = 0;
    EXPECT_TRUE(runQueueStage(f.pipeline, 4, 200, f.session.frameQueue, [&] {
        ++workers;
        return [&seen, mine = 0](const session::TWorkFrame& item) mutable {
            ++mine;  // state of this worker alone
            ++seen[static_cast<std::size_t>(item.frameNr)];
        };
    }));
    EXPECT_EQ(workers, 4);
    for (const auto& count : seen) EXPECT_EQ(count, 1);

    f.session.frameQueue.fill(items);
    std::atomic<int> done = 0;
    EXPECT_FALSE(runQueueStage(f.pipeline, 2, 200, f.session.frameQueue, [&] {
        return [&](const session::TWorkFrame&) {
            if (++done == 10) f.session.processing = false;
        };
    }));
    EXPECT_LT(done, 200);
}

}  // namespace
}  // namespace orvanta::analysis
