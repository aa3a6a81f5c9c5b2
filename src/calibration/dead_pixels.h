#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <vector>

#include "image/image_types.h"

namespace orvanta::calibration {

/// A sensor pixel to repair in every frame.
struct DeadPixel {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const DeadPixel&, const DeadPixel&) = default;
};

inline constexpr std::size_t kMaxDeadPixels = 1000;

/// Parses a dead-pixel list: lines before one reading "usethis" are ignored; after it
/// every line "x y" (two non-negative integers) adds a pixel, up to kMaxDeadPixels.
/// Lines are trimmed and compared without regard to case; other lines are skipped.
[[nodiscard]] std::vector<DeadPixel> parseDeadPixels(std::istream& in);

/// Reads "deadPixels.txt" from `folder`. A missing file gives an empty list; a read
/// error empties the list.
[[nodiscard]] std::vector<DeadPixel> LoadDeadPixels(const std::filesystem::path& folder);

/// Replaces each listed pixel off the frame's border by one of its four neighbours, chosen
/// at random (first vertical or horizontal, then the side); border pixels stay as they are.
void RepairDeadPixels(image::TImgWord& img, const std::vector<DeadPixel>& pixels);

}  // namespace orvanta::calibration
