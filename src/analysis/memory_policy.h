#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "analysis/pipeline.h"

namespace orvanta::analysis {

// The buffering policy: how much of every frame stays in memory between stages, decided from
// the `buffering` mode and the memory the system has left. The frames' images themselves
// are kept and released by the frame cache (frame_cache.h).

/// Whether fewer than `requiredFreeMB` megabytes are available.
[[nodiscard]] bool almostOutOfMemory(double requiredFreeMB);

/// How a stage that is done with a frame gives back its images.
enum class FrameRelease {
    byPolicy,      // the cut-out is kept or freed as the buffering mode and memory say
    forceFree,     // the cut-out is freed
    forceFreeAll,  // the cut-out and every other image of the frame are freed
};

/// A stage is done with the frame: by the buffering policy its cut-out is kept or freed
/// (in the very-low-memory mode, or with `FrameRelease::forceFreeAll`, its other images too).
void CheckFreeImg(Pipeline& pipeline, std::int32_t iFrameNumber,
                  FrameRelease release = FrameRelease::byPolicy);

/// How many cut-outs the analysis keeps with buffering on: the largest stack's frames or
/// the reference's (whichever is more; the smallest automatic reference when it is
/// automatic), and a quarter more for the points' own frame orders.
[[nodiscard]] std::int32_t analysisBufferLimit(const session::TProcessingSession& session,
                                               const session::TSessionSettings& settings);

/// During the analysis with buffering on: keeps the cut-outs of the best `limit` frames
/// graded so far and frees the others', so that memory holds about the frames the later
/// stages read first rather than every frame. A later stage cuts a frame out again when it
/// needs one that was freed, so the results do not change. Thread-safe; one per analysis.
class AnalysisBuffer {
public:
    explicit AnalysisBuffer(std::int32_t limit) : limit_(limit) {}

    /// A job is done with the frame it graded: its cut-out is kept (a worse frame's may go
    /// instead) or freed, as `CheckFreeImg` does otherwise.
    void release(Pipeline& pipeline, std::int32_t iFrameNumber);

private:
    std::mutex mutex_;
    std::int32_t limit_;
    // The frames whose cut-outs are kept, a heap with the worst quality on top.
    std::vector<std::pair<double, std::int32_t>> kept_;
};

/// What the emergency clearing frees.
struct MemoryClearing {
    bool force = false;              // run even when memory did not run short in this run
    std::int32_t except_frame = -1;  // a frame in use by the caller, kept
    bool force_contrast = false;     // also free the other images of frames in use
};

/// The emergency clearing before memory-hungry stages: frees the cut-outs of frames not in
/// use. Runs with `force`, or once per run when memory has run short.
void SolvePotentialMemoryShortage(Pipeline& pipeline, const MemoryClearing& clearing = {});

/// With buffering on, when less than `reserveMB` megabytes would remain free: buffering is
/// suspended for the recording and the buffered cut-outs are given up (once per run), after
/// the log line `reason` when one is given.
void ReleaseBufferedFramesWhenShort(Pipeline& pipeline, double reserveMB,
                                    const char* reason = nullptr);

/// The check at the start of each recording: when the cut-outs of all frames would not fit,
/// buffering is off for the rest of the run ("Buffering is not available" on the host).
void bufferingCheck(Pipeline& pipeline);

/// The main window's memory labels: "Mem. usage 12.3 %" and "(used N available M MB )".
struct MemoryLabels {
    std::string usage;
    std::string figures;
};
[[nodiscard]] MemoryLabels memoryLabels();
/// Shows the memory labels through the host.
void showMemoryUsage(session::Host& host);

}  // namespace orvanta::analysis
