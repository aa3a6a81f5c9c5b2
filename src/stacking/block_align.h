#pragma once

#include <cstdint>

#include "image/image_types.h"
#include "image/sub_pixel.h"
#include "session/ap_records.h"
#include "session/processing_session.h"

namespace orvanta::stacking {

/// The value of a difference that could not be measured (too small an overlap, a dark
/// block); it never wins a search.
inline constexpr double kNoDifference = 1e30;

/// The inputs of one search; everything is read only.
struct BlockSearch {
    session::TRect block;  // left, top inclusive; right, bottom exclusive (working-frame pixels)
    const image::TSquareFrame* squared = nullptr;  // the frame, binned 2 × 2
    const image::TSquareFrame* squaredReference = nullptr;
    const image::TImgWord* frame = nullptr;  // full resolution
    const image::TImgWord* reference = nullptr;
    std::int32_t W = 0, H = 0;  // working frame size
    bool refine = false;
    std::int32_t searchArea = 2;
    bool sse2 = false;  // vector path; the plain path otherwise
};

/// Finds where the block of the reference lies in the frame: the frame pixel at
/// (column + x, row + y) shows what the reference shows at (column, row). A coarse search
/// on the binned images (within ± searchArea binned pixels, followed downhill when the best
/// lies on the border, never beyond ± 10), then with `refine` a search of ± 2 pixels at full
/// resolution. Codes: 0 ok; -1 coarse failed; -2 coarse ok but fine failed (the coarse
/// offset is returned); -3 both failed. Safe to call from many threads at once.
[[nodiscard]] session::TAlignInfo BlockAlign(const BlockSearch& search);

/// Bins `img` (its first `imgHeight` rows of `imgWidth` pixels) 2 × 2 into `destination`,
/// sized W / 2 + 1 × H / 2 + 1: each cell is the sum of its pixels' values div 64, `avg` the
/// sum of all values added over imgWidth × imgHeight.
void BuildSquaredFrame(const image::TImgWord& img, std::int32_t imgWidth, std::int32_t imgHeight,
                       image::TSquareFrame& destination, std::int32_t H, std::int32_t W);

using image::SubPixel;
using image::SubPixelOffset;

/// The mean absolute difference between the reference's binned block (binned pixels, right
/// and bottom exclusive) and the frame's block moved by (dx, dy), the frame scaled to the
/// reference's mean `referenceMean`. The block is first clipped so the moved block stays
/// inside the frame; kNoDifference when little is left or a mean is not positive.
[[nodiscard]] double BlockDifference(const image::TSquareFrame& frame,
                                     const image::TSquareFrame& reference, std::int32_t dx,
                                     std::int32_t dy, session::TRect block, double referenceMean,
                                     bool sse2);

/// The full-resolution counterpart: 1 + the summed absolute difference / 64 (never 0, so
/// that its logarithm exists), `referenceMean` in 10-bit units (sum / (64 × area)). The
/// moved block must lie inside the frame.
[[nodiscard]] double BlockDifferenceFine(const image::TImgWord& frame,
                                         const image::TImgWord& reference, std::int32_t dx,
                                         std::int32_t dy, const session::TRect& block,
                                         double referenceMean, bool sse2);

/// BlockAlign for alignment point `ap` in frame `frame` of the session: the reference is the
/// full-resolution image of entry `frames.count` and `frames.reference`, the working frame
/// outputWidth × outputHeight.
[[nodiscard]] session::TAlignInfo BlockAlign(const session::TProcessingSession& s, std::int32_t ap,
                                             std::int32_t frame, bool refine,
                                             std::int32_t searchArea, bool sse2);

/// Bins frame `frame`'s image into its `squared` at the working frame size.
void BuildSquaredFrame(session::TProcessingSession& s, std::int32_t frame);

/// Gives back the memory of frame `frame`'s binned images.
void FreeSquaredFrame(session::TProcessingSession& s, std::int32_t frame);

}  // namespace orvanta::stacking
