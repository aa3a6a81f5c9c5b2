#pragma once

#include <cstdint>

#include "analysis/pipeline.h"

namespace orvanta::analysis {

/// Turns one frame of the open recording into the pipeline's working image: reads it,
/// calibrates and repairs it, derotates and blurs it as set, measures the target's centre
/// and cuts the output window around it into the frame record's `img` (with its quality
/// when `check_quality`). True when a cut-out was made.
bool GrabImg(Pipeline& pipeline, std::int32_t threshold, std::int32_t iFrameNumber, bool preview,
             bool FindSurface, bool debayerSafe, bool debug, std::int32_t surfaceMaxSearchArea,
             bool for_stacking, bool check_quality);

/// The buffering and analysis stage: every selected frame grabbed with its quality, in
/// parallel. Sets the stage's time label and log lines; false when cancelled.
bool BufferAndAnalyze(Pipeline& pipeline, std::int32_t iFile);

}  // namespace orvanta::analysis
