#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/pipeline.h"
#include "image/image_types.h"
#include "session/ap_records.h"
#include "session/frames.h"
#include "session/processing_session.h"
#include "session/session_settings.h"

namespace orvanta::analysis {

/// The gradient estimator's bin g: 4, or 6 above scale 4, for a Bayer colour type (8..11);
/// the scale itself otherwise. The scale is taken within the control's range 2..8.
[[nodiscard]] std::int32_t gradientBin(std::int32_t gradientScale, std::int32_t colorType);
/// The grouping factor q of the contrast grid: 4 for g = 2, 3 for g = 3, otherwise 2.
[[nodiscard]] std::int32_t groupingFactor(std::int32_t g);

/// The quality texts under the "Noise Robust" control, with the Bayer note when g differs
/// from the scale. Lines are separated by "\r\n".
[[nodiscard]] std::string gradientScaleText(std::int32_t gradientScale, std::int32_t g);

/// The gradient estimator on frame `frameNr`'s cut-out: mean squared brightness difference
/// of neighbouring g × g cells in the central half (8-bit units), N at least 1. Fills the
/// frame's contrast image ((W div g) div q + 1 by (H div g) div q + 1 cells, `errorW` and
/// `errorH` with one entry per binned column and row). While `processing`, every frame's
/// contrast image is sized alike under the program-wide lock.
double GradientQuality(session::TProcessingSession& session, std::int32_t frameNr, std::int32_t g,
                       std::int32_t q, const session::TSessionSettings& settings, bool processing);

/// The edge estimator's figures of one frame.
struct EdgeQualityResult {
    double quality = 0.0;           // 40 × the sum of the sectors switched on
    std::int32_t qualityCount = 1;  // sectors switched on, 1 when none
};

/// The edge estimator from the frame's four profiles (each of its output length + 2
/// entries): sets the eight sector values (0 for a sector switched off).
EdgeQualityResult EdgeQuality(session::TFrameInformation& frame,
                              const session::TSessionSettings& settings);

/// Fills `errorW` and `errorH` of frame `frameNr`'s contrast image from its cut-out binned
/// g × g, for the misformed-frame figure of the edge estimator.
void EdgeContrastProfiles(session::TProcessingSession& session, std::int32_t frameNr,
                          std::int32_t g, const session::TSessionSettings& settings);

/// The quality step of a cut-out: the selected estimator's `quality` (and the session's
/// `qualityCount`), the misformed-frame figure when that option is on, and, outside a
/// parallel run, `SameQualityFrame` from the neighbours. While `processing`, the neighbours
/// may still be written by other jobs, so the duplicate flag is left to
/// `MarkDuplicateFrames` after the stage.
void MeasureFrameQuality(session::TProcessingSession& session,
                         const session::TSessionSettings& settings, std::int32_t frameNr,
                         std::int32_t g, std::int32_t q, bool processing);

/// Re-weights the edge sectors over all frames so that each sector counts alike, and sets
/// every frame's `quality` from them and its `brightness`.
void CombineEdgeSectors(session::TProcessingSession& session,
                        const session::TSessionSettings& settings);

/// The same picture delivered twice: quality, mean, brightness and centre agree to 0.001.
[[nodiscard]] bool IsDuplicateFrame(const session::TFrameInformation& a,
                                    const session::TFrameInformation& b);

/// Sets `SameQualityFrame` of every selected frame from its neighbours' final values; run on
/// the main thread after the analysis stage.
void MarkDuplicateFrames(session::TFrames& frames);

/// The local quality of frame `frame` at point `ap`: the sum of the frame's contrast cells
/// in a window of twice the point's size (g and q of the session, output size W × H); -1
/// for a duplicate frame, 0 when the window misses the contrast image.
[[nodiscard]] float LocalQuality(const session::TProcessingSession& session,
                                 const session::TAlignmentPoint& ap, std::int32_t frame,
                                 bool sse2 = false);

/// The local-quality stage: every point 1..`numAlignmentPoints` gets its per-frame `quality`
/// and its `order` (best first; equal values by frame number). False when cancelled.
[[nodiscard]] bool LocalQualitySort(Pipeline& pipeline, std::int32_t jobs);

}  // namespace orvanta::analysis
