/*
 * Decides how long frame images stay in memory. Jobs end their use of a frame through
 * CheckFreeImg, which keeps or frees its images by buffering mode, the session's lowMemory flag
 * and the caller's wish; during analysis AnalysisBuffer sits in front of it and keeps only the
 * best frames. Once lowMemory is set, frames released later are no longer buffered, and
 * SolvePotentialMemoryShortage sweeps out those already held, unforced at most once until
 * memoryClearedThisRun is reset. A frame's in_use mark protects its cut-out from that sweep and
 * from eviction.
 */
#include "analysis/memory_policy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>

#include "analysis/frame_cache.h"
#include "base/log.h"
#include "base/memory.h"

namespace orvanta::analysis {
namespace {

constexpr double kBytesPerMB = 1048576.0;
constexpr double kLowMemoryMB = 300.0;
// The smallest reference an automatic reference size chooses.
constexpr std::int32_t kSmallestAutoReference = 100;

bool validFrame(const session::TFrames& frames, std::int32_t i) {
    return i >= 0 && i < static_cast<std::int32_t>(frames.items.size());
}

// Buffered frames are checked against free memory at most this often: within it two jobs
// buffer well under 100 MB, a third of the reserve kept free.
constexpr std::int64_t kMemoryCheckIntervalNs = 50'000'000;

// Whether buffering should stop for lack of memory: read at most once per interval, by the
// one job that claims the reading.
bool memoryRunsShort(session::TProcessingSession& session) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    // Relaxed order is enough, since the time stamp guards no other data.
    std::int64_t last = session.memoryCheckedAt.load(std::memory_order_relaxed);
    // With a last check at 1000 ms, a call at 1030 ms returns false without reading memory, and
    // one at 1060 ms goes on. The marker for "never checked" is not a time, so it is tested before
    // the subtraction.
    if (last != session::TProcessingSession::kMemoryNeverChecked &&
        now - last < kMemoryCheckIntervalNs) {
        return false;
    }
    // Of several jobs that saw the same old time only one can replace it; the others return false,
    // which means "not checked", not "enough memory".
    if (!session.memoryCheckedAt.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
        return false;
    }
    return almostOutOfMemory(kLowMemoryMB);
}

}  // namespace

// The requirement is in MB and the reading in bytes. Exactly the required amount still counts as
// enough.
bool almostOutOfMemory(double requiredFreeMB) {
    return requiredFreeMB > static_cast<double>(memoryUsage().available) / kBytesPerMB;
}

// Ends the caller's use of the frame. In plain buffering without a shortage, byPolicy keeps all
// its images and only clears in_use; forceFree drops the cut-out, and forceFreeAll the other
// images too.
void CheckFreeImg(Pipeline& pipeline, std::int32_t iFrameNumber, FrameRelease release) {
    session::TProcessingSession& session = pipeline.session;
    const std::int32_t mode = session.bufferingMode;
    // Tested before the frame number, so even a call with an invalid number can notice a shortage.
    // The flag is only ever set here, never cleared.
    if (mode == session::kBuffering && !session.lowMemory && memoryRunsShort(session)) {
        session.lowMemory = true;
    }
    if (!validFrame(session.frames, iFrameNumber)) return;
    session::TFrameInformation& frame =
        session.frames.items[static_cast<std::size_t>(iFrameNumber)];
    const bool freeAll = release == FrameRelease::forceFreeAll;
    if (mode == session::kNoBuffering || mode == session::kVeryLowMemory || session.lowMemory ||
        release != FrameRelease::byPolicy) {
        releaseCutOut(frame);
        if (freeAll || mode == session::kVeryLowMemory)
            releaseOtherImages(session, frame, iFrameNumber);
    }
    // Cleared last, so that the memory sweep leaves the cut-out alone while it is being released
    // above.
    frame.in_use = 0;
}

std::int32_t analysisBufferLimit(const session::TProcessingSession& session,
                                 const session::TSessionSettings& settings) {
    const std::int32_t reference =
        settings.AutoReferenceSize ? kSmallestAutoReference : settings.refCount;
    // maxRank is an index, hence the + 1. With maxRank 199 and a reference of 100 frames, first is
    // 200 and the limit 250; the quarter is cut to a whole number.
    const std::int32_t first = std::max(session.maxRank + 1, reference);
    return first + first / 4;
}

// Keeps the limit_ best frames seen so far. With a limit of 2 and qualities 5 and 8 held, a 6
// evicts the 5, and a following 4 is freed at once, as is one equal to the worst held. A quality
// of 0 or less is not kept.
void AnalysisBuffer::release(Pipeline& pipeline, std::int32_t iFrameNumber) {
    session::TProcessingSession& session = pipeline.session;
    if (session.bufferingMode != session::kBuffering || session.lowMemory || limit_ <= 0 ||
        !validFrame(session.frames, iFrameNumber)) {
        CheckFreeImg(pipeline, iFrameNumber);
        return;
    }
    const double quality = session.frames.items[static_cast<std::size_t>(iFrameNumber)].quality;
    // Worst on top: greater compares as "less" for the heap.
    const auto worstOnTop = std::greater<std::pair<double, std::int32_t>>();
    bool keep = false;
    std::int32_t dropped = -1;
    {
        const std::lock_guard guard(mutex_);
        if (quality > 0.0 && static_cast<std::int32_t>(kept_.size()) < limit_) {
            // If this test fails for a positive quality, the heap holds at least limit_ entries,
            // and limit_ is above 0 here, so front() below has an element to read.
            keep = true;
        } else if (quality > 0.0 && quality > kept_.front().first) {
            keep = true;
            // pop_heap moves the worst entry to the back, where its frame number is read before it
            // is removed.
            std::pop_heap(kept_.begin(), kept_.end(), worstOnTop);
            dropped = kept_.back().second;
            kept_.pop_back();
        }
        if (keep) {
            kept_.emplace_back(quality, iFrameNumber);
            std::push_heap(kept_.begin(), kept_.end(), worstOnTop);
        }
    }
    CheckFreeImg(pipeline, iFrameNumber, keep ? FrameRelease::byPolicy : FrameRelease::forceFree);
    if (dropped >= 0) {
        // mutex_ is already released, so the two locks are not held together. A frame that is in
        // use again keeps its cut-out.
        const std::lock_guard guard(session.frameLock(dropped));
        session::TFrameInformation& frame = session.frames.items[static_cast<std::size_t>(dropped)];
        if (frame.in_use == 0) releaseCutOut(frame);
    }
}

