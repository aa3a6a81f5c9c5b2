#pragma once

// Random numbers that are the same with every standard library: the engine's output is
// fixed by the standard, its distributions are not, so they are made here.

#include <cmath>
#include <cstdint>
#include <random>

namespace orvanta::synth {

/// SplitMix64's finaliser: spreads nearby inputs over the whole range.
[[nodiscard]] constexpr std::uint64_t mixBits(std::uint64_t x) noexcept {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

/// The engine seed of stream `stream`, item `item` of a scene seed.
[[nodiscard]] constexpr std::uint64_t streamSeed(std::uint64_t seed, std::uint64_t stream,
                                                 std::uint64_t item = 0) noexcept {
    return mixBits(mixBits(mixBits(seed) + stream) + item);
}

namespace detail {

// The layers of Doornik's 128-layer ziggurat for the normal distribution ("An Improved
// Ziggurat Method to Generate Normal Random Samples", 2005).
struct Ziggurat {
    static constexpr int kLayers = 128;
    static constexpr double kTailStart = 3.442619855899;
    static constexpr double kLayerArea = 9.91256303526217e-3;
    double x[kLayers + 1]{};
    double ratio[kLayers]{};

    Ziggurat() {
        double f = std::exp(-0.5 * kTailStart * kTailStart);
        x[0] = kLayerArea / f;
        x[1] = kTailStart;
        x[kLayers] = 0.0;
        for (int i = 2; i < kLayers; ++i) {
            x[i] = std::sqrt(-2.0 * std::log(kLayerArea / x[i - 1] + f));
            f = std::exp(-0.5 * x[i] * x[i]);
        }
        for (int i = 0; i < kLayers; ++i) ratio[i] = x[i + 1] / x[i];
    }
};

inline const Ziggurat& ziggurat() {
    static const Ziggurat table;
    return table;
}

}  // namespace detail

class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    /// Uniform in [0, 1), 53 bits.
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    double uniform(double low, double high) { return low + (high - low) * uniform(); }

    /// Standard normal by the ziggurat: one engine draw for nearly every sample, which
    /// keeps the noise of a large frame cheap.
    double normal() {
        const detail::Ziggurat& z = detail::ziggurat();
        for (;;) {
            const std::uint64_t bits = engine_();
            // The high 53 bits make u in (−1, 1), the low bits pick the layer.
            const double u = 2.0 * (static_cast<double>(bits >> 11) + 0.5) * 0x1.0p-53 - 1.0;
            const int layer = static_cast<int>(bits & 0x7F);
            if (std::abs(u) < z.ratio[layer]) return u * z.x[layer];
            if (layer == 0) return tail(u < 0.0);
            const double x = u * z.x[layer];
            const double f0 = std::exp(-0.5 * (z.x[layer] * z.x[layer] - x * x));
            const double f1 = std::exp(-0.5 * (z.x[layer + 1] * z.x[layer + 1] - x * x));
            if (f1 + uniform() * (f0 - f1) < 1.0) return x;
        }
    }

private:
    // A sample beyond the ziggurat's base, by Marsaglia's tail method.
    double tail(bool negative) {
        constexpr double start = detail::Ziggurat::kTailStart;
        double x = 0.0;
        double y = 0.0;
        do {
            x = std::log(openUniform()) / start;
            y = std::log(openUniform());
        } while (-2.0 * y < x * x);
        return negative ? x - start : start - x;
    }

    // Uniform in (0, 1): never 0, so that its logarithm is finite.
    double openUniform() { return (static_cast<double>(engine_() >> 11) + 0.5) * 0x1.0p-53; }

    std::mt19937_64 engine_;
};

}  // namespace orvanta::synth
