#pragma once

#include <cstdint>

#include "analysis/pipeline.h"
#include "image/image_types.h"

namespace orvanta::stacking {

/// Colour stacks get a luminance plane: `pixels` = `R` + 2 × `G`, sums and weights alike.
void LuminanceFromRG(session::TImageStack& stack);

/// How the maps are made for one output.
struct SharpnessOptions {
    std::int32_t scale = 1;  // output scale factor s of the stacks (1, 2 or 3)
    bool resampled = false;  // drizzle or resampling: maps at working-frame size
    const image::TKernel1D* smoothing = nullptr;  // one-sided Gaussian (σ 10, or 16 smooth)
};

/// The local sharpness of point `ap`'s stack: the absolute difference between the stack and
/// a sharpened copy, smoothed by the one-sided Gaussian, one cell per working-frame pixel
/// in the top-left of its `sharpnessMap`. A point with an empty stack gets no map and a log
/// line.
void BuildSharpnessMap(session::TProcessingSession& session, std::int32_t ap,
                       const SharpnessOptions& options);

/// Every point's luminance plane (colour stacks) and, with more than one point, its map;
/// in parallel over points. Shows the "MAP Analysis" stage; false when cancelled.
[[nodiscard]] bool BuildSharpnessMaps(analysis::Pipeline& pipeline, std::int32_t jobs,
                                      const SharpnessOptions& options);

}  // namespace orvanta::stacking
