#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "analysis/pipeline.h"
#include "image/image_types.h"
#include "session/ap_records.h"

namespace orvanta::stacking {

/// The output scale factor of a drizzle setting: 3 for 1.5 X and 3.0 X (the 1.5 X file is
/// made from the scale-3 stack when it is written), 2 for resampling, 1 otherwise.
[[nodiscard]] std::int32_t outputScale(std::int32_t drizzle) noexcept;

/// Where one frame's pixels go in one point's stack.
struct StackGeometry {
    std::int32_t scale = 1;    // s
    session::TRect stackRect;  // L, T, R, B, all inclusive
    double dx = 0.0;           // the point's offset in the frame (`GetAPOffset`)
    double dy = 0.0;
    std::int32_t sensorX = 0;  // the working frame's top-left pixel on the sensor (X0, Y0)
    std::int32_t sensorY = 0;
    std::int32_t colorType = 0;
};

/// The offset of point `ap` in `frame` used for stacking; with `compensate` relative to the
/// point's mean offset, so that the stack keeps the point's average position.
[[nodiscard]] std::pair<double, double> GetAPOffset(const session::TAlignmentPoint& ap,
                                                    std::int32_t frame, bool compensate);

/// The drizzle footprint of a source pixel: the overlap of a square drop of side q × a,
/// centred at (round(a·dx) − a·dx + 1, round(a·dy) − a·dy + 1), with unit cells at integer
/// positions −2..4, as (column, row, weight); shifted by −1 for a = 1. The shift is taken
/// in output cells (a per pixel), so that the drop lands where the pixel's centre goes.
[[nodiscard]] session::TAffectedPixels MakeFootprint(double q, std::int32_t a, double dx,
                                                     double dy);

/// The colour plane (0 R, 1 G, 2 B) of a Bayer pixel at sensor position (u, v).
[[nodiscard]] std::int32_t bayerPlane(std::int32_t colorType, std::int64_t u,
                                      std::int64_t v) noexcept;

/// Whole-pixel stacking of a mono frame at scale 1. `k` = 0 adds plainly; 0.4 < k < 0.6 is
/// a statistics pass; k > 0.6 adds only values within k spreads of the previous pass's mean.
void StackMono(session::TImageStack& result, const image::TImgWord& frame,
               const StackGeometry& geometry, float k);
/// The taps of sub-pixel stacking: a pixel's value is read from its nearest source pixel
/// −2..+3 after the floor of the fraction in each direction.
inline constexpr std::size_t kSubPixelTaps = 6;
/// Normalised three-lobe Lanczos weights of the six taps for a position `fraction` (0..1)
/// past the third tap.
[[nodiscard]] std::array<float, kSubPixelTaps> subPixelWeights(double fraction);
/// `StackMono` with every pixel read at the point's exact offset, interpolated by
/// `subPixelWeights` in both directions, instead of at the nearest whole pixel; a pixel
/// whose nearest source pixel is 0 (no data) adds nothing, as there.
void StackMonoSubPixel(session::TImageStack& result, const image::TImgWord& frame,
                       const StackGeometry& geometry, float k);
/// Footprint stacking (drizzle, and raw Bayer data at scale 1).
void StackDrizzle(session::TImageStack& result, const image::TImgWord& frame,
                  const StackGeometry& geometry, const session::TAffectedPixels& footprint);
/// 2 × stacking by bicubic samples at half-pixel positions.
void StackResample(session::TImageStack& result, const image::TImgWord& frame,
                   const StackGeometry& geometry);
/// Colour stacking from the full colour frame; `frame` gives the working frame's size.
void StackRGB(session::TImageStack& result, const image::TImgWord& frame,
              const image::TImgWordRGB& colour, const StackGeometry& geometry);

/// The end of a statistics pass: every pixel's sums become its mean (and its spread, when
/// its accepted values changed), and the sums start again from 0.
void EndStatisticsPass(session::TImageStack& stack);

/// Each point's mean offset over the frames an output of `N` frames uses (failed
/// alignments left out).
void PointMeansForOutput(session::TProcessingSession& session,
                         const session::TSessionSettings& settings, std::int32_t N);

/// Fills the (frame, point) queue for an output of `N` frames, frame by frame.
void BuildStackQueue(session::TProcessingSession& session,
                     const session::TSessionSettings& settings, std::int32_t N);

/// One pass over all (frame, point) pairs of an output of `N` frames, with clipping factor
/// `k` (0 for plain stacking). Shows the stacking stage's time; false when cancelled.
[[nodiscard]] bool StackingRun(analysis::Pipeline& pipeline, std::int32_t N, float k,
                               std::int32_t jobs);

}  // namespace orvanta::stacking
