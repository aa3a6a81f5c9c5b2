/*
 * Runs whole batches through the static thread pool and checks what callers can observe. The test
 * thread creates jobs, ExecuteJobs starts the workers on them, and the tests then read the pool's
 * counters, job list and callbacks. Gates hold chosen jobs in place, so that a state such as "two
 * running, three waiting" stays put while it is examined. Results written by jobs are compared
 * after the batch has ended or after a wait for the value in question. Tests of synchronised
 * callbacks bind the test thread as the main thread, which must then serve the queue.
 */
#include "threadpool/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "threadpool/pool_test_helpers.h"

namespace orvanta::threadpool {
namespace {

using namespace std::chrono_literals;
using testing::FnJob;
using testing::Gate;
using testing::MainThreadBinding;
using testing::waitUntil;

constexpr auto tpNormal = TThreadPriority::tpNormal;

class ThreadPoolTest : public ::testing::Test {
protected:
    // Built before the test body and destroyed after it, so a pool destructor that hangs is caught
    // as well. The limit is above the 120 s of a single waitUntil, so one lost event fails as a
    // normal expectation before the program is aborted.
    testing::Watchdog watchdog_{300s};
};

// Sets its flag when destroyed.
class DestructionFlag {
public:
    explicit DestructionFlag(std::atomic<bool>& flag) : flag_(flag) {}
    ~DestructionFlag() { flag_ = true; }
    DestructionFlag(const DestructionFlag&) = delete;
    DestructionFlag& operator=(const DestructionFlag&) = delete;

private:
    // Has to outlive this object, because the destructor writes through it.
    std::atomic<bool>& flag_;
};

// A pool whose destruction the test can observe: the flag, its first base, goes last, after
// the pool's jobs. Like every derived pool it ends the workers before its own part goes.
class ObservedPool : private DestructionFlag, public TStaticThreadPool {
public:
    ObservedPool(int workers, std::atomic<bool>& destroyed)
        : DestructionFlag(destroyed), TStaticThreadPool(tpNormal, workers) {}
    ~ObservedPool() override { shutdownWorkers(); }
};

// CUSTOM hand-out by a derived pool: the last job not yet started goes first.
class LastFirstPool : public TStaticThreadPool {
public:
    using TStaticThreadPool::TStaticThreadPool;
    // Once this destructor is over, a call of GiveJobInternal would reach the base version, so the
    // workers have to stop while the override still exists.
    ~LastFirstPool() override { shutdownWorkers(); }

protected:
    // Hands the worker a job through assignJob, or returns without doing so when there is none for
    // it. Other assignments go to the base pool, so the order test can use this one class for its
    // whole table.
    void GiveJobInternal(TParamThread& t) override {
        if (JobAssignment() != TJobAssignment::CUSTOM) return TStaticThreadPool::GiveJobInternal(t);
        if (JobsLeftInQueue() < 1) return;
        // Walks the list from the back and passes over started jobs: four jobs leave in the order
        // 3, 2, 1, 0.
        for (auto job = Jobs().rbegin(); job != Jobs().rend(); ++job) {
            if (!(*job)->Started()) return assignJob(t, **job);
        }
    }
};

// The hand-out order is only observable with one worker.
TEST_F(ThreadPoolTest, OneWorkerRunsTheJobsInTheOrderOfTheAssignment) {
    struct Case {
        TJobAssignment assignment;
        std::vector<int> priorities;
        std::vector<int> expectedOrder;
    };
    // BASIC ignores the priorities. PRIORITY takes the highest number first and keeps the list
    // order among equals: priorities 1, 3, 3, 2 run as jobs 1, 2, 3, 0. Negative numbers sort
    // below 0, so in the next row the job with -5 comes last.
    const Case cases[] = {
        {TJobAssignment::BASIC, {1, 3, 3, 2}, {0, 1, 2, 3}},
        {TJobAssignment::PRIORITY, {1, 3, 3, 2}, {1, 2, 3, 0}},
        {TJobAssignment::PRIORITY, {-5, 0, 7, 7, -1}, {2, 3, 1, 4, 0}},
        {TJobAssignment::CUSTOM, {0, 0, 0, 0}, {3, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "assignment " << static_cast<int>(c.assignment)
                                          << ", first priority " << c.priorities[0]);
        LastFirstPool pool(tpNormal, 1);
        pool.setSyncEvents(false);
        pool.setJobAssignment(c.assignment);
        std::mutex mutex;
        std::vector<int> order;
        for (int i = 0; i < static_cast<int>(c.priorities.size()); ++i) {
            // The index is captured by value, because the loop variable has changed or gone by the
            // time the job runs.
            auto& job = pool.createJob<FnJob>([&, i] {
                std::lock_guard lock(mutex);
                order.push_back(i);
            });
            job.setJobPriority(c.priorities[static_cast<std::size_t>(i)]);
        }
        // Waiting here is what makes `order` complete, so it can be read below without the mutex.
        pool.ExecuteJobs(true);
        EXPECT_EQ(order, c.expectedOrder);
    }
}

// B stands first in the list but requires A, and A is held at a gate. That creates a period in
// which one worker is free and only B is left, and B must not start in it. Both freeing styles are
// run because JOB_DONE takes A away as soon as it completes, which changes the list that B sees.
TEST_F(ThreadPoolTest, OrderStartsAJobOnlyAfterTheJobsItRequiresHaveCompleted) {
    for (auto freeing : {TJobFreeingStyle::ALL_DONE, TJobFreeingStyle::JOB_DONE}) {
        SCOPED_TRACE(::testing::Message() << "freeing " << static_cast<int>(freeing));
        TStaticThreadPool pool(tpNormal, 2);
        pool.setSyncEvents(false);
        pool.setJobAssignment(TJobAssignment::ORDER);
        pool.setJobFreeing(freeing);
        Gate releaseA;
        std::atomic<bool> aStarted{false}, aFinished{false}, bStarted{false}, bSawA{false};
        std::atomic<int> bRequiredLeft{-1};
        // Declared ahead of the job because B's own function reads it. The capture is by
        // reference, so the function sees the address stored by the assignment below, long before
        // the batch starts.
        FnJob* b = nullptr;
        // B comes first in the list but requires A.
        b = &pool.createJob<FnJob>([&] {
            bStarted = true;
            // A sets aFinished as its last act, so true here means that A's work was over before B
            // looked.
            bSawA = aFinished.load();
            bRequiredLeft = static_cast<int>(b->RequiredJobs().size());
        });
        auto& a = pool.createJob<FnJob>([&] {
            aStarted = true;
            releaseA.wait();
            aFinished = true;
        });
        // Added before ExecuteJobs, since the workers choose jobs from the moment the batch
        // starts.
        b->RequiredJobs().push_back(&a);

        pool.ExecuteJobs(false);
        ASSERT_TRUE(waitUntil([&] { return aStarted.load(); }));
        // The second worker found only B, got nothing and sleeps.
        std::this_thread::sleep_for(20ms);
        // The pause can only give a premature start time to show. A slow machine might miss such a
        // start, but a pool that holds B back does not fail here.
        EXPECT_FALSE(bStarted);
        // A has been handed out and no longer counts; B is the one left.
        EXPECT_EQ(pool.JobsLeftInQueue(), 1);

        releaseA.open();
        ASSERT_TRUE(waitUntil([&] { return !pool.Busy(); }));
        EXPECT_TRUE(bStarted);
        EXPECT_TRUE(bSawA);
        // Under JOB_DONE, A was freed on completion and so left B's list.
        EXPECT_EQ(bRequiredLeft, freeing == TJobFreeingStyle::JOB_DONE ? 0 : 1);
    }
}

// Five jobs on two workers: two stop at the gate and three wait. Terminate drops the three at
// once, so the total falls from 5 to 2, but the batch stays open and OnTerminated is held back
// until the two running jobs return.
TEST_F(ThreadPoolTest, TerminateFreesTheWaitingJobsAndEndsWhenTheRunningJobsComplete) {
    TStaticThreadPool pool(tpNormal, 2);
    pool.setSyncEvents(false);
    std::atomic<int> destroyed{0}, started{0}, terminatedCalls{0};
    Gate release;
    for (int i = 0; i < 5; ++i) {
        pool.createJob<FnJob>(
            [&] {
                ++started;
                release.wait();
            },
            &destroyed);
    }
    pool.setOnTerminated([&] { ++terminatedCalls; });
    pool.ExecuteJobs(false);
    // Both workers must be inside a job before Terminate is called, otherwise the numbers below
    // would depend on timing.
    ASSERT_TRUE(waitUntil([&] { return started == 2; }));

    pool.Terminate(true);
    EXPECT_TRUE(pool.Terminated());
    // The waiting jobs are destroyed within the call itself, while the two running ones stay in
    // the list because their workers are still executing them.
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(pool.Jobs().size(), 2u);
    EXPECT_EQ(pool.JobsTotal(), 2);
    EXPECT_EQ(pool.JobsLeftInQueue(), 0);
    EXPECT_EQ(terminatedCalls, 0);

    release.open();
    // Busy turns false only after the batch end, so the callback has been made by then and the
    // last two jobs are freed: 3 + 2 = 5.
    ASSERT_TRUE(waitUntil([&] { return !pool.Busy(); }));
    EXPECT_EQ(terminatedCalls, 1);
    EXPECT_EQ(started, 2);
    EXPECT_EQ(destroyed, 5);
    EXPECT_TRUE(pool.Jobs().empty());
}

// Without a running job no worker would ever end the batch; Terminate must end it itself,
// once.
TEST_F(ThreadPoolTest, TerminateEndsABatchWithNothingRunningExactlyOnce) {
    TStaticThreadPool pool(tpNormal, 2);
    pool.setSyncEvents(false);
    pool.setJobAssignment(TJobAssignment::CUSTOM);  // the base pool hands nothing out
    std::atomic<int> destroyed{0}, terminatedCalls{0};
    for (int i = 0; i < 3; ++i) pool.createJob<FnJob>([] {}, &destroyed);
    pool.setOnTerminated([&] { ++terminatedCalls; });

    std::atomic<bool> waiterReturned{false};
    // The waiting form of ExecuteJobs blocks its caller, so it gets its own thread and leaves the
    // test thread free to call Terminate.
    std::thread waiter([&] {
        pool.ExecuteJobs(true);
        waiterReturned = true;
    });
    // EXPECT and not ASSERT: an early return would destroy a std::thread that is still joinable,
    // which ends the whole program. For the same reason the join below comes before the first
    // ASSERT.
    EXPECT_TRUE(waitUntil([&] { return pool.Waiting(); }));
    EXPECT_EQ(pool.JobsTotal(), 3);

    pool.Terminate(true);
    const bool released = waitUntil([&] { return waiterReturned.load(); });
    if (!released) pool.setWaiting(false);  // fail without leaving the waiter behind
    waiter.join();
    ASSERT_TRUE(released);
    EXPECT_EQ(terminatedCalls, 1);
    EXPECT_EQ(destroyed, 3);
    EXPECT_FALSE(pool.Busy());

    // No batch is open any more, so a second call must not report an end again.
    pool.Terminate(true);
    EXPECT_EQ(terminatedCalls, 1);

    // A Terminate after a batch that ended by itself ends nothing either.
    pool.setJobAssignment(TJobAssignment::BASIC);
    pool.createJob<FnJob>([] {});
    // The assignment is BASIC by now. Under CUSTOM the base pool would hand nothing out and this
    // waiting call would not come back.
    pool.ExecuteJobs(true);
    pool.Terminate(false);
    EXPECT_EQ(terminatedCalls, 1);
    EXPECT_FALSE(pool.Busy());
}

// ExecuteSelfFreeing takes the pool over, and the pool destroys itself after its last job
// callback. The last callback must still find a live pool with its final counts. Both ways of
// delivering callbacks are tried, on the workers and on the main thread.
TEST_F(ThreadPoolTest, SelfFreeingPoolIsGoneAfterTheLastCallbackWhichSeesTheBatchDone) {
    for (bool syncEvents : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "SyncEvents " << syncEvents);
        std::unique_ptr<MainThreadBinding> binding;
        // Only the synchronised round needs a main thread. The callbacks then arrive through the
        // queue that waitUntil serves while it polls.
        if (syncEvents) binding = std::make_unique<MainThreadBinding>();
        std::atomic<bool> poolDestroyed{false};
        std::atomic<int> jobsDestroyed{0};
        auto pool = std::make_unique<ObservedPool>(2, poolDestroyed);
        // Valid after the unique_ptr is handed over, but only until the pool destroys itself. The
        // callback runs before that point; the test body does not use the pointer after the
        // hand-over.
        ObservedPool* raw = pool.get();
        raw->setSyncEvents(syncEvents);
        struct Seen {
            int done;
            int total;
            bool destroyed;
        };
        std::vector<Seen> seen;  // callbacks never overlap
        for (int i = 0; i < 6; ++i) raw->createJob<FnJob>([] {}, &jobsDestroyed);
        raw->setOnJobComplete([&seen, &poolDestroyed, raw] {
            seen.push_back({raw->JobsDone(), raw->JobsTotal(), poolDestroyed.load()});
        });

        TStaticThreadPool::ExecuteSelfFreeing(std::move(pool));
        // The flag belongs to the first base and is set after the pool part, with its workers and
        // jobs, is gone. Nothing can touch `seen` or the job count after that, so both are read
        // without a lock.
        ASSERT_TRUE(waitUntil([&] { return poolDestroyed.load(); }));
        ASSERT_EQ(seen.size(), 6u);
        EXPECT_EQ(seen.back().done, 6);
        EXPECT_EQ(seen.back().total, 6);
        EXPECT_FALSE(seen.back().destroyed);
        EXPECT_EQ(jobsDestroyed, 6);
    }
}

TEST_F(ThreadPoolTest, SelfFreeingNeedsTheHandOverAndAnEmptyBatchIsFreedAtOnce) {
    std::atomic<bool> destroyed{false};
    auto empty = std::make_unique<ObservedPool>(1, destroyed);
    TStaticThreadPool::ExecuteSelfFreeing(std::move(empty));
    // Read without a wait: with no job to finish, the pool is destroyed inside the call.
    EXPECT_TRUE(destroyed);

    // Set by hand on a pool that someone else owns, FreeWhenDone could only double-free.
    TStaticThreadPool owned(tpNormal, 1);
    owned.createJob<FnJob>([] {});
    owned.setFreeWhenDone(true);
    EXPECT_THROW(owned.ExecuteJobs(false), std::logic_error);
    // The refusal comes before any job is handed out, so the pool is still an ordinary local
    // object that its scope can destroy.
    EXPECT_FALSE(owned.Jobs()[0]->Started());
}

TEST_F(ThreadPoolTest, WaitingExecuteReturnsWhenTheBatchIsDoneOrTheWaitIsReleased) {
    TStaticThreadPool pool(tpNormal, 2);
    pool.setSyncEvents(false);
    pool.ExecuteJobs(true);  // no jobs: returns at once
    EXPECT_FALSE(pool.Waiting());
    EXPECT_FALSE(pool.Busy());

    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i) {
        pool.createJob<FnJob>([&] {
            std::this_thread::sleep_for(1ms);
            ++ran;
        });
    }
    pool.ExecuteJobs(true);
    // Read straight after the return. Any value below 8 would mean that the call came back while
    // jobs were still asleep or queued.
    EXPECT_EQ(ran, 8);
    EXPECT_FALSE(pool.Waiting());
    EXPECT_FALSE(pool.Busy());

