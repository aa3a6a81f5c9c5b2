#pragma once

// Small star fields for tests: Gaussian stars on a flat sky, rendered into a 16-bit frame,
// optionally turned about a centre and shifted.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image/image_types.h"
#include "support/ser_fixture.h"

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

/// How frame k of a star recording lies against the stars: turned by `degrees` about the
/// frame centre, then shifted; `empty` frames show the sky only; `sigma`, when above 0, is
/// the frame's own star width (its seeing).
struct StarMotion {
    double degrees = 0.0;
    double dx = 0.0;
    double dy = 0.0;
    bool empty = false;
    double sigma = 0.0;
};

/// A mono SER recording (header and frames) of `stars` with Gaussian profiles of `sigma`
/// on `sky`, one frame per motion: 16-bit samples, or 8-bit ones (levels above 255 clip).
inline std::string starFieldSer(int width, int height, const std::vector<StarSpot>& stars,
                                const std::vector<StarMotion>& motions, double sigma, double sky,
                                int depth) {
    constexpr double kPi = 3.14159265358979323846;
    std::vector<int> samples;
    for (const StarMotion& m : motions) {
        const auto moved = m.empty ? std::vector<StarSpot>{}
                                   : moveStars(stars, m.degrees * kPi / 180.0, width * 0.5,
                                               height * 0.5, m.dx, m.dy);
        const image::TImgWord img =
            renderStars(width, height, moved, m.sigma > 0.0 ? m.sigma : sigma, sky);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                samples.push_back(depth == 8 ? std::min<int>(img.pixels[y][x], 255)
                                             : img.pixels[y][x]);
    }
    return serFile({.width = width,
                    .height = height,
                    .pixelDepth = depth,
                    .frameCount = static_cast<int>(motions.size())},
                   depth == 8 ? bytesOf(samples) : wordsOf(samples));
}

}  // namespace orvanta::testing
