/*
 * Checks how calls handed to mainThreadQueue() by worker threads get run on the bound main thread.
 * The gtest thread plays that role while it holds a MainThreadBinding, and a std::thread blocks in
 * callSync until its call has run. All tests reach the queue through the same accessor, so each
 * binding is scoped to its test body.
 */
#include "threadpool/main_thread_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "threadpool/pool_test_helpers.h"

namespace orvanta::threadpool {
namespace {

using namespace std::chrono_literals;
using testing::MainThreadBinding;
using testing::waitUntil;

class MainThreadQueueTest : public ::testing::Test {
protected:
    testing::Watchdog watchdog_{300s};
};

TEST_F(MainThreadQueueTest, AWorkersCallRunsOnTheMainThreadWhenItDrainsAndTheWorkerWaitsForIt) {
    MainThreadBinding binding;
    const auto mainId = std::this_thread::get_id();
    std::atomic<bool> ran{false}, returned{false}, ranOnMain{false};
    std::thread worker([&] {
        mainThreadQueue().callSync([&] {
            ranOnMain = std::this_thread::get_id() == mainId;
            ran = true;
        });
        returned = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);  // nothing runs until the main thread drains
    EXPECT_FALSE(returned);
    // The worker is still blocked in callSync, so the queue has to be drained from this thread
    // during the wait; joining first would deadlock.
    ASSERT_TRUE(waitUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain);

    // Drained on any other thread, the queue runs nothing.
    std::size_t drainedElsewhere = 99;
    // Starting at 99 means the 0 expected below can only come from drain().
    std::thread other([&] { drainedElsewhere = mainThreadQueue().drain(); });
    other.join();
    EXPECT_EQ(drainedElsewhere, 0u);
}

TEST_F(MainThreadQueueTest, CallsRunDirectlyOnTheMainThreadOrWhenNoneIsBound) {
    std::thread::id ranOn;
    // With no binding yet, the call runs on the worker itself, so join() needs no drain.
    std::thread worker(
        [&] { mainThreadQueue().callSync([&] { ranOn = std::this_thread::get_id(); }); });
    const auto workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(ranOn, workerId);

    MainThreadBinding binding;
    // Queuing here would hang, since this thread would be waiting for its own drain.
    mainThreadQueue().callSync([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(MainThreadQueueTest, AnExceptionOfTheCallReachesTheCaller) {
    MainThreadBinding binding;
    std::atomic<bool> caught{false};
    std::thread worker([&] {
        try {
            mainThreadQueue().callSync([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error& error) {
            caught = std::string(error.what()) == "refused";
        }
    });
    ASSERT_TRUE(waitUntil([&] { return caught.load(); }));
    worker.join();
}

TEST_F(MainThreadQueueTest, UnbindingRunsTheWaitingCallsSoNoCallerIsStranded) {
    // Held by pointer so the test can unbind while the worker is still waiting.
    auto binding = std::make_unique<MainThreadBinding>();
    std::atomic<bool> ran{false};
    std::thread worker([&] { mainThreadQueue().callSync([&] { ran = true; }); });
    std::this_thread::sleep_for(20ms);
    binding.reset();
    worker.join();  // would hang if the call had stayed queued
    EXPECT_TRUE(ran);
    EXPECT_FALSE(mainThreadQueue().isBound());
}

TEST_F(MainThreadQueueTest, WakeEndsAWaitEarly) {
    MainThreadBinding binding;
    std::thread waker([] {
        std::this_thread::sleep_for(10ms);
        mainThreadQueue().wake();
    });
    const auto start = std::chrono::steady_clock::now();
    mainThreadQueue().waitAndDrain(30s);
    // A wake after about 10ms passes even on a slow machine, while sitting out the full 30s fails.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    waker.join();
}

}  // namespace
}  // namespace orvanta::threadpool
