#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/ser_fixture.h"
#include "support/synthetic_planet.h"
#include "support/temp_dir.h"

namespace orvanta::testing {

/// An 8-bit SER named `name` in `dir`: `frames` frames of a planet, sharp and blurred by
/// turns, with noise drawn from `seed`.
inline std::filesystem::path writePlanetRecording(const TempDir& dir, const std::string& name,
                                                  int width, int height, int frames,
                                                  std::uint32_t seed = 11) {
    std::mt19937 random(seed);
    const auto planet =
        sharpPlanet(width, height, width / 2.0, height / 2.0, std::min(width, height) / 3.0);
    const std::vector<std::string> looks = {eightBitSamples(planet, 1.0, random),
                                            eightBitSamples(blurred(planet, 1.5), 1.0, random),
                                            eightBitSamples(blurred(planet, 3.0), 1.0, random)};
    std::string payload;
    for (int f = 0; f < frames; ++f) payload += looks[static_cast<std::size_t>(f) % looks.size()];
    return dir.write(
        name, serFile({.width = width, .height = height, .pixelDepth = 8, .frameCount = frames},
                      payload));
}

}  // namespace orvanta::testing
