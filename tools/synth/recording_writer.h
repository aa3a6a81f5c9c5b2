#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "synth/scene.h"

namespace orvanta::synth {

/// Called after every written frame with the number written so far and the total; return
/// false to stop writing.
using WriteProgress = std::function<bool(int written, int total)>;

/// The SER colour ID of a scene's frames: 0 mono, 100 RGB, 8 RGGB.
[[nodiscard]] int serColourId(Colour colour) noexcept;

/// The 178-byte SER header of a scene's recording (samples low byte first).
[[nodiscard]] std::vector<std::uint8_t> serHeader(const Scene& scene);

/// A rendered frame as the recording stores it: samples in row order, RGB interleaved,
/// 16-bit samples low byte first.
[[nodiscard]] std::vector<std::uint8_t> frameBytes(const Frame& frame, int bitDepth);

/// Writes every frame of `scene` to a SER file at `path`, rendering on all processors and
/// writing in frame order; memory stays at a few frames. Throws std::system_error when the
/// file cannot be written. Returns false when `progress` stopped it (the part written is
/// left for the caller to remove).
[[nodiscard]] bool writeSer(const std::filesystem::path& path, const Scene& scene,
                            const WriteProgress& progress = {});
[[nodiscard]] bool writeSer(const std::filesystem::path& path, const SceneOptions& options,
                            const WriteProgress& progress = {});

/// Writes the truth of `scene` as a 16-bit TIF, grey or RGB, the recording's full scale
/// mapped to 65535. False when FreeImage cannot write it.
[[nodiscard]] bool writeTruth(const std::filesystem::path& path, const Scene& scene);

/// Writes the stars of `scene` (Scene::stars) as CSV: the header "x,y,flux", then one star a
/// line, brightest first. False when the file cannot be written; nothing is left then.
[[nodiscard]] bool writeTruthStars(const std::filesystem::path& path, const Scene& scene);

/// Writes the motion of every frame of `scene` as CSV: the header
/// "frame,shift_x,shift_y,rotation_degrees", then one frame a line with Scene::shift and
/// Scene::rotationDegrees (whose comments give their meaning). False when the file cannot be
/// written; nothing is left then.
[[nodiscard]] bool writeTruthMotion(const std::filesystem::path& path, const Scene& scene);

}  // namespace orvanta::synth