void SolvePotentialMemoryShortage(Pipeline& pipeline, const MemoryClearing& clearing) {
    session::TProcessingSession& session = pipeline.session;
    // Without force it runs only after a shortage was noted and only if this run has not been
    // swept yet.
    if (!clearing.force && !(session.lowMemory && !session.memoryClearedThisRun)) return;
    LogMessage("Clearing memory...", true);
    std::int32_t freed = 0;
    std::int32_t freedAll = 0;
    std::int32_t contrastFreed = 0;
    const std::int32_t count = session.frames.count;
    for (std::int32_t i = 0; i < count && validFrame(session.frames, i); ++i) {
        std::lock_guard guard(session.frameLock(i));
        session::TFrameInformation& frame = session.frames.items[static_cast<std::size_t>(i)];
        if (i != clearing.except_frame && frame.imgAvailableWidth > 0 && frame.in_use == 0) {
            // Marks the frame as taken while its images are released; the mark is cleared once
            // they are gone.
            frame.in_use = 1;
            releaseCutOut(frame);
            image::initImgWord(frame.binnedImg);
            if (session.bufferingMode == session::kVeryLowMemory) {
                releaseOtherImages(session, frame, i);
                ++freedAll;
            }
            frame.in_use = 0;
            ++freed;
        } else if (clearing.force_contrast) {
            releaseOtherImages(session, frame, i);
            ++contrastFreed;
        }
    }
    // The figures are cut-outs freed, how many of those frames lost their other images too, frames
    // freed through force_contrast alone, and all frames.
    LogMessage("Hopefully enough memory is cleared... " + std::to_string(freed) + "/" +
                   std::to_string(freedAll) + "/" + std::to_string(contrastFreed) + "/" +
                   std::to_string(count),
               true);
    // Also set after a forced sweep, so a later unforced call does nothing while the flag stands.
    session.memoryClearedThisRun = true;
}

void ReleaseBufferedFramesWhenShort(Pipeline& pipeline, double reserveMB, const char* reason) {
    session::TProcessingSession& session = pipeline.session;
    if (session.bufferingMode != session::kBuffering || session.memoryClearedThisRun ||
        !almostOutOfMemory(reserveMB)) {
        return;
    }
    if (reason != nullptr) LogMessage(reason);
    // Must be set before the call, which otherwise returns at once; it also stops further
    // buffering.
    session.lowMemory = true;
    SolvePotentialMemoryShortage(pipeline);
}

void bufferingCheck(Pipeline& pipeline) {
    session::TProcessingSession& session = pipeline.session;
    if (session.bufferingMode == session::kNoBuffering) return;
    const MemoryFigures memory = memoryUsage();
    // The first factor is a double, so the product cannot overflow 32 bits. For 1000 frames of
    // 1000 × 1000 pixels it is 2.4e9 bytes, about 2289 MB; with 500 MB in use, extraMB is 2289 -
    // 500 - 100 = 1689, and buffering stays on only if 1989 MB are available.
    const double needed = static_cast<double>(session.outputWidth) * session.outputHeight * 2.4 *
                          session.frames.count;
    const double extraMB = std::nearbyint(
        std::max(0.0, (needed - static_cast<double>(memory.used)) / kBytesPerMB - 100.0));
    if (almostOutOfMemory(extraMB + kLowMemoryMB)) {
        // Buffering is only switched off here; a later call with more free memory returns early
        // and does not switch it on again.
        session.bufferingMode = session::kNoBuffering;
        pipeline.host.setMemoryNote("Buffering is not available", true);
    } else {
        pipeline.host.setMemoryNote("", false);
    }
}

MemoryLabels memoryLabels() {
    const MemoryFigures memory = memoryUsage();
    const double used = static_cast<double>(memory.used);
    const double available = static_cast<double>(memory.available);
    char usage[64];
    // The share is of used plus available memory: 500 MB used and 1500 MB available give 25.0 %.
    // If both read 0, the label shows 0.0 instead of dividing by zero.
    std::snprintf(usage, sizeof usage, "Mem. usage %.1f %%",
                  used + available > 0 ? used * 100.0 / (available + used) : 0.0);
    char figures[96];
    std::snprintf(figures, sizeof figures, "(used %.0f available %.0f MB )", used / kBytesPerMB,
                  available / kBytesPerMB);
    return {usage, figures};
}

void showMemoryUsage(session::Host& host) {
    const MemoryLabels labels = memoryLabels();
    host.setMemoryUsage(labels.usage, labels.figures);
}

}  // namespace orvanta::analysis
