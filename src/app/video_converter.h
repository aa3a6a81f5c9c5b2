#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/opening.h"

namespace orvanta::app {

/// The name of the external converter program.
inline constexpr std::string_view kConverterProgram = "ffmpeg";

/// Called while the converter runs, about every 20 ms, with the bytes it has written so far;
/// lets the caller keep its window alive. Returning false cancels the conversion.
using ConversionPump = std::function<bool(std::uintmax_t writtenBytes)>;

struct ConverterOptions {
    /// The types to convert (the `FFmpegFiles` setting).
    std::string converterTypes{};
    /// Looked in first for the converter program (the executable's folder).
    std::filesystem::path programFolder{};
    /// Also look for the program in the folders of PATH.
    bool searchPath = true;
    /// Null: wait without calling back and without a way to cancel.
    ConversionPump pump{};
    /// For the frame source that tries an AVI before converting it.
    bool sse2 = false;
};

/// The converter program: `kConverterProgram` in `programFolder` when it is an executable
/// file there, else the first one in the absolute folders of `searchPath` (a PATH value;
/// null or empty searches nothing). Relative and empty entries of PATH are skipped, so the
/// current folder is never searched by accident.
[[nodiscard]] std::optional<std::filesystem::path> findConverterProgram(
    const std::filesystem::path& programFolder, const char* searchPath);

/// The converter of an opening. A video whose type is not in the list, whose name holds
/// ".avi.avi" (a conversion already) or that is an AVI the frame source reads is opened as
/// it is. Otherwise the file is the video's path with ".avi" appended: reused when it holds
/// more than 1024 bytes (converted before), else made by the converter program as a raw
/// AVI. The video is left out (empty path, with a log line saying why) when the program is
/// missing, fails, is cancelled or writes no more than 1024 bytes; a conversion appears
/// under its name only once complete.
[[nodiscard]] VideoConverter makeVideoConverter(ConverterOptions options);

}  // namespace orvanta::app
