#pragma once

// A small synthetic planet for tests and benchmarks: a bright banded disc on a dark sky,
// optionally blurred by a known amount and shifted, as 8-bit samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvanta::testing {

struct PlanetFrame {
    int width = 0;
    int height = 0;
    std::vector<double> values;  // 0..255

    double& at(int x, int y) { return values[static_cast<std::size_t>(y) * width + x]; }
};

/// The sharp planet: radius `radius`, centred at (cx, cy), with bands and spots whose
/// contrast gives the quality estimators something to see.
inline PlanetFrame sharpPlanet(int width, int height, double cx, double cy, double radius) {
    PlanetFrame f{width, height,
                  std::vector<double>(static_cast<std::size_t>(width) * height, 12.0)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = x - cx;
            const double dy = y - cy;
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r > radius) continue;
            const double limb = std::sqrt(std::max(0.0, 1.0 - (r / radius) * (r / radius)));
            // Sharp-edged bands and a checker of spots.
            const double band = std::fmod(std::abs(dy) / (radius / 6.0), 2.0) < 1.0 ? 1.0 : 0.7;
            const auto cell =
                static_cast<long>(std::floor(dx / 5.0)) + static_cast<long>(std::floor(dy / 5.0));
            const double spot = cell % 2 == 0 ? 1.0 : 0.85;
            f.at(x, y) = 40.0 + 190.0 * limb * band * spot;
        }
    }
    return f;
}

/// A Gaussian blur of standard deviation `sigma` pixels (none for sigma ≤ 0).
inline PlanetFrame blurred(const PlanetFrame& in, double sigma) {
    if (sigma <= 0.0) return in;
    const int r = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<double> k(static_cast<std::size_t>(2 * r + 1));
    double sum = 0.0;
    for (int i = -r; i <= r; ++i)
        sum += k[static_cast<std::size_t>(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& v : k) v /= sum;
    PlanetFrame tmp = in;
    PlanetFrame out = in;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            double s = 0.0;
            for (int i = -r; i <= r; ++i) {
                const int xx = std::clamp(x + i, 0, in.width - 1);
                s += k[static_cast<std::size_t>(i + r)] *
                     in.values[static_cast<std::size_t>(y) * in.width + xx];
            }
            tmp.at(x, y) = s;
        }
    }
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            double s = 0.0;
            for (int i = -r; i <= r; ++i) {
                const int yy = std::clamp(y + i, 0, in.height - 1);
                s += k[static_cast<std::size_t>(i + r)] *
                     tmp.values[static_cast<std::size_t>(yy) * in.width + x];
            }
            out.at(x, y) = s;
        }
    }
    return out;
}

/// The frame as 8-bit samples, with uniform noise of ±`noise` levels.
inline std::string eightBitSamples(const PlanetFrame& f, double noise, std::mt19937& random) {
    std::uniform_real_distribution<double> jitter(-noise, noise);
    std::string out(f.values.size(), '\0');
    for (std::size_t i = 0; i < f.values.size(); ++i) {
        const double v = f.values[i] + (noise > 0 ? jitter(random) : 0.0);
        out[i] = static_cast<char>(static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)));
    }
    return out;
}

}  // namespace orvanta::testing
