#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "threadpool/processor_count.h"
#include "threadpool/thread_job.h"

namespace orvanta::threadpool {

/// How an idle worker picks its next job. CUSTOM hands out nothing in the base pool; a
/// derived pool overrides GiveJobInternal for it.
enum class TJobAssignment { BASIC, PRIORITY, ORDER, CUSTOM };

/// When the pool frees its jobs: all at the end of the batch, each as soon as it has
/// completed, or only when the pool goes away.
enum class TJobFreeingStyle { ALL_DONE, JOB_DONE, NEVER };

/// Scheduling priority of the workers. On Linux the lower ones raise the worker's nice value
/// and the higher ones lower it (which needs privileges; refusals are ignored).
enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest };

/// A misuse the pool refuses with one of the messages below.
class ThreadPoolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kPoolSuspendedMessage =
    "The thread pool is currently suspended, you need to resume it first.";
inline constexpr const char* kPoolBusyMessage =
    "The thread pool is currently busy, you need to wait until you can reset the jobs.";

class TBaseThreadPool;

/// One worker thread of a pool. The pool makes, starts and ends its workers.
class TParamThread {
public:
    TParamThread(TBaseThreadPool& pool, TThreadPriority tpriority) noexcept
        : fPool(pool), priority_(tpriority) {}
    ~TParamThread() = default;
    TParamThread(const TParamThread&) = delete;
    TParamThread& operator=(const TParamThread&) = delete;

    [[nodiscard]] TBaseThreadPool& Pool() const noexcept { return fPool; }
    /// The job it runs now, or null.
    [[nodiscard]] TThreadJob* Job() const noexcept { return fJob; }
    void setJob(TThreadJob* job) noexcept { fJob = job; }
    [[nodiscard]] TThreadPriority Priority() const noexcept { return priority_; }
    /// Whether the worker was asked to end; it ends before taking another job.
    [[nodiscard]] bool Terminated() const noexcept { return terminated_; }

private:
    friend class TBaseThreadPool;

    void start();
    /// The worker loop. Returns the worker itself when its pool has freed itself and handed
    /// the worker over; the thread then destroys it as its last act.
    std::unique_ptr<TParamThread> Execute();

    TBaseThreadPool& fPool;
    std::atomic<TThreadJob*> fJob{nullptr};
    TThreadPriority priority_;
    std::atomic<bool> terminated_{false};
    std::thread thread_;
};

/// A fixed set of workers that run the pool's list of jobs as one batch. One lock
/// (`sectionData`) guards the job list, the counters and the hand-out; ProcessJob runs
/// outside it, the completion bookkeeping and both callbacks inside it, so callbacks never
/// overlap and come in completion order. A callback must therefore not call Busy, Suspend,
/// Resume, ResetJobs, Terminate or SetThreads of its own pool from another thread than the
/// worker that called it.
///
/// On the main thread (see MainThreadQueue) every wait of the pool, for its lock included,
/// keeps running the queued main-thread calls, so a worker blocked in a synchronised
/// callback while it holds the lock cannot deadlock the main thread.
class TBaseThreadPool {
public:
    using TNotifyEvent = std::function<void()>;

    /// Starts `workerCount` workers (at least 1) at `tpriority` and returns when all run.
    explicit TBaseThreadPool(TThreadPriority tpriority, int workerCount = processorCount());
    /// Asks the workers to end, waits for the jobs that run, and frees all jobs.
    virtual ~TBaseThreadPool();
    TBaseThreadPool(const TBaseThreadPool&) = delete;
    TBaseThreadPool& operator=(const TBaseThreadPool&) = delete;

    /// Makes a job of type J owned by the pool and appends it to Jobs. Add jobs while the
    /// pool is idle.
    template <class J, class... A>
    J& createJob(A&&... args) {
        auto job = std::make_unique<J>(std::forward<A>(args)...);
        J& result = *job;
        addJob(std::move(job));
        return result;
    }
    /// Hands a standalone job to the pool, which owns it from now on.
    TThreadJob& addJob(std::unique_ptr<TThreadJob> job);

    [[nodiscard]] TNotifyEvent OnJobComplete() const;
    /// Called after each completed job, under the pool's lock; on the main thread while
    /// SyncEvents is set.
    void setOnJobComplete(TNotifyEvent event);
    [[nodiscard]] TNotifyEvent OnTerminated() const;
    /// Called when a terminated batch has run down.
    void setOnTerminated(TNotifyEvent event);

