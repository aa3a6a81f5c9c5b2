#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "analysis/pipeline.h"
#include "threadpool/thread_job.h"

namespace orvanta::analysis {

/// Runs one parallel stage: `jobs` jobs made by `makeJob` on a pool of their own (one worker
/// per processor, self-freeing), polled on the calling (main) thread every `poll`, which
/// shows the session's progress counter on the current-file bar (up to `progressMaximum`)
/// and lets the host pump its events. Returns false when the run was cancelled.
///
/// Each job is a worker loop over a work queue of the session and tests `processing` after
/// every item. On cancel the runner still waits until the jobs have finished their current
/// item, so that nothing a job touches is changed under it. `onPoll`, when given, runs on
/// the calling thread at every poll.
[[nodiscard]] bool runStage(Pipeline& pipeline, std::int32_t jobs, std::int32_t progressMaximum,
                            const std::function<std::unique_ptr<threadpool::TThreadJob>()>& makeJob,
                            std::chrono::milliseconds poll = std::chrono::milliseconds(20),
                            const std::function<void()>& onPoll = {});

/// Fills the session's frame queue with every selected frame, in frame order.
void fillSelectedFrameQueue(session::TProcessingSession& session);

/// "12.3 sec.": a stage's time as its label shows it.
[[nodiscard]] std::string stageTimeLabel(double seconds);

/// The end of a cancelled stage: "N/A" for its time, its row marked failed.
void reportStageCancelled(session::Host& host, session::Stage stage);

/// The end of a stage that ran to completion: its time label from `start`, and the log
/// lines `doneLine` (with memory) and "  total  " + seconds + " seconds".
void reportStageDone(session::Host& host, session::Stage stage,
                     std::chrono::steady_clock::time_point start, const std::string& doneLine);

}  // namespace orvanta::analysis
