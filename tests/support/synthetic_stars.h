#pragma once

// Small star fields for tests: Gaussian stars on a flat sky, rendered into a 16-bit frame,
// optionally turned about a centre and shifted.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image/image_types.h"

namespace orvanta::testing {

struct StarSpot {
    double x = 0.0;
    double y = 0.0;
    double peak = 0.0;  // above the sky, 16-bit units
};

/// `count` stars at least `spacing` pixels apart, `margin` pixels from every border, peaks
/// spread between `faintest` and `brightest`, all distinct.
inline std::vector<StarSpot> scatterStars(int width, int height, int count, double spacing,
                                          double margin, double faintest, double brightest,
                                          std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> ux(margin, width - 1 - margin);
    std::uniform_real_distribution<double> uy(margin, height - 1 - margin);
    std::vector<StarSpot> stars;
    for (int attempt = 0; attempt < 100000 && static_cast<int>(stars.size()) < count; ++attempt) {
        const StarSpot s{ux(random), uy(random), 0.0};
        const bool free = std::none_of(stars.begin(), stars.end(), [&](const StarSpot& o) {
            return std::hypot(o.x - s.x, o.y - s.y) < spacing;
        });
        if (free) stars.push_back(s);
    }
    const std::size_t n = stars.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double t = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
        stars[i].peak = faintest * std::pow(brightest / faintest, t);
    }
    return stars;
}

/// The stars turned by `angle` radians about (cx, cy) (image coordinates, y down), then
/// shifted by (dx, dy).
inline std::vector<StarSpot> moveStars(const std::vector<StarSpot>& stars, double angle, double cx,
                                       double cy, double dx, double dy) {
    std::vector<StarSpot> moved = stars;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    for (StarSpot& m : moved) {
        const double x = m.x - cx;
        const double y = m.y - cy;
        m.x = cx + c * x - s * y + dx;
        m.y = cy + s * x + c * y + dy;
    }
    return moved;
}

/// A frame of `sky` with Gaussian stars of the given sigma.
inline image::TImgWord renderStars(int width, int height, const std::vector<StarSpot>& stars,
                                   double sigma, double sky = 1000.0) {
    std::vector<double> v(static_cast<std::size_t>(width) * height, sky);
    const int reach = static_cast<int>(std::ceil(5 * sigma));
    for (const StarSpot& s : stars) {
        const int x0 = static_cast<int>(std::floor(s.x));
        const int y0 = static_cast<int>(std::floor(s.y));
        for (int y = std::max(y0 - reach, 0); y <= std::min(y0 + reach, height - 1); ++y) {
            for (int x = std::max(x0 - reach, 0); x <= std::min(x0 + reach, width - 1); ++x) {
                const double r2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                v[static_cast<std::size_t>(y) * width + x] +=
                    s.peak * std::exp(-r2 / (2 * sigma * sigma));
            }
        }
    }
    image::TImgWord img;
    image::setSizeImgWord(img, width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            img.pixels[y][x] = static_cast<std::uint16_t>(std::clamp(
                std::nearbyint(v[static_cast<std::size_t>(y) * width + x]), 0.0, 65535.0));
        }
    }
    return img;
}

}  // namespace orvanta::testing