    /// Whether JobsDone differs from JobsTotal (read under the lock).
    [[nodiscard]] bool Busy() const;
    /// Whether the pool frees itself at the end of the batch; see
    /// TStaticThreadPool::ExecuteSelfFreeing, the only way to start such a pool.
    [[nodiscard]] bool FreeWhenDone() const noexcept { return fFreeWhenDone; }
    void setFreeWhenDone(bool value) noexcept { fFreeWhenDone = value; }
    /// Whether the pool is being freed by one of its own workers.
    [[nodiscard]] bool AutoFreeing() const noexcept { return fAutoFreeing; }
    /// The batch in creation order. Read it while the pool is idle.
    [[nodiscard]] const std::vector<std::unique_ptr<TThreadJob>>& Jobs() const noexcept {
        return fJobs;
    }
    [[nodiscard]] TJobAssignment JobAssignment() const noexcept { return fJobAssignment; }
    void setJobAssignment(TJobAssignment value) noexcept { fJobAssignment = value; }
    [[nodiscard]] TJobFreeingStyle JobFreeing() const noexcept { return fJobFreeingStyle; }
    void setJobFreeing(TJobFreeingStyle value) noexcept { fJobFreeingStyle = value; }
    // The counters may be read without the lock, also from a callback.
    [[nodiscard]] std::int32_t JobsDone() const noexcept { return fJobsDone; }
    [[nodiscard]] std::int32_t JobsLeftInQueue() const noexcept { return fJobsLeftInQueue; }
    [[nodiscard]] std::int32_t JobsTotal() const noexcept { return fJobsTotal; }
    /// The job that completed most recently; null once that job has been freed.
    [[nodiscard]] TThreadJob* LastJobDone() const noexcept { return fLastJobDone; }
    [[nodiscard]] bool Suspended() const noexcept { return fSuspendCount != 0; }
    /// Run OnJobComplete and OnTerminated on the main thread. Default true.
    [[nodiscard]] bool SyncEvents() const noexcept { return fSyncEvents; }
    void setSyncEvents(bool value) noexcept { fSyncEvents = value; }
    /// Run ProcessJob itself on the main thread. Default false.
    [[nodiscard]] bool SyncJobs() const noexcept { return fSyncJobs; }
    void setSyncJobs(bool value) noexcept { fSyncJobs = value; }
    /// Whether Terminate was called for the current batch.
    [[nodiscard]] bool Terminated() const noexcept { return fTerminated; }
    /// The workers. Read it while the pool is idle.
    [[nodiscard]] const std::vector<std::unique_ptr<TParamThread>>& Threads() const noexcept {
        return fThreads;
    }
    /// Whether a caller waits in ExecuteJobs. Setting false lets that caller go on at once;
    /// setting true does nothing (only ExecuteJobs starts a wait).
    [[nodiscard]] bool Waiting() const noexcept { return fWaiting; }
    void setWaiting(bool value);
    /// The first exception that escaped a job or a callback of the current or last batch.
    /// Such a job still counts as completed, so the batch ends.
    [[nodiscard]] std::exception_ptr JobError() const;

    /// The number of workers running their loop.
    [[nodiscard]] virtual int GetThreads() const;
    /// Changes the number of workers (ignored below 1). Fewer: all workers end (after their
    /// current jobs) and new ones start; more: new ones are added. New workers run at
    /// tpNormal.
    virtual void SetThreads(int tCount);
    /// Workers stop before they take their next job (a running job finishes). Nests.
    virtual void Suspend();
    virtual void Resume();
    /// Stops handing out jobs of the current batch; with `FreeUnassignedJobs` the jobs not
    /// yet handed out are freed. The batch ends when its running jobs have completed, at once
    /// when none runs. A self-freeing pool may be gone when this returns.
    void Terminate(bool FreeUnassignedJobs);

protected:
    /// Frees the jobs when JobFreeing is ALL_DONE and sets the counters to the jobs left.
    /// Called under the lock at the end of a batch.
    virtual void ClearJobsInternal();
    /// Destroys a self-owned pool; called by the worker or the Terminate that ended its
    /// batch, without the lock. Touches nothing of the pool afterwards.
    virtual void FreeInternal();
    /// Picks the next job for `t` by JobAssignment and hands it out with assignJob. Called
    /// under the lock.
    virtual void GiveJobInternal(TParamThread& t);
    /// Hands `job` to `t`: marks it started and takes it off the queue count.
    void assignJob(TParamThread& t, TThreadJob& job);

