#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "image/image_types.h"
#include "sources/avi_format.h"
#include "sources/avi_reader.h"

namespace orvanta::sources {

/// The YUV range of the open file: studio (Y 16..235) or full, and the extremes seen while
/// the first frame is analysed.
struct YuvRange {
    bool analyze = false;
    bool correctRange = true;  // studio range
    std::uint8_t lowY = 255, lowU = 255, lowV = 255;
    std::uint8_t highY = 0, highU = 0, highV = 0;

    void begin();
    /// Ends the analysis: studio range when every Y lay within 16..235.
    void end();
};

/// BT.601 YUV to 16-bit R, G, B, in studio or full range, clamped to 0..65535.
[[nodiscard]] std::array<std::uint16_t, 3> yuvToRgb(std::uint8_t Y, std::uint8_t U, std::uint8_t V,
                                                    YuvRange& range);

/// Bytes per row of a DIB-like frame with `bytesPerPixel`: packed, or padded to 8, 4 or 2
/// bytes, whichever the frame size allows first.
[[nodiscard]] std::int64_t aviRowStride(const AviLayout& layout, std::int32_t bytesPerPixel);

/// Converts one frame chunk's bytes into a 16-bit mono image of the stream's size. False
/// for a format without a mono reading or data too short for the format. With `sse2` the
/// 8-bit and packed-YUV rows are widened by the vector kernels.
[[nodiscard]] bool decodeAviFrameMono(const AviLayout& layout, std::span<const std::uint8_t> data,
                                      image::TImgWord& img, bool sse2 = false);
/// The same into 16-bit RGB; false for the grey formats.
[[nodiscard]] bool decodeAviFrameRGB(const AviLayout& layout, std::span<const std::uint8_t> data,
                                     image::TImgWordRGB& img, YuvRange& range);

/// A decoded B, G, R frame into mono (the weights R × 70 + G × 156 + B × 30) or colour
/// (each byte × 256); false when its size is not width × height.
[[nodiscard]] bool decodeBgrFrameMono(const BgrFrame& frame, std::int32_t width,
                                      std::int32_t height, image::TImgWord& img);
[[nodiscard]] bool decodeBgrFrameRGB(const BgrFrame& frame, std::int32_t width, std::int32_t height,
                                     image::TImgWordRGB& img);

}  // namespace orvanta::sources
