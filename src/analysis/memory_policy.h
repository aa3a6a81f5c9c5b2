#pragma once

#include <cstdint>
#include <string>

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