    // Writing false to Waiting lets the caller go on while the batch still runs.
    Gate gate;
    // While the gate is shut this batch cannot end, so a return of the waiter can only come from
    // setWaiting.
    pool.createJob<FnJob>([&] { gate.wait(); });
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        pool.ExecuteJobs(true);
        returned = true;
    });
    EXPECT_TRUE(waitUntil([&] { return pool.Waiting(); }));
    pool.setWaiting(false);
    const bool released = waitUntil([&] { return returned.load(); });
    if (!released) gate.open();  // fail without leaving the waiter behind
    waiter.join();
    ASSERT_TRUE(released);
    // The release concerns the caller alone; the batch keeps running.
    EXPECT_TRUE(pool.Busy());
    gate.open();
    // The gate was declared after the pool and is destroyed before it, so the job has to be out of
    // the gate before this scope ends.
    ASSERT_TRUE(waitUntil([&] { return !pool.Busy(); }));
}

TEST_F(ThreadPoolTest, FreeingStyleDecidesWhatIsLeftOfTheJobsAfterTheBatch) {
    struct Case {
        TJobFreeingStyle style;
        std::size_t jobsLeft;
        int destroyed;
        bool busyAfter;  // kept jobs count as left in the queue
    };
    // Freeing at the end or job by job leaves the same final state, an empty list and four
    // destroyed jobs. NEVER keeps all four, and Busy stays true although nothing runs, so it does
    // not mean "a batch is running" for a pool that keeps its jobs.
    const Case cases[] = {
        {TJobFreeingStyle::ALL_DONE, 0, 4, false},
        {TJobFreeingStyle::JOB_DONE, 0, 4, false},
        {TJobFreeingStyle::NEVER, 4, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "freeing " << static_cast<int>(c.style));
        std::atomic<int> destroyed{0};
        {
            // The inner scope ends the pool before the last check. Its destructor frees what the
            // style has kept, so the count reaches 4 in each case.
            TStaticThreadPool pool(tpNormal, 2);
            pool.setSyncEvents(false);
            pool.setJobFreeing(c.style);
            // Stays at -1 if no callback ever saw exactly one job done, which then fails the
            // comparison with 4.
            std::atomic<int> sizeAtFirstCallback{-1};
            pool.setOnJobComplete([&] {
                // Under the lock, so the list is stable here.
                if (pool.JobsDone() == 1)
                    sizeAtFirstCallback = static_cast<int>(pool.Jobs().size());
            });
            for (int i = 0; i < 4; ++i) pool.createJob<FnJob>([] {}, &destroyed);
            pool.ExecuteJobs(true);
            EXPECT_EQ(pool.Jobs().size(), c.jobsLeft);
            EXPECT_EQ(destroyed, c.destroyed);
            EXPECT_EQ(pool.Busy(), c.busyAfter);
            // Four even under JOB_DONE: a job is still in the list during its own callback and is
            // freed only afterwards.
            EXPECT_EQ(sizeAtFirstCallback, 4);
            // LastJobDone never points to a freed job.
            TThreadJob* last = pool.LastJobDone();
            if (c.jobsLeft == 0) {
                EXPECT_EQ(last, nullptr);
            } else {
                EXPECT_TRUE(std::any_of(pool.Jobs().begin(), pool.Jobs().end(),
                                        [&](const auto& job) { return job.get() == last; }));
            }
        }
        EXPECT_EQ(destroyed, 4);
    }
}

