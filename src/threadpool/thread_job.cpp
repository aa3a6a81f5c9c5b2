/*
 * Timestamps a job's state changes and derives its duration.
 */
#include "threadpool/thread_job.h"

#include "threadpool/ticks.h"

namespace orvanta::threadpool {

void TThreadJob::SetCompleted(bool value) {
    // Tick before flag: a reader that sees completion also sees this end time.
    if (value) fEndTime = currentTick();
    fCompleted = value;
}

void TThreadJob::SetStarted(bool value) {
    if (value) fStartTime = currentTick();
    fStarted = value;
}

std::int32_t TThreadJob::GetTimeSpent() const {
    return tickSpan(fStartTime, fEndTime);
}

}  // namespace orvanta::threadpool