    /// Ends every worker and waits for them. The most derived destructor calls it first, so
    /// no worker calls a virtual of a half-destroyed pool.
    void shutdownWorkers();

    void executeJobsInternal(bool WaitFor);
    void executeSelfFreeingInternal(std::unique_ptr<TBaseThreadPool> self);
    void resetJobsInternal();

private:
    friend class TParamThread;
    using DataLock = std::unique_lock<std::recursive_mutex>;

    DataLock lockData() const;
    static void relock(DataLock& lock);
    template <class Predicate>
    void waitData(std::condition_variable_any& condition, DataLock& lock,
                  Predicate predicate) const;
    void checkStartable(bool selfFreeing) const;
    bool startBatchLocked();

    void addWorker(TThreadPriority tpriority);
    void threadStarted();
    void threadExited();
    void waitForThreadCount(int expected) const;

    std::unique_ptr<TParamThread> workerLoop(TParamThread& worker);
    std::exception_ptr runJob(TThreadJob& job);
    std::unique_ptr<TParamThread> completeJob(TParamThread& worker, TThreadJob& job,
                                              DataLock& lock);
    bool endBatch();
    void callEvent(const TNotifyEvent& event);
    void recordError(std::exception_ptr error);
    void setThreadEvent();
    void setWaitingLocked(bool value);
    void freeJob(const TThreadJob* job);
    void forgetWorkers(const std::vector<std::unique_ptr<TParamThread>>& workers);

    std::atomic<bool> fAutoFreeing{false};
    std::atomic<bool> fFreeWhenDone{false};
    std::atomic<TJobFreeingStyle> fJobFreeingStyle{TJobFreeingStyle::ALL_DONE};
    std::atomic<TJobAssignment> fJobAssignment{TJobAssignment::BASIC};
    std::atomic<std::int32_t> fJobsDone{0};
    std::atomic<std::int32_t> fJobsLeftInQueue{0};
    std::atomic<std::int32_t> fJobsTotal{0};
    TNotifyEvent fOnJobComplete;
    TNotifyEvent fOnTerminated;
    std::vector<std::unique_ptr<TThreadJob>> fJobs;
    std::atomic<TThreadJob*> fLastJobDone{nullptr};
    std::atomic<std::uint32_t> fSuspendCount{0};
    std::atomic<bool> fSyncEvents{true};
    std::atomic<bool> fSyncJobs{false};
    std::atomic<bool> fTerminated{false};
    std::vector<std::unique_ptr<TParamThread>> fThreads;
    std::atomic<bool> fWaiting{false};

    // Re-entrant: a callback that runs on the worker may read the pool again.
    mutable std::recursive_mutex sectionData;
    // Manual-reset "there may be work" event; set and reset under sectionData.
    bool threadEventSet_ = false;
    std::condition_variable_any threadEvent_;
    std::condition_variable_any waitEnded_;  // fWaiting became false
    bool batchRunning_ = false;              // between a non-empty ExecuteJobs and its end
    bool workersShutDown_ = false;
    std::exception_ptr jobError_;
    // Owner of a self-freeing pool, from ExecuteSelfFreeing to the end of its batch.
    std::unique_ptr<TBaseThreadPool> selfOwner_;

    // Worker start and exit signals (the counterpart of the start and exit events).
    mutable std::mutex threadCountMutex_;
    mutable std::condition_variable threadCountChanged_;
    std::atomic<int> threadCount{0};
};

/// The pool the stages create.
class TStaticThreadPool : public TBaseThreadPool {
public:
    explicit TStaticThreadPool(TThreadPriority tpriority, int workerCount = processorCount());
    ~TStaticThreadPool() override;

    /// Runs the jobs not yet started as one batch; with `WaitFor` returns when it is done
    /// (at once when it is empty) and rethrows JobError. Raises kPoolSuspendedMessage on a
    /// suspended pool (nothing changes). A pool with FreeWhenDone set must be started with
    /// ExecuteSelfFreeing; starting a batch while one runs is refused as well.
    virtual void ExecuteJobs(bool WaitFor);
    /// Makes every job runnable again; raises kPoolBusyMessage while a batch runs.
    virtual void ResetJobs();

    /// Hands the pool over to itself and starts its batch without waiting. The worker that
    /// completes the batch frees the pool after the last OnJobComplete; an empty batch frees
    /// it at once. Keep a raw pointer only for reading the counters until the last callback.
    /// On error the pool is freed and the error raised.
    static void ExecuteSelfFreeing(std::unique_ptr<TStaticThreadPool> pool);
};

}  // namespace orvanta::threadpool
