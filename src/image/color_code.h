#pragma once

#include <cstdint>

namespace orvanta::image {

/// Colour type codes of frames and recordings; the Bayer codes are those of the SER format.
inline constexpr std::int32_t kColorGrey = 0;
inline constexpr std::int32_t kColorRGB = 1;
inline constexpr std::int32_t kColorBayerRGGB = 8;
inline constexpr std::int32_t kColorBayerGRBG = 9;
inline constexpr std::int32_t kColorBayerGBRG = 10;
inline constexpr std::int32_t kColorBayerBGGR = 11;

[[nodiscard]] constexpr bool isBayer(std::int32_t colorType) {
    return colorType >= kColorBayerRGGB && colorType <= kColorBayerBGGR;
}
[[nodiscard]] constexpr bool isRGB(std::int32_t colorType) {
    return colorType == kColorRGB;
}
/// Grey or RGB: the frames' pixels are the scene's, not a mosaic.
[[nodiscard]] constexpr bool isGreyOrRGB(std::int32_t colorType) {
    return colorType == kColorGrey || colorType == kColorRGB;
}
/// RGB or a Bayer mosaic: the recording carries colour.
[[nodiscard]] constexpr bool isColour(std::int32_t colorType) {
    return isRGB(colorType) || isBayer(colorType);
}

}  // namespace orvanta::image
