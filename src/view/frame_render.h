#pragma once

#include <cstdint>
#include <string>

#include "image/image_types.h"
#include "image/rgb_bitmap.h"

namespace orvanta::view {

/// What the frame view draws one frame from.
struct FrameToRender {
    /// The frame's cut-out (W × H, 0 = outside the recording), as the pipeline prepared it.
    const image::TImgWord* prepared = nullptr;
    /// The recording's colour type: 0 grey, 1 RGB, 8..11 the Bayer patterns.
    std::int32_t colorType = 0;
    /// Right shift from a 16-bit sample to the 8-bit display value (8 shows the top byte).
    std::int32_t displayShift = 8;
    /// For RGB: the whole frame read in colour (nullptr when it could not be read) and the
    /// window's top-left corner in it.
    const image::TImgWordRGB* colourFrame = nullptr;
    std::int32_t channels = 1;
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
};

/// Renders the frame into `out` (W × H of the cut-out): grey levels, the colour frame's
/// window, or a quick Bayer mosaic whose site colours follow the absolute position; a
/// sample outside the recording shows dark red. Returns the type text of the details
/// ("gray", "rgb", "bayer rggb", ...).
std::string RenderViewFrame(const FrameToRender& frame, image::RgbBitmap& out);

}  // namespace orvanta::view