TEST_F(ThreadPoolTest, SuspendedPoolRefusesToStartAndItsWorkersPauseBeforeTheNextJob) {
    TStaticThreadPool pool(tpNormal, 1);
    pool.setSyncEvents(false);
    std::atomic<int> ran{0};
    std::atomic<bool> firstStarted{false};
    Gate gate;
    pool.createJob<FnJob>([&] {
        firstStarted = true;
        gate.wait();
        ++ran;
    });
    pool.createJob<FnJob>([&] { ++ran; });

    pool.Suspend();
    EXPECT_TRUE(pool.Suspended());
    // A plain try block, because the wording of the message is checked as well as the type.
    try {
        pool.ExecuteJobs(false);
        ADD_FAILURE() << "ExecuteJobs on a suspended pool did not raise";
    } catch (const ThreadPoolError& error) {
        EXPECT_STREQ(error.what(),
                     "The thread pool is currently suspended, you need to resume it first.");
    }
    // The refused call changed nothing. The total is still 0 although two jobs exist, as jobs are
    // counted when a batch starts and not when they are created.
    EXPECT_EQ(pool.JobsTotal(), 0);
    EXPECT_FALSE(pool.Jobs()[0]->Started());
    pool.Resume();
    EXPECT_FALSE(pool.Suspended());

    pool.ExecuteJobs(false);
    ASSERT_TRUE(waitUntil([&] { return firstStarted.load(); }));
    // Suspensions nest: after two of them the first Resume still leaves one in force, and the
    // second Resume further down lets the worker go on. Suspending does not interrupt the job that
    // is already running.
    pool.Suspend();
    pool.Suspend();
    pool.Resume();  // nested: still suspended
    gate.open();    // the running job finishes...
    ASSERT_TRUE(waitUntil([&] { return pool.JobsDone() == 1; }));
    std::this_thread::sleep_for(20ms);
    // The single worker has had 20 ms to take the second job. Had it done so, the count would be
    // 2.
    EXPECT_EQ(ran, 1);  // ...but the worker takes no other
    EXPECT_FALSE(pool.Jobs()[1]->Started());
    pool.Resume();
    ASSERT_TRUE(waitUntil([&] { return !pool.Busy(); }));
    EXPECT_EQ(ran, 2);

    // A suspended pool still ends its workers when destroyed.
    pool.Suspend();
}

