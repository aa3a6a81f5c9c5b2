/*
 * Writes synthetic planet recordings to a temporary directory, either as one SER file or as a
 * folder of PNG pictures. The folder version first writes the SER and then converts its samples,
 * so equal sizes, frame counts and seeds give both forms the same picture content.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "image/image_save.h"
#include "image/image_types.h"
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
    // Braced initialisers are evaluated left to right, so the three looks draw from the generator
    // in a fixed order and a seed reproduces the same bytes. Noise is drawn once per look, not per
    // frame: frame 3 is identical to frame 0.
    const std::vector<std::string> looks = {eightBitSamples(planet, 1.0, random),
                                            eightBitSamples(blurred(planet, 1.5), 1.0, random),
                                            eightBitSamples(blurred(planet, 3.0), 1.0, random)};
    std::string payload;
    for (int f = 0; f < frames; ++f) payload += looks[static_cast<std::size_t>(f) % looks.size()];
    return dir.write(
        name, serFile({.width = width, .height = height, .pixelDepth = 8, .frameCount = frames},
                      payload));
}

/// The same frames as a folder `name` of 16-bit PNG pictures, "f0.png", "f1.png", ...
inline std::filesystem::path writePlanetFolder(const TempDir& dir, const std::string& name,
                                               int width, int height, int frames,
                                               std::uint32_t seed = 11) {
    // The intermediate SER stays in the directory beside the folder, under a name of its own.
    const std::string ser =
        TempDir::read(writePlanetRecording(dir, name + ".frames.ser", width, height, frames, seed));
    const auto folder = dir.path() / name;
    std::filesystem::create_directories(folder);
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height;
    for (int f = 0; f < frames; ++f) {
        image::TImgWord picture;
        image::setSizeImgWord(picture, width, height, true);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // 178 is the length of the SER header. At 8 × 4, frame 1, x 3, y 2 is byte 178 +
                // 32 + 16 + 3 = 229. The cast to unsigned comes before the shift because char may
                // be signed, and samples above 127 would turn negative.
                const auto sample =
                    static_cast<std::uint8_t>(ser[178 + static_cast<std::size_t>(f) * frameBytes +
                                                  static_cast<std::size_t>(y) * width + x]);
                // The sample becomes the high byte: 200 gives 51200, and 255 gives 65280 rather
                // than 65535.
                picture.pixels[y][x] = static_cast<std::uint16_t>(sample << 8);
            }
        }
        // A failed save returns an empty path, which callers should check; pictures already
        // written remain.
        if (!image::saveImgWord(picture, folder / ("f" + std::to_string(f) + ".png"), false).ok) {
            return {};
        }
    }
    return folder;
}

}  // namespace orvanta::testing
