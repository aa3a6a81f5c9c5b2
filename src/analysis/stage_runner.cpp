#include "analysis/stage_runner.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "threadpool/thread_pool.h"

namespace orvanta::analysis {

namespace {

// The first error a job of a stage ended with, kept for the main thread.
class JobFailure {
public:
    void record(std::exception_ptr error) {
        std::lock_guard guard(lock_);
        if (!error_) error_ = std::move(error);
    }
    // Rethrows it, saying what it means where the library's text does not.
    void rethrow() {
        std::lock_guard guard(lock_);
        if (!error_) return;
        try {
            std::rethrow_exception(error_);
        } catch (const std::bad_alloc&) {
            throw std::runtime_error("out of memory");
        }
    }

private:
    std::mutex lock_;
    std::exception_ptr error_;
};

// One worker of a stage, whose failure ends the stage: the other workers stop at their next
// item (some may be waiting for work the failed one held) and the run ends with the error,
// instead of going on without that worker's items.
class GuardedJob : public threadpool::TThreadJob {
public:
    GuardedJob(std::function<void()> body, JobFailure& failure, std::atomic<bool>& processing)
        : body_(std::move(body)), failure_(failure), processing_(processing) {}

    void ProcessJob() override {
        try {
            body_();
        } catch (...) {
            failure_.record(std::current_exception());
            processing_ = false;
        }
    }

private:
    std::function<void()> body_;
    JobFailure& failure_;
    std::atomic<bool>& processing_;
};

}  // namespace

bool runStage(Pipeline& pipeline, std::int32_t jobs, std::int32_t progressMaximum,
              const std::function<std::function<void()>()>& makeWorker,
              const StageOptions& options) {
    session::TProcessingSession& session = pipeline.session;
    session.progressCounter = 0;
    session.stageDone = false;

    std::unique_ptr<threadpool::TStaticThreadPool> pool;
    try {
        pool =
            std::make_unique<threadpool::TStaticThreadPool>(threadpool::TThreadPriority::tpLower);
    } catch (const std::system_error& error) {
        throw std::runtime_error("the worker threads cannot be started (" + error.code().message() +
                                 "): too little memory, or too many threads");
    }
    JobFailure failure;
    for (std::int32_t i = 0; i < std::max(jobs, 1); ++i) {
        pool->addJob(std::make_unique<GuardedJob>(makeWorker(), failure, session.processing));
    }
    threadpool::TStaticThreadPool* running = pool.get();
    // Runs on the main thread (the host's event pump drains the call queue); the last
    // completion marks the stage finished. The pool frees itself after this call.
    running->setOnJobComplete([&session, running] {
        if (running->JobsDone() == running->JobsTotal()) session.stageDone = true;
    });
    threadpool::TStaticThreadPool::ExecuteSelfFreeing(std::move(pool));

    std::int32_t shown = -1;
    while (!session.stageDone) {
        std::this_thread::sleep_for(options.poll);
        const std::int32_t counter = session.progressCounter;
        if (counter != shown && session.processing) {
            shown = counter;
            pipeline.host.setProgress(session::ProgressBar::currentFile, counter, progressMaximum);
        }
        if (options.onPoll) options.onPoll();
        pipeline.host.pumpEvents();
    }
    failure.rethrow();
    return session.processing;
}

void fillSelectedFrameQueue(session::TProcessingSession& session) {
    const session::TFrames& frames = session.frames;
    std::vector<session::TWorkFrame> queue;
    for (std::int32_t i = 0; i < frames.count; ++i) {
        if (static_cast<std::size_t>(i) < frames.selectedFrames.size() &&
            frames.selectedFrames[static_cast<std::size_t>(i)] != 0) {
            queue.push_back({i});
        }
    }
    session.frameQueue.fill(std::move(queue));
}

std::string stageTimeLabel(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f sec.", seconds);
    return text;
}

void reportStageCancelled(session::Host& host, session::Stage stage) {
    host.setStageTime(stage, "N/A");
    host.setStageState(stage, session::StageState::failed);
}

void reportStageDone(session::Host& host, session::Stage stage,
                     std::chrono::steady_clock::time_point start, const std::string& doneLine) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    host.setStageTime(stage, stageTimeLabel(seconds));
    LogMessage(doneLine, true);
    char total[64];
    std::snprintf(total, sizeof total, "  total  %.1f seconds", seconds);
    LogMessage(total);
}

}  // namespace orvanta::analysis
