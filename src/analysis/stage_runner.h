#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "analysis/pipeline.h"
#include "session/work_queues.h"

namespace orvanta::analysis {

/// How a parallel stage is polled and ended.
struct StageOptions {
    /// How often the calling thread shows the progress and pumps the host's events.
    std::chrono::milliseconds poll{20};
    /// Runs on the calling thread at every poll, when given.
    std::function<void()> onPoll{};
    /// The workers stop at their next item once the run is cancelled. Off for a stage that
    /// must finish what it started (the recombination's masks).
    bool stopOnCancel = true;
};

/// Runs one parallel stage: `jobs` workers, each running the body `makeWorker` made for it,
/// on a pool of their own (one worker per processor, self-freeing), polled on the calling
/// (main) thread, which shows the session's progress counter on the current-file bar (up to
/// `progressMaximum`) and lets the host pump its events. Returns false when the run was
/// cancelled. A worker that throws ends the stage: the others stop at their next item and
/// the error is thrown here once all have finished, so that nothing a worker touches is
/// changed under it.
[[nodiscard]] bool runStage(Pipeline& pipeline, std::int32_t jobs, std::int32_t progressMaximum,
                            const std::function<std::function<void()>()>& makeWorker,
                            const StageOptions& options = {});

/// The usual stage: the workers take items from one of the session's work queues until it
/// is empty (or the run is cancelled) and hand each to their work function, a callable taking
/// `const Item&` that `makeWork` makes for each worker on its own thread; what a worker keeps
/// between its items (scratch images) lives in it. `makeWork` is called by every worker at
/// once, so it only builds from what it captured.
template <typename Item, typename MakeWork>
[[nodiscard]] bool runQueueStage(Pipeline& pipeline, std::int32_t jobs,
                                 std::int32_t progressMaximum,
                                 session::TThreadWorkQueue<Item>& queue, const MakeWork& makeWork,
                                 const StageOptions& options = {}) {
    std::atomic<bool>& processing = pipeline.session.processing;
    const bool stopOnCancel = options.stopOnCancel;
    const auto worker = [&queue, &processing, stopOnCancel, &makeWork] {
        auto work = makeWork();
        while (!stopOnCancel || processing) {
            const std::optional<Item> item = queue.take();
            if (!item) break;
            work(*item);
        }
    };
    return runStage(
        pipeline, jobs, progressMaximum, [&worker] { return std::function<void()>(worker); },
        options);
}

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
