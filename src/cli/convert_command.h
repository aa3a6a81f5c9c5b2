#pragma once

#include <cstdio>
#include <filesystem>

namespace orvanta::cli {

/// Writes every frame of a recording (a SER or AVI file, an image file or a folder of
/// images) into `output` as an 8-bit grey AVI, each 16-bit pixel shifted right by 8.
/// Progress goes to `err` every 5 % unless `quiet`. Returns the exit code: 0; 3 when the
/// recording cannot be opened or a frame cannot be read; 4 when the video cannot be
/// written; 130 or 143 when Ctrl+C or SIGTERM stops it (the unfinished video is removed).
/// The message goes to `err`.
[[nodiscard]] int convertToY800(const std::filesystem::path& recording,
                                const std::filesystem::path& output, bool sse2, bool quiet,
                                std::FILE* err);

}  // namespace orvanta::cli
