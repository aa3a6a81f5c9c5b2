#pragma once

#include <cstdint>

#include "analysis/pipeline.h"

namespace orvanta::analysis {

/// What a `GrabImg` call does besides reading, calibrating and cutting out the frame.
struct GrabOptions {
    bool preview = false;      // measure the centre even when measured before in this run
    bool FindSurface = false;  // a step of surface tracking: no cut-out is made
    bool debayerSafe = false;  // even centre coordinates, so a Bayer pattern keeps its phase
    bool debug = false;        // stop after the cut-out: no sums, no quality
    std::int32_t surfaceMaxSearchArea = 10;  // search radius factor of a tracking step
    bool for_stacking = false;               // never blurred
    bool check_quality = false;              // measure the quality and build the edge profiles
};

/// Turns one frame of the open recording into the pipeline's working image: reads it,
/// calibrates and repairs it, derotates and blurs it as set, measures the target's centre
/// (background `threshold`) and cuts the output window around it into the frame record's
/// `img`. True when a cut-out was made; for a tracking step, whether the anchor was found.
bool GrabImg(Pipeline& pipeline, std::int32_t threshold, std::int32_t iFrameNumber,
             const GrabOptions& options);

/// The buffering and analysis stage: every selected frame grabbed with its quality, in
/// parallel. Sets the stage's time label and log lines; false when cancelled.
[[nodiscard]] bool BufferAndAnalyze(Pipeline& pipeline);

}  // namespace orvanta::analysis