// Jobs kept under NEVER can run a second time, but only after ResetJobs has cleared their state.
// The gate keeps the first batch open while the refusal is checked.
TEST_F(ThreadPoolTest, ResetJobsRefusesWhileABatchRunsAndMakesAKeptBatchRunnable) {
    TStaticThreadPool pool(tpNormal, 2);
    pool.setSyncEvents(false);
    pool.setJobFreeing(TJobFreeingStyle::NEVER);
    std::atomic<int> runs{0}, completions{0};
    pool.setOnJobComplete([&] { ++completions; });
    Gate gate;
    pool.createJob<FnJob>([&] {
        gate.wait();
        ++runs;
    });
    auto& sleeper = pool.createJob<FnJob>([&] {
        std::this_thread::sleep_for(15ms);
        ++runs;
    });

    pool.ExecuteJobs(false);
    try {
        pool.ResetJobs();
        ADD_FAILURE() << "ResetJobs on a busy pool did not raise";
    } catch (const ThreadPoolError& error) {
        EXPECT_STREQ(error.what(),
                     "The thread pool is currently busy, you need to wait until you can reset "
                     "the jobs.");
    }
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return completions == 2; }));
    // The last callback came under the lock that the batch end keeps; Busy takes that lock,
    // so the batch has ended. A kept batch ends with its jobs counted as left in the queue.
    EXPECT_TRUE(pool.Busy());
    EXPECT_EQ(pool.JobsLeftInQueue(), 2);
    EXPECT_EQ(runs, 2);
    // The job sleeps for 15 ms; the bound is one lower to leave room for times that are rounded.
    EXPECT_GE(sleeper.TimeSpent(), 14);
    EXPECT_TRUE(sleeper.Completed());

    // Started again without a reset, the completed jobs do not run and nothing waits for them.
    pool.ExecuteJobs(true);
    EXPECT_EQ(runs, 2);

    // Accepted although Busy is still true from the kept jobs: the refusal depends on a running
    // batch, not on what Busy returns.
    pool.ResetJobs();
    for (const auto& job : pool.Jobs()) {
        EXPECT_FALSE(job->Started());
        EXPECT_FALSE(job->Completed());
        EXPECT_EQ(job->StartTime(), 0);
        EXPECT_EQ(job->EndTime(), 0);
    }
    pool.ExecuteJobs(true);
    // Two runs from the first batch and two from this one; the start without a reset added none.
    EXPECT_EQ(runs, 4);
}

