#pragma once

#include <cstdio>
#include <filesystem>

namespace orvanta::cli {

/// Prints what the open dialog's information pane shows of a recording (notes, header
/// facts), the size and frame count of any other source, and the colour type detected.
/// Returns the exit code: 0, or 3 when the source cannot be opened (its message on `err`).
[[nodiscard]] int printRecordingInfo(const std::filesystem::path& path, bool sse2, std::FILE* out,
                                     std::FILE* err);

}  // namespace orvanta::cli
