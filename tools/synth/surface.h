#pragma once

// Lunar-like terrain without edges for the surface subject: dark smooth maria, brighter
// textured highlands, craters with raised rims, a few rilles and wrinkle ridges, all lit by
// a low sun from the left (−x) with cast shadows. It is a function of the seed and of the
// absolute frame position only, so every window onto it shows the same ground.

#include <cstdint>
#include <vector>

namespace orvanta::synth {

/// Which part of the terrain to sample, at twice the frame resolution: sample (X, Y) lies
/// at frame position (originX + X / 2 − 0.25, originY + Y / 2 − 0.25).
struct SurfaceWindow {
    int originX = 0;
    int originY = 0;
    int width = 0;  // samples
    int height = 0;
};

/// The terrain's brightness in 0..1 over `window`, `channels` (1 grey, or 3 slightly tinted
/// R, G, B) interleaved; about 0.2 µs a sample.
[[nodiscard]] std::vector<float> surfaceSamples(std::uint64_t seed, const SurfaceWindow& window,
                                                int channels);

}  // namespace orvanta::synth
