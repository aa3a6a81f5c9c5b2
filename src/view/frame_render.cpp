/*
 * Paints one frame of the view into an RGB bitmap, from a prepared 16-bit cut-out or from the
 * whole colour frame. RenderViewFrame sizes the bitmap to the cut-out, fills it with mid grey and
 * lets the colour type choose one of three painters. The grey and Bayer painters take sample 0 as
 * outside, while the colour painter tests its own source coordinates. They share value8 for the
 * brightness and setPixel for the writing.
 */
#include "view/frame_render.h"

#include <algorithm>

#include "image/color_code.h"

namespace orvanta::view {
namespace {

constexpr std::uint8_t kOutsideRed = 150;

// The clamp keeps the shift defined for any caller, and the minimum saturates what a small shift
// leaves too large: 40000 with shift 8 gives 156, with shift 4 it gives 2500 and so 255.
std::uint8_t value8(std::uint16_t v, std::int32_t shift) {
    return static_cast<std::uint8_t>(
        std::min<std::uint32_t>(255U, static_cast<std::uint32_t>(v) >> std::clamp(shift, 0, 16)));
}

void setPixel(image::RgbBitmap& out, std::int32_t x, std::int32_t y, std::uint8_t r, std::uint8_t g,
              std::uint8_t b) {
    std::uint8_t* p = out.pixel(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

enum class Site { red, green, blue };

// The colour a sample at absolute position (x, y) carries in the pattern.
Site siteOf(std::int32_t colorType, std::int64_t x, std::int64_t y) {
    // The lowest bit gives the right parity for negative positions too: -1 counts as odd, where a
    // remainder would be -1 and not 1.
    const bool oddX = (x & 1) != 0;
    const bool oddY = (y & 1) != 0;
    switch (colorType) {
        case image::kColorBayerRGGB:
            return !oddX && !oddY ? Site::red : (oddX && oddY ? Site::blue : Site::green);
        case image::kColorBayerGRBG:
            return oddX && !oddY ? Site::red : (!oddX && oddY ? Site::blue : Site::green);
        case image::kColorBayerGBRG:
            return oddX && !oddY ? Site::blue : (!oddX && oddY ? Site::red : Site::green);
        default:  // BGGR
            return !oddX && !oddY ? Site::blue : (oddX && oddY ? Site::red : Site::green);
    }
}

void renderGrey(const image::TImgWord& img, std::int32_t shift, image::RgbBitmap& out) {
    for (std::int32_t y = 0; y < out.height && y < img.height; ++y) {
        const std::uint16_t* row = img.pixels[y];
        for (std::int32_t x = 0; x < out.width && x < img.width; ++x) {
            if (row[x] == 0) {
                setPixel(out, x, y, kOutsideRed, 0, 0);
            } else {
                const std::uint8_t v = value8(row[x], shift);
                setPixel(out, x, y, v, v, v);
            }
        }
    }
}

void renderBayer(const FrameToRender& frame, image::RgbBitmap& out) {
    const image::TImgWord& img = *frame.prepared;
    for (std::int32_t y = 0; y < out.height && y < img.height; ++y) {
        const std::uint16_t* row = img.pixels[y];
        for (std::int32_t x = 0; x < out.width && x < img.width; ++x) {
            // Clears the grey fill first, because a site sets one channel of its pixel and the
            // other two arrive from samples to the right and below.
            setPixel(out, x, y, 0, 0, 0);
            if (row[x] == 0) {
                setPixel(out, x, y, kOutsideRed, 0, 0);
                continue;
            }
            const std::uint8_t v = value8(row[x], frame.displayShift);
            // The window's corner is added so that the pattern stays tied to the recording: with
            // x0 = 5, window column 0 is an odd column.
            const Site site = siteOf(frame.colorType, static_cast<std::int64_t>(frame.x0) + x,
                                     static_cast<std::int64_t>(frame.y0) + y);
            // Each sample also paints the pixels before it, which were drawn already: the
            // 2 × 2 cell around a site gets all three colours without interpolation.
            if (site == Site::green) {
                out.pixel(x, y)[1] = v;
                // One step left is enough for green, since every second sample of a row is green.
                // In RGGB, pixel (0,0) has its own red, takes green from (1,0) and blue from
                // (1,1).
                if (x > 0) out.pixel(x - 1, y)[1] = v;
                continue;
            }
            const int channel = site == Site::red ? 0 : 2;
            out.pixel(x, y)[channel] = v;
            if (x > 0) out.pixel(x - 1, y)[channel] = v;
            if (y > 0) out.pixel(x, y - 1)[channel] = v;
            if (x > 0 && y > 0) out.pixel(x - 1, y - 1)[channel] = v;
        }
    }
}

void renderColour(const FrameToRender& frame, image::RgbBitmap& out) {
    const image::TImgWordRGB& rgb = *frame.colourFrame;
    for (std::int32_t y = 0; y < out.height; ++y) {
        const std::int64_t sy = static_cast<std::int64_t>(frame.y0) + y;
        for (std::int32_t x = 0; x < out.width; ++x) {
            // Summed in 64 bits so a large corner cannot overflow; narrowing below is fine once
            // the range check has passed.
            const std::int64_t sx = static_cast<std::int64_t>(frame.x0) + x;
            if (sx < 0 || sy < 0 || sx >= rgb.width || sy >= rgb.height) {
                setPixel(out, x, y, kOutsideRed, 0, 0);
                continue;
            }
            const auto ix = static_cast<std::int32_t>(sx);
            const auto iy = static_cast<std::int32_t>(sy);
            setPixel(out, x, y, value8(rgb.R.pixels[iy][ix], frame.displayShift),
                     value8(rgb.G.pixels[iy][ix], frame.displayShift),
                     value8(rgb.B.pixels[iy][ix], frame.displayShift));
        }
    }
}

}  // namespace

std::string RenderViewFrame(const FrameToRender& frame, image::RgbBitmap& out) {
    const std::int32_t w = frame.prepared != nullptr ? frame.prepared->width : 0;
    const std::int32_t h = frame.prepared != nullptr ? frame.prepared->height : 0;
    out.resize(w, h);
    // This grey is what remains visible when an RGB recording has the wrong channel count or no
    // colour frame, as nothing is painted then.
    std::fill(out.pixels.begin(), out.pixels.end(), std::uint8_t{128});
    if (frame.prepared == nullptr) return "gray";
    switch (frame.colorType) {
        case image::kColorRGB:
            if (frame.channels != 3) {
                return "The file does not have enough channels! Please select a different Color "
                       "format.";
            }
            if (frame.colourFrame != nullptr) renderColour(frame, out);
            return "rgb";
        case image::kColorBayerRGGB:
            renderBayer(frame, out);
            return "bayer rggb";
        case image::kColorBayerGRBG:
            renderBayer(frame, out);
            return "bayer grbg";
        case image::kColorBayerGBRG:
            renderBayer(frame, out);
            return "bayer gbrg";
        case image::kColorBayerBGGR:
            renderBayer(frame, out);
            return "bayer bggr";
        default:
            renderGrey(*frame.prepared, frame.displayShift, out);
            return "gray";
    }
}

}  // namespace orvanta::view
