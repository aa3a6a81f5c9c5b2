#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace orvanta::threadpool {

class TBaseThreadPool;
class TParamThread;

/// One job of a pool's batch. A stage derives from it, adds its own public fields and
/// overrides `ProcessJob`. Jobs are made on a pool with `TBaseThreadPool::createJob`, which
/// owns them, or standalone (then nothing runs them unless they are handed to a pool).
class TThreadJob {
public:
    TThreadJob() = default;
    virtual ~TThreadJob() = default;
    TThreadJob(const TThreadJob&) = delete;
    TThreadJob& operator=(const TThreadJob&) = delete;

    /// The work. Runs on a worker thread (on the main thread when the pool's `SyncJobs` is set).
    virtual void ProcessJob() = 0;

    [[nodiscard]] bool Completed() const noexcept { return fCompleted; }
    /// Setting true also stores the current tick as the end time.
    virtual void SetCompleted(bool value);
    [[nodiscard]] bool Started() const noexcept { return fStarted; }
    /// Setting true also stores the current tick as the start time.
    virtual void SetStarted(bool value);

    /// Ticks (milliseconds, see currentTick) when the job was handed out and completed; 0 when
    /// reset.
    [[nodiscard]] std::int32_t StartTime() const noexcept { return fStartTime; }
    [[nodiscard]] std::int32_t EndTime() const noexcept { return fEndTime; }
    /// End time minus start time, milliseconds.
    [[nodiscard]] std::int32_t TimeSpent() const { return GetTimeSpent(); }
    [[nodiscard]] virtual std::int32_t GetTimeSpent() const;

    /// PRIORITY hand-out: larger runs first. Default 0.
    [[nodiscard]] std::int32_t JobPriority() const noexcept { return fJobPriority; }
    void setJobPriority(std::int32_t value) noexcept { fJobPriority = value; }

    /// Jobs that must have completed before this one starts under ORDER hand-out. The pointers
    /// are not owned; a pool removes a job it frees from the lists of its other jobs. Change
    /// the list only while the pool is idle.
    [[nodiscard]] std::vector<TThreadJob*>& RequiredJobs() noexcept { return fRequiredJobs; }
    [[nodiscard]] const std::vector<TThreadJob*>& RequiredJobs() const noexcept {
        return fRequiredJobs;
    }

    /// The worker that runs or ran the job; null before its first hand-out.
    [[nodiscard]] TParamThread* Thread() const noexcept { return fThread; }
    void setThread(TParamThread* value) noexcept { fThread = value; }

private:
    friend class TBaseThreadPool;

    // Written by the worker outside the pool's lock and read by other threads, hence atomic.
    std::atomic<bool> fCompleted{false};
    std::atomic<std::int32_t> fEndTime{0};
    std::int32_t fJobPriority = 0;
    std::vector<TThreadJob*> fRequiredJobs;
    std::atomic<std::int32_t> fStartTime{0};
    std::atomic<bool> fStarted{false};
    std::atomic<TParamThread*> fThread{nullptr};
};

}  // namespace orvanta::threadpool
