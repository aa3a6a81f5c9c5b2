#pragma once

#include <cstdint>

#include "session/frames.h"

namespace orvanta::session {

// The frame view's slider walks the frames either in recording order or, once the quality
// is known, best first. Everything that follows "the frames as displayed" (the view, the
// export) converts slider positions through these two.

/// Whether the displayed order is the quality order: the view asks for it (`sorted`), the
/// quality has been estimated and the frames have been ranked.
[[nodiscard]] inline bool AreFramesQualitySorted(const TFrames& frames, bool sorted) {
    return sorted && frames.qualityEstimated && !frames.sortedOrder.empty();
}

/// The recording's frame number shown at displayed position `displayed`. A position past
/// the ranking (a table resized since) stays as it is.
[[nodiscard]] inline std::int32_t ConvertDisplayedFrameNr(const TFrames& frames, bool sorted,
                                                          std::int32_t displayed) {
    if (!AreFramesQualitySorted(frames, sorted) || displayed < 0 ||
        displayed >= static_cast<std::int32_t>(frames.sortedOrder.size())) {
        return displayed;
    }
    return frames.sortedOrder[static_cast<std::size_t>(displayed)];
}

}  // namespace orvanta::session
