#pragma once

#include <filesystem>
#include <string>

namespace orvanta::sources {
class TTinyAvi;
}

namespace orvanta::cli {

/// Opens `path` in `avi` as the source the desktop program would make of it: an image
/// folder, a single image, or a movie file. Returns "" on success, else the reader's
/// message (a raised reader error included).
[[nodiscard]] std::string openSource(sources::TTinyAvi& avi, const std::filesystem::path& path);

}  // namespace orvanta::cli