TEST_F(ThreadPoolTest, SynchronisedCallbacksAndJobsRunOnTheWaitingMainThread) {
    MainThreadBinding binding;
    // The test body runs on the bound thread, so comparing with this id tells the main thread from
    // a worker.
    const auto mainId = std::this_thread::get_id();
    struct Case {
        bool syncEvents;
        bool syncJobs;
    };
    for (const Case c :
         {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(::testing::Message()
                     << "SyncEvents " << c.syncEvents << ", SyncJobs " << c.syncJobs);
        TStaticThreadPool pool(tpNormal, 2);
        pool.setSyncEvents(c.syncEvents);
        pool.setSyncJobs(c.syncJobs);
        // Without synchronisation two workers may record their ids at the same moment, so both
        // lists share this lock.
        std::mutex mutex;
        std::vector<std::thread::id> jobThreads, eventThreads;
        for (int i = 0; i < 4; ++i) {
            pool.createJob<FnJob>([&] {
                std::lock_guard lock(mutex);
                jobThreads.push_back(std::this_thread::get_id());
            });
        }
        pool.setOnJobComplete([&] {
            std::lock_guard lock(mutex);
            eventThreads.push_back(std::this_thread::get_id());
        });
        // This call blocks the main thread, so it has to serve the queue itself while it waits.
        // Otherwise a synchronised job or callback would never get its turn and the batch could
        // not end.
        pool.ExecuteJobs(true);
        ASSERT_EQ(jobThreads.size(), 4u);
        ASSERT_EQ(eventThreads.size(), 4u);
        // Checks both directions: a synchronised job must run on the main thread, an
        // unsynchronised one must not.
        for (auto id : jobThreads) EXPECT_EQ(id == mainId, c.syncJobs);
        for (auto id : eventThreads) EXPECT_EQ(id == mainId, c.syncEvents);
    }
}

// A worker holds the pool's lock while it waits for the main thread to run its callback;
// a main thread that then asks for the lock must keep serving its queue.
TEST_F(ThreadPoolTest, MainThreadWaitingForThePoolLockServesTheWorkerThatHoldsIt) {
    MainThreadBinding binding;
    std::atomic<int> completions{0};
    {
        TStaticThreadPool pool(tpNormal, 2);
        for (int i = 0; i < 16; ++i) pool.createJob<FnJob>([] {});
        pool.setOnJobComplete([&] { ++completions; });
        pool.ExecuteJobs(false);
        // The body stays empty because Busy itself takes the pool's lock, and that is where the
        // queue must be served. With waitUntil the queue would be drained from outside and a
        // deadlock in Busy could stay hidden.
        while (pool.Busy()) {
        }
        EXPECT_EQ(completions, 16);

        for (int i = 0; i < 8; ++i) {
            pool.createJob<FnJob>([] { std::this_thread::sleep_for(1ms); });
        }
        pool.ExecuteJobs(false);
        pool.Terminate(false);
    }  // the destructor waits for the running jobs, serving their callbacks
    // Only a lower bound: how many of the second batch's eight jobs ran before Terminate depends
    // on timing.
    EXPECT_GE(completions, 16);
}

TEST_F(ThreadPoolTest, SetThreadsChangesTheWorkersAndTheRunningBatchGoesOn) {
    TStaticThreadPool pool(tpNormal, 2);
    pool.setSyncEvents(false);
    EXPECT_EQ(pool.GetThreads(), 2);
    pool.SetThreads(4);
    EXPECT_EQ(pool.GetThreads(), 4);
    EXPECT_EQ(pool.Threads().size(), 4u);
    // A count of 0 is ignored and the four workers stay.
    pool.SetThreads(0);
    EXPECT_EQ(pool.GetThreads(), 4);
    pool.SetThreads(1);
    EXPECT_EQ(pool.GetThreads(), 1);
    EXPECT_EQ(pool.Threads().size(), 1u);
    pool.SetThreads(2);

    // Fewer workers while two jobs run and two wait: the new worker takes the two.
    std::atomic<int> started{0}, ran{0};
    Gate gate;
    for (int i = 0; i < 4; ++i) {
        pool.createJob<FnJob>([&, i] {
            ++started;
            // Jobs 0 and 1 occupy both workers at the gate; jobs 2 and 3 pass straight through
            // once a worker takes them.
            if (i < 2) gate.wait();
            ++ran;
        });
    }
    pool.ExecuteJobs(false);
    ASSERT_TRUE(waitUntil([&] { return started == 2; }));
    // SetThreads blocks until the running jobs are done, so the gate has to be opened from another
    // thread. The delay gives the call time to begin while both jobs are still held.
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.open();
    });
    pool.SetThreads(1);  // returns once the running jobs are done and the new worker runs
    // Joined before the ASSERT below, which could otherwise leave the test with a joinable thread.
    opener.join();
    EXPECT_EQ(pool.GetThreads(), 1);
    ASSERT_TRUE(waitUntil([&] { return !pool.Busy(); }));
    EXPECT_EQ(ran, 4);
}

