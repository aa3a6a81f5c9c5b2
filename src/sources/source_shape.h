#pragma once

#include <cstdint>

#include "image/color_code.h"

namespace orvanta::sources {

/// A source's colour type before it is decided; decided ones are those of image/color_code.h.
inline constexpr std::int32_t kColorUndecidedColour = -2;  // colour source, not yet examined
inline constexpr std::int32_t kColorUndecidedMono = -1;    // one channel: grey or Bayer

/// The frame size and colour layout of the open source, as the frame-source manager keeps
/// them: a reader that reads with its header sets them, later frames are checked against
/// the size.
struct SourceShape {
    std::int32_t width = 0;  // pixels of every frame
    std::int32_t height = 0;
    std::int32_t colorType = image::kColorGrey;
    std::int32_t numChannels = -1;  // 1 or 3; -1 when unknown
};

}  // namespace orvanta::sources
