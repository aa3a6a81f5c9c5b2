#pragma once

#include <cstdint>

#include "image/image_types.h"
#include "session/frames.h"

namespace orvanta::analysis {

/// How a frame's output window is cut.
struct CutOutOptions {
    std::int32_t width = 0;    // W, the output width
    std::int32_t height = 0;   // H, the output height
    std::int32_t minSide = 0;  // side of the centred square the diagonal profiles run through
    bool profiles = false;     // size and fill the four edge profiles
    bool normalize = false;    // normalise brightness per frame
    double darkness = 0.0;     // the frame's `darkness` (8-bit level), for `normalize`
    double brightness2 = 0.0;  // the frame's `brightness_2` (8-bit level), for `normalize`
};

/// Cuts the W × H window centred at (cx, cy) (its top-left pixel at cx − W/2, cy − H/2)
/// out of `source` into `frame.img`, reusing its buffer when the size fits. A pixel inside
/// the frame is stored as its value + 1, at most 65534 (with `normalize`: scaled by the
/// frame's darkness and brightness, clamped to 1..65534); a pixel outside is 0. Copies the
/// FITS fields, sets `frame.width`/`height`, and with `profiles` refills `horizontaal`
/// (W + 2 entries), `verticaal` (H + 2) and `lb_ro`, `lo_rb` (minSide + 2) from the
/// window, −1 where a pixel at most 1 touches an entry.
void CutOut(const image::TImgWord& source, std::int32_t cx, std::int32_t cy,
            const CutOutOptions& options, session::TFrameInformation& frame);

}  // namespace orvanta::analysis
