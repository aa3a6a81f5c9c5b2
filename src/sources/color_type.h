#pragma once

#include <cstdint>
#include <string>

#include "image/image_types.h"

namespace orvanta::sources {

/// How much the three channels of a colour frame differ, over whole 4 × 4 blocks: 0 for a
/// grey picture; above 0.002 counts as colour. 1 when the frame holds no light at all.
[[nodiscard]] double ColorDifference(const image::TImgWordRGB& img);

/// Whether a one-channel frame carries a 2 × 2 Bayer mosaic, and which: 0 (grey), 8 (RGGB),
/// 9 (GRBG), 10 (GBRG) or 11 (BGGR). The program passes threshold 0.05.
[[nodiscard]] std::int32_t BayerOrGrayscale(const image::TImgWord& img, double threshold);

/// The frame view's name of a colour type: "gray", "rgb", "bayer rggb", ... ("yuv" or
/// "yuv *" for YUV sources in studio or full range); "unknown" for other codes.
[[nodiscard]] std::string colorTypeName(std::int32_t colorType, bool yuv = false,
                                        bool yuvFullRange = false);

}  // namespace orvanta::sources
