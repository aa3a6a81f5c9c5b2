#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_types.h"
#include "session/frames.h"
#include "session/processing_session.h"
#include "session/session_settings.h"

namespace orvanta::analysis {

/// The misformed-frame figure of one frame: the largest jump between neighbouring entries
/// of its column and row error profiles relative to the median jump (0 for profiles of 20
/// entries or fewer).
void MeasureProblemFrame(session::TFrameInformation& frame, const image::TContrastImg& contrast);

/// Frames whose figure stands far above the typical one get quality -5; duplicates -2.
void MarkMisformedFrames(session::TFrames& frames);

/// Deselected frames get quality -4; `sortedOrder` runs from the best frame to the worst
/// (equal qualities in frame order), with each frame's `orderedPosition` and the lowest
/// quality above 0.
void SortFrames(session::TFrames& frames);

/// The worst frames, from position min(n, ⌊fraction × n⌋) − 1 of `sortedOrder` on, get
/// quality -5.
void DiscardWorstFrames(session::TFrames& frames, double fraction);

/// Derives the session's `stackFrames` and `maxRank` from the eight stack size fields for
/// the recording in hand. A field repeating an earlier field's size (frame counts among
/// themselves, percentages among themselves) counts as 0.
void ReadSavePoints(session::TProcessingSession& session,
                    const session::TSessionSettings& settings);

/// Sets to 0 every stack size field that repeats an earlier one and returns their names,
/// so that an editor can mark them.
[[nodiscard]] std::vector<std::string> ClearRepeatedStackSizes(session::TSessionSettings& settings);

/// One stack of a run: which field asked for it (1..8), how many best frames it uses and
/// the stem its files are named with ("QZ_f500", "QZ_p50").
struct StackRequest {
    std::int32_t field = 0;
    std::int32_t frames = 0;
    std::string stem;
};

/// The stacks the current recording gets, in field order; needs `ReadSavePoints` first.
[[nodiscard]] std::vector<StackRequest> stackList(const session::TProcessingSession& session,
                                                  const session::TSessionSettings& settings);

/// The frame's rank among the best `maxRank` + 1 frames for point `ap` (by global quality,
/// or by the point's own ordering with local quality and the gradient estimator), or -1.
[[nodiscard]] std::int32_t FrameRank(const session::TFrames& frames,
                                     const session::TSessionSettings& settings, std::int32_t frame,
                                     std::int32_t maxRank, std::int32_t ap);

/// `FrameRank` of every frame for point `ap`, by frame number (-1 for frames it does not use).
[[nodiscard]] std::vector<std::int32_t> FrameRanks(const session::TFrames& frames,
                                                   const session::TSessionSettings& settings,
                                                   std::int32_t maxRank, std::int32_t ap);

}  // namespace orvanta::analysis
