#pragma once

#include <cstdint>
#include <filesystem>

#include "analysis/pipeline.h"
#include "session/ap_records.h"
#include "session/frames.h"

namespace orvanta::stacking {

/// How `AlignRGBStack` ended.
enum class RGBAlignResult {
    aligned,        // red and blue resampled onto green (and written, with a file name)
    notColour,      // "They are... among us."
    noPoint,        // "Don't be silly, I need an alignmentpoint please!"
    tooManyPoints,  // "I.. why do you try to use too many alignment points?"
    writeFailed,    // aligned, but the file could not be written
};

/// What `AlignRGBStack` did, with the offsets it measured (0 when it stopped early): the
/// red pixel at (x + red.x, y + red.y) shows what the green one at (x, y) shows.
struct RGBAlignOutcome {
    RGBAlignResult result = RGBAlignResult::aligned;
    session::TAlignInfo red;
    session::TAlignInfo blue;
};

/// The block the writer's alignment measures over: the bounding box of alignment points
/// 1..`numAlignmentPoints`, every coordinate times the output scale `scale`.
[[nodiscard]] session::TRect RGBAlignBlock(const session::TFrames& frames, std::int32_t scale);

/// The Catmull-Rom spline value of `plane` (its `I`, plain values with every `c` 1) at the
/// sub-pixel position (x, y): four horizontal passes rounded to whole numbers, a vertical
/// pass rounded and clamped to 0..65535. 0 when floor(x) is outside 2..width − 3 or floor(y)
/// outside 2..height − 3, so the two-pixel border is always 0.
[[nodiscard]] std::uint16_t CatmullRomSample(const session::TAAPixelStack& plane,
                                             std::int32_t width, std::int32_t height, double x,
                                             double y);

/// Measures the offsets of the red and blue planes of the colour `stack` against its green
/// plane by block alignment over one block, and resamples them onto green. The block is,
/// `fromWriter`, `RGBAlignBlock` at the output scale `session.stackScale`, otherwise the last
/// alignment point. With an empty `file` the
/// stack is replaced by the aligned one (every `c` 1); otherwise the aligned stack is written
/// there as a 16-bit RGB picture and `stack` stays as it was. Reports through the host's
/// message panel; unless `fromWriter` also "Working..." / "Done, output written: " and the
/// progress bars. The frame count, the alignment points and the scratch frame records are
/// restored before it returns, also when it throws; the session's binned reference keeps
/// the green plane.
[[nodiscard]] RGBAlignOutcome AlignRGBStack(analysis::Pipeline& pipeline,
                                            session::TImageStack& stack,
                                            const std::filesystem::path& file, bool fromWriter);

/// "RGB Align Image": when the open recording is one colour image file, aligns it with the
/// last alignment point and writes it beside the file as name + "_RGBaligned.png". False when
/// nothing was aligned (not a single image, missing, not a colour picture, or refused).
[[nodiscard]] bool RGBAlignImage(analysis::Pipeline& pipeline);

}  // namespace orvanta::stacking
