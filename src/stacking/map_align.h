#pragma once

#include <cstdint>

#include "analysis/pipeline.h"

namespace orvanta::stacking {

/// Aligns every point in every frame it will stack (its best `maxRank` + 1 frames) against
/// the reference, in parallel over frames; keeps per-point counters and offset sums and logs
/// the points with failures. Shows the alignment stage's time; false when cancelled.
[[nodiscard]] bool AlignAllAPs(analysis::Pipeline& pipeline, bool refine, std::int32_t searchArea,
                               std::int32_t jobs);

/// The alignment half of the multi-point stage: every point's alignment records made
/// afresh, `AlignAllAPs`, then each point's mean offset and the spreads of its offsets, and
/// the session's mean over the points. False when cancelled.
[[nodiscard]] bool AlignPoints(analysis::Pipeline& pipeline);

/// Whether the fine stage is used: "HQ Refine" on a grey or RGB recording, never on raw
/// Bayer data.
[[nodiscard]] bool refineAlignment(const session::TSessionSettings& settings,
                                   std::int32_t colorType);

}  // namespace orvanta::stacking
