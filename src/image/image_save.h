#pragma once

#include <filesystem>
#include <string>

#include "image/image_types.h"

namespace orvanta::image {

/// The outcome of writing an image file; `message` is what the user is shown on failure.
struct SaveResult {
    bool ok = false;
    std::string message;
};

/// Writes a 16-bit-per-channel RGB file; the format follows the file name's extension
/// (".tif", ".tiff", ".png", ...). The file appears complete or not at all.
[[nodiscard]] SaveResult saveImgWordRGB(const TImgWordRGB& img, const std::filesystem::path& file);

/// Writes a 16-bit grey file, or with `asRGB` a 16-bit RGB file with three equal channels.
[[nodiscard]] SaveResult saveImgWord(const TImgWord& img, const std::filesystem::path& file,
                                     bool asRGB);

}  // namespace orvanta::image
