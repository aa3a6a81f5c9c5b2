#include "analysis/stage_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "support/pipeline_fixture.h"

namespace orvanta::analysis {
namespace {

// A job that fails at once, or one that waits for work the failed job would have done,
// as the point stacks wait for each other's turns.
class TestJob : public threadpool::TThreadJob {
public:
    TestJob(bool fails, session::TProcessingSession& session, std::atomic<int>& ended)
        : fails_(fails), session_(session), ended_(ended) {}
    void ProcessJob() override {
        if (fails_) throw std::bad_alloc();
        while (session_.processing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ended_;
    }

private:
    bool fails_;
    session::TProcessingSession& session_;
    std::atomic<int>& ended_;
};

// A job that fails ends the stage with its error instead of leaving the others waiting or
// the stage short of its items; an allocation that failed is said as memory.
TEST(StageRunner, AJobThatFailsEndsTheStageWithItsError) {
    testing::PipelineFixture f;
    f.session.processing = true;
    std::atomic<int> ended = 0;
    int made = 0;
    try {
        (void)runStage(f.pipeline, 3, 3,
                       [&] { return std::make_unique<TestJob>(made++ == 1, f.session, ended); });
        ADD_FAILURE() << "the stage ended without the job's error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "out of memory");
    }
    EXPECT_EQ(ended, 2);
    EXPECT_FALSE(f.session.processing);
}

}  // namespace
}  // namespace orvanta::analysis
