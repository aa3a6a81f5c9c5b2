#include "threadpool/thread_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>

#include "base/thread_scratch.h"
#include "threadpool/main_thread_queue.h"

namespace orvanta::threadpool {
namespace {

// How long the main thread serves its queue between two tries for the pool's lock.
constexpr std::chrono::microseconds kServeInterval{200};
// Waits on the main thread are woken explicitly; this only bounds a missed wake.
constexpr std::chrono::microseconds kWakeBackstop{10000};

int niceDelta(TThreadPriority priority) {
    switch (priority) {
        case TThreadPriority::tpIdle:
            return 19;
        case TThreadPriority::tpLowest:
            return 4;
        case TThreadPriority::tpLower:
            return 2;
        case TThreadPriority::tpNormal:
            return 0;
        case TThreadPriority::tpHigher:
            return -2;
        case TThreadPriority::tpHighest:
            return -4;
    }
    return 0;
}

// Linux keeps a nice value per thread; only the calling thread is changed.
void applyThreadPriority(TThreadPriority priority) {
    const int delta = niceDelta(priority);
    if (delta == 0) return;
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    // Raising the priority needs privileges; without them the worker keeps the caller's.
    (void)setpriority(PRIO_PROCESS, tid, std::clamp(current + delta, -20, 19));
}

}  // namespace

// --- TParamThread ---------------------------------------------------------------------------

void TParamThread::start() {
    thread_ = std::thread([this] {
        // The jobs' scratch buffers live here, not in thread-local objects.
        const ThreadScratchScope scratch;
        applyThreadPriority(priority_);
        // Non-null only when the pool freed itself from this thread: the worker object is
        // then destroyed here, after everything else.
        std::unique_ptr<TParamThread> released = Execute();
    });
}

std::unique_ptr<TParamThread> TParamThread::Execute() {
    return fPool.workerLoop(*this);
}

// --- TBaseThreadPool: life ----------------------------------------------------------------

TBaseThreadPool::TBaseThreadPool(TThreadPriority tpriority, int workerCount) {
    const int count = std::max(workerCount, 1);
    try {
        DataLock lock = lockData();
        for (int i = 0; i < count; ++i) addWorker(tpriority);
    } catch (...) {
        shutdownWorkers();
        throw;
    }
    waitForThreadCount(count);
}

TBaseThreadPool::~TBaseThreadPool() {
    shutdownWorkers();
    DataLock lock = lockData();
    fLastJobDone = nullptr;
    fJobs.clear();
}

void TBaseThreadPool::addWorker(TThreadPriority tpriority) {
    fThreads.push_back(std::make_unique<TParamThread>(*this, tpriority));
    try {
        fThreads.back()->start();
    } catch (...) {
        fThreads.pop_back();
        throw;
    }
}

void TBaseThreadPool::shutdownWorkers() {
    std::vector<std::unique_ptr<TParamThread>> ending;
    {
        DataLock lock = lockData();
        if (workersShutDown_) return;
        workersShutDown_ = true;
        ending = std::move(fThreads);
        fThreads.clear();
        for (auto& worker : ending) worker->terminated_ = true;
        setThreadEvent();
    }
    // Running jobs finish first; their callbacks may still need the main thread.
    waitForThreadCount(0);
    for (auto& worker : ending) {
        if (worker->thread_.joinable()) worker->thread_.join();
    }
}

void TBaseThreadPool::FreeInternal() {
    fAutoFreeing = true;
    std::unique_ptr<TBaseThreadPool> self = std::move(selfOwner_);
    // `self` destroys the pool on leaving; nothing of it is touched afterwards.
}

void TBaseThreadPool::threadStarted() {
    {
        std::lock_guard lock(threadCountMutex_);
        ++threadCount;
        threadCountChanged_.notify_all();
    }
    mainThreadQueue().wake();
}

void TBaseThreadPool::threadExited() {
    {
        std::lock_guard lock(threadCountMutex_);
        --threadCount;
        threadCountChanged_.notify_all();
    }
    mainThreadQueue().wake();
}

void TBaseThreadPool::waitForThreadCount(int expected) const {
    MainThreadQueue& queue = mainThreadQueue();
    std::unique_lock lock(threadCountMutex_);
    if (!queue.isMainThread()) {
        threadCountChanged_.wait(lock, [&] { return threadCount == expected; });
        return;
    }
    while (threadCount != expected) {
        lock.unlock();
        queue.waitAndDrain(kWakeBackstop);
        lock.lock();
    }
}

// --- TBaseThreadPool: locking ---------------------------------------------------------------

TBaseThreadPool::DataLock TBaseThreadPool::lockData() const {
    DataLock lock(sectionData, std::defer_lock);
    relock(lock);
    return lock;
}

void TBaseThreadPool::relock(DataLock& lock) {
    MainThreadQueue& queue = mainThreadQueue();
    if (!queue.isMainThread()) {
        lock.lock();
        return;
    }
    // The holder may be a worker waiting for this thread to run its callback. A queued call
    // ends the pause at once.
    while (!lock.try_lock()) queue.waitAndDrain(kServeInterval);
}

template <class Predicate>
void TBaseThreadPool::waitData(std::condition_variable_any& condition, DataLock& lock,
                               Predicate predicate) const {
    MainThreadQueue& queue = mainThreadQueue();
    if (!queue.isMainThread()) {
        condition.wait(lock, predicate);
        return;
    }
    // Whoever makes the predicate true also wakes the queue.
    while (!predicate()) {
        lock.unlock();
        queue.waitAndDrain(kWakeBackstop);
        relock(lock);
    }
}

void TBaseThreadPool::setThreadEvent() {
    threadEventSet_ = true;
    threadEvent_.notify_all();
}

void TBaseThreadPool::setWaitingLocked(bool value) {
    if (value || !fWaiting) return;
    fWaiting = false;
    waitEnded_.notify_all();
    mainThreadQueue().wake();
}

// --- TBaseThreadPool: jobs and properties ---------------------------------------------------

TThreadJob& TBaseThreadPool::addJob(std::unique_ptr<TThreadJob> job) {
    if (!job) throw std::invalid_argument("TBaseThreadPool::addJob: no job");
    DataLock lock = lockData();
    fJobs.push_back(std::move(job));
    return *fJobs.back();
}

TBaseThreadPool::TNotifyEvent TBaseThreadPool::OnJobComplete() const {
    DataLock lock = lockData();
    return fOnJobComplete;
}

void TBaseThreadPool::setOnJobComplete(TNotifyEvent event) {
    DataLock lock = lockData();
    fOnJobComplete = std::move(event);
}

TBaseThreadPool::TNotifyEvent TBaseThreadPool::OnTerminated() const {
    DataLock lock = lockData();
    return fOnTerminated;
}

void TBaseThreadPool::setOnTerminated(TNotifyEvent event) {
    DataLock lock = lockData();
    fOnTerminated = std::move(event);
}

bool TBaseThreadPool::Busy() const {
    DataLock lock = lockData();
    return fJobsDone != fJobsTotal;
}

void TBaseThreadPool::setWaiting(bool value) {
    DataLock lock = lockData();
    setWaitingLocked(value);
}

std::exception_ptr TBaseThreadPool::JobError() const {
    DataLock lock = lockData();
    return jobError_;
}

void TBaseThreadPool::freeJob(const TThreadJob* job) {
    const auto found =
        std::find_if(fJobs.begin(), fJobs.end(), [&](const auto& own) { return own.get() == job; });
    if (found == fJobs.end()) return;
    // A freed job has completed or will never run: no other job may wait for it, or point to
    // it, any longer.
    for (auto& other : fJobs) std::erase(other->fRequiredJobs, job);
    if (fLastJobDone == job) fLastJobDone = nullptr;
    fJobs.erase(found);
}

void TBaseThreadPool::forgetWorkers(const std::vector<std::unique_ptr<TParamThread>>& workers) {
    for (auto& job : fJobs) {
        for (auto& worker : workers) {
            if (job->Thread() == worker.get()) job->setThread(nullptr);
        }
    }
}

void TBaseThreadPool::recordError(std::exception_ptr error) {
    if (!jobError_) jobError_ = std::move(error);
}

// --- TBaseThreadPool: hand-out and the worker loop ----------------------------------------

void TBaseThreadPool::GiveJobInternal(TParamThread& t) {
    if (fJobsLeftInQueue < 1) return;
    TThreadJob* chosen = nullptr;
    switch (fJobAssignment.load()) {
        case TJobAssignment::BASIC:
            for (auto& job : fJobs) {
                if (!job->Started()) {
                    chosen = job.get();
                    break;
                }
            }
            break;
        case TJobAssignment::PRIORITY:
            // Strictly greater: on equal priority the earlier job wins.
            for (auto& job : fJobs) {
                if (!job->Started() &&
                    (chosen == nullptr || job->JobPriority() > chosen->JobPriority())) {
                    chosen = job.get();
                }
            }
            break;
        case TJobAssignment::ORDER:
            for (auto& job : fJobs) {
                if (job->Started()) continue;
                const auto& required = job->RequiredJobs();
                if (std::all_of(required.begin(), required.end(),
                                [](const TThreadJob* r) { return r->Completed(); })) {
                    chosen = job.get();
                    break;
                }
            }
            break;
        case TJobAssignment::CUSTOM:
            break;
    }
    if (chosen != nullptr) assignJob(t, *chosen);
}

void TBaseThreadPool::assignJob(TParamThread& t, TThreadJob& job) {
    t.setJob(&job);
    job.SetStarted(true);
    --fJobsLeftInQueue;
}

std::unique_ptr<TParamThread> TBaseThreadPool::workerLoop(TParamThread& worker) {
    threadStarted();
    DataLock lock(sectionData);
    for (;;) {
        // A suspended worker waits here, at its safe point, without the lock.
        threadEvent_.wait(
            lock, [&] { return worker.terminated_ || (threadEventSet_ && fSuspendCount == 0); });
        if (worker.terminated_) break;
        GiveJobInternal(worker);
        TThreadJob* job = worker.Job();
        if (job == nullptr) {
            // Reset under the lock, like the hand-out, so a later set is never lost.
            threadEventSet_ = false;
            continue;
        }
        job->setThread(&worker);
        lock.unlock();
        std::exception_ptr error = runJob(*job);
        job->SetCompleted(true);
        lock.lock();
        if (error) recordError(std::move(error));
        if (auto released = completeJob(worker, *job, lock)) return released;
    }
    lock.unlock();
    threadExited();
    return nullptr;
}

std::exception_ptr TBaseThreadPool::runJob(TThreadJob& job) {
    try {
        if (fSyncJobs) {
            mainThreadQueue().callSync([&job] { job.ProcessJob(); });
        } else {
            job.ProcessJob();
        }
    } catch (...) {
        // The job still counts as completed: the batch must be able to end.
        return std::current_exception();
    }
    return nullptr;
}

void TBaseThreadPool::callEvent(const TNotifyEvent& event) {
    try {
        if (fSyncEvents) {
            mainThreadQueue().callSync(event);
        } else {
            event();
        }
    } catch (...) {
        recordError(std::current_exception());
    }
}

std::unique_ptr<TParamThread> TBaseThreadPool::completeJob(TParamThread& worker, TThreadJob& job,
                                                           DataLock& lock) {
    fLastJobDone = &job;
    ++fJobsDone;
    if (fOnJobComplete) callEvent(fOnJobComplete);
    worker.setJob(nullptr);
    if (fJobFreeingStyle == TJobFreeingStyle::JOB_DONE) freeJob(&job);
    // A completed job may have released jobs that wait for it.
    if (fJobAssignment == TJobAssignment::ORDER) setThreadEvent();
    if (!batchRunning_ || fJobsDone != fJobsTotal || !endBatch()) return nullptr;

    // The pool frees itself. This worker leaves it first so that the destructor neither
    // waits for nor joins the thread it runs on.
    const auto own = std::find_if(fThreads.begin(), fThreads.end(),
                                  [&](const auto& w) { return w.get() == &worker; });
    assert(own != fThreads.end());
    std::unique_ptr<TParamThread> self = std::move(*own);
    fThreads.erase(own);
    self->thread_.detach();
    threadExited();
    lock.unlock();  // destroying a locked mutex is undefined
    FreeInternal();
    return self;
}

bool TBaseThreadPool::endBatch() {
    batchRunning_ = false;
    if (fTerminated && fOnTerminated) callEvent(fOnTerminated);
    if (selfOwner_) {
        setWaitingLocked(false);
        return true;
    }
    ClearJobsInternal();
    setWaitingLocked(false);
    return false;
}

void TBaseThreadPool::ClearJobsInternal() {
    if (fJobFreeingStyle == TJobFreeingStyle::ALL_DONE) {
        fLastJobDone = nullptr;
        fJobs.clear();
    }
    const auto left = static_cast<std::int32_t>(fJobs.size());
    fJobsLeftInQueue = left;
    fJobsTotal = left;
    fJobsDone = 0;
}

// --- TBaseThreadPool: batches ---------------------------------------------------------------

void TBaseThreadPool::checkStartable(bool selfFreeing) const {
    if (fSuspendCount != 0) throw ThreadPoolError(kPoolSuspendedMessage);
    if (batchRunning_) throw std::logic_error("ExecuteJobs: the previous batch still runs");
    if (fFreeWhenDone && !selfFreeing) {
        throw std::logic_error(
            "ExecuteJobs: a pool that frees itself starts by ExecuteSelfFreeing");
    }
}

bool TBaseThreadPool::startBatchLocked() {
    // Only jobs not yet started form the batch; a kept batch that was not reset would
    // otherwise wait for jobs that never run again.
    const auto runnable = static_cast<std::int32_t>(
        std::count_if(fJobs.begin(), fJobs.end(), [](const auto& job) { return !job->Started(); }));
    fTerminated = false;
    fJobsTotal = runnable;
    fJobsLeftInQueue = runnable;
    fJobsDone = 0;
    jobError_ = nullptr;
    if (runnable == 0) return false;
    batchRunning_ = true;
    setThreadEvent();
    return true;
}

void TBaseThreadPool::executeJobsInternal(bool WaitFor) {
    DataLock lock = lockData();
    checkStartable(false);
    if (WaitFor) fWaiting = true;
    if (!startBatchLocked()) {
        fWaiting = false;
        return;
    }
    if (!WaitFor) return;
    waitData(waitEnded_, lock, [&] { return !fWaiting; });
    if (jobError_) std::rethrow_exception(jobError_);
}

void TBaseThreadPool::executeSelfFreeingInternal(std::unique_ptr<TBaseThreadPool> self) {
    DataLock lock = lockData();
    checkStartable(true);
    fFreeWhenDone = true;
    // An empty batch would never be completed by anyone: `self` frees the pool on return,
    // after the lock.
    if (!startBatchLocked()) return;
    selfOwner_ = std::move(self);
    // From here on a worker may free the pool as soon as the lock is released.
}

void TBaseThreadPool::resetJobsInternal() {
    DataLock lock = lockData();
    // Not Busy: after a kept (NEVER) batch Busy stays true although nothing runs.
    if (batchRunning_) throw ThreadPoolError(kPoolBusyMessage);
    for (auto& job : fJobs) {
        job->SetCompleted(false);
        job->SetStarted(false);
        job->fEndTime = 0;
        job->fStartTime = 0;
    }
}

void TBaseThreadPool::Terminate(bool FreeUnassignedJobs) {
    {
        DataLock lock = lockData();
        if (fTerminated) return;
        threadEventSet_ = false;
        fTerminated = true;
        if (FreeUnassignedJobs) {
            for (std::size_t i = fJobs.size(); i-- > 0;) {
                if (!fJobs[i]->Started()) freeJob(fJobs[i].get());
            }
        }
        fJobsTotal = fJobsTotal - fJobsLeftInQueue;
        fJobsLeftInQueue = 0;
        // With nothing left running no worker would ever end this batch: end it here.
        if (!batchRunning_ || fJobsDone != fJobsTotal || !endBatch()) return;
    }
    FreeInternal();
}

// --- TBaseThreadPool: workers ---------------------------------------------------------------

int TBaseThreadPool::GetThreads() const {
    return threadCount;
}

void TBaseThreadPool::SetThreads(int tCount) {
    DataLock lock = lockData();
    if (tCount < 1 || tCount == static_cast<int>(fThreads.size())) return;
    if (tCount < threadCount) {
        std::vector<std::unique_ptr<TParamThread>> ending = std::move(fThreads);
        fThreads.clear();
        for (auto& worker : ending) worker->terminated_ = true;
        setThreadEvent();
        lock.unlock();
        waitForThreadCount(0);
        for (auto& worker : ending) worker->thread_.join();
        relock(lock);
        forgetWorkers(ending);
        threadEventSet_ = false;
    }
    while (static_cast<int>(fThreads.size()) < tCount) addWorker(TThreadPriority::tpNormal);
    const auto expected = static_cast<int>(fThreads.size());
    // Jobs of a running batch may still wait for a worker: the new ones must look.
    if (fJobsLeftInQueue > 0) setThreadEvent();
    lock.unlock();
    waitForThreadCount(expected);
}

void TBaseThreadPool::Suspend() {
    DataLock lock = lockData();
    ++fSuspendCount;
}

void TBaseThreadPool::Resume() {
    DataLock lock = lockData();
    if (fSuspendCount == 0) return;
    --fSuspendCount;
    threadEvent_.notify_all();
}

// --- TStaticThreadPool ----------------------------------------------------------------------

TStaticThreadPool::TStaticThreadPool(TThreadPriority tpriority, int workerCount)
    : TBaseThreadPool(tpriority, workerCount) {}

TStaticThreadPool::~TStaticThreadPool() {
    shutdownWorkers();
}

void TStaticThreadPool::ExecuteJobs(bool WaitFor) {
    executeJobsInternal(WaitFor);
}

void TStaticThreadPool::ResetJobs() {
    resetJobsInternal();
}

void TStaticThreadPool::ExecuteSelfFreeing(std::unique_ptr<TStaticThreadPool> pool) {
    if (!pool) return;
    TStaticThreadPool& target = *pool;
    target.executeSelfFreeingInternal(std::move(pool));
}

}  // namespace orvanta::threadpool