TEST_F(ThreadPoolTest, AJobThatThrowsCompletesAndItsErrorReachesTheWaitingCaller) {
    TStaticThreadPool pool(tpNormal, 2);
    pool.setSyncEvents(false);
    std::atomic<int> ran{0};
    pool.createJob<FnJob>([&] { ++ran; });
    pool.createJob<FnJob>([] { throw std::runtime_error("broken frame"); });
    pool.createJob<FnJob>([&] { ++ran; });
    // The error is thrown again on the calling thread once the batch is over. The job that failed
    // counts as completed and the other two still run, so `ran` is 2.
    try {
        pool.ExecuteJobs(true);
        ADD_FAILURE() << "the job's error was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "broken frame");
    }
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(pool.Busy());

    // A second batch shows that the old error is not kept: the call returns normally and JobError
    // is empty.
    pool.createJob<FnJob>([&] { ++ran; });
    pool.ExecuteJobs(true);
    EXPECT_EQ(ran, 3);
    EXPECT_FALSE(pool.JobError());
}

TEST_F(ThreadPoolTest, LowerPriorityWorkersRunAtAHigherNiceValue) {
    // A nice value of -1 is a valid result of getpriority, so a failure shows only in errno, which
    // must be cleared first.
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_EQ(errno, 0);
    // The lower priority adds 2 to the nice value the test itself runs at. Nice values end at 19,
    // so a test started at 18 expects 19 and not 20.
    const std::pair<TThreadPriority, int> cases[] = {
        {TThreadPriority::tpLower, std::min(own + 2, 19)},
        {TThreadPriority::tpNormal, own},
    };
    for (const auto& [priority, expected] : cases) {
        SCOPED_TRACE(::testing::Message() << "priority " << static_cast<int>(priority));
        TStaticThreadPool pool(priority, 1);
        pool.setSyncEvents(false);
        // Outside the nice range of -20 to 19, so a job that never ran cannot match by chance.
        std::atomic<int> seen{-100};
        pool.createJob<FnJob>(
            [&] { seen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); });
        pool.ExecuteJobs(true);
        EXPECT_EQ(seen, expected);
    }
}

}  // namespace
}  // namespace orvanta::threadpool
