#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanta::image {

/// A 24-bit picture as the frame view shows it: rows top-down, three bytes per pixel in
/// the order red, green, blue, no padding.
struct RgbBitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;

    void resize(std::int32_t w, std::int32_t h) {
        width = w > 0 ? w : 0;
        height = h > 0 ? h : 0;
        pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0);
    }
    [[nodiscard]] std::uint8_t* pixel(std::int32_t x, std::int32_t y) {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                                   3;
    }
    [[nodiscard]] const std::uint8_t* pixel(std::int32_t x, std::int32_t y) const {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                                   3;
    }
};

}  // namespace orvanta::image
