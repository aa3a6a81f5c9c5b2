#pragma once

#include <cstdint>

namespace orvanta::sources {

/// Colour type codes of a source; the Bayer codes are those of the SER format.
inline constexpr std::int32_t kColorUndecidedColour = -2;  // colour source, not yet examined
inline constexpr std::int32_t kColorUndecidedMono = -1;    // one channel: grey or Bayer
inline constexpr std::int32_t kColorTypeGrey = 0;
inline constexpr std::int32_t kColorTypeRGB = 1;
inline constexpr std::int32_t kColorTypeRGGB = 8;
inline constexpr std::int32_t kColorTypeGRBG = 9;
inline constexpr std::int32_t kColorTypeGBRG = 10;
inline constexpr std::int32_t kColorTypeBGGR = 11;

/// The frame size and colour layout of the open source, as the frame-source manager keeps
/// them: a reader that reads with its header sets them, later frames are checked against
/// the size.
struct SourceShape {
    std::int32_t width = 0;  // pixels of every frame
    std::int32_t height = 0;
    std::int32_t colorType = kColorTypeGrey;
    std::int32_t numChannels = -1;  // 1 or 3; -1 when unknown
};

}  // namespace orvanta::sources
