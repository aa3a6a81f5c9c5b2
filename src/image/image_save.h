#pragma once

#include <cstddef>
#include <cstdint>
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

/// Writes a 16-bit grey file, or with `asRGB` a 16-bit RGB file with three equal channels;
/// `quick` takes the fastest compression the format has (pictures for inspection).
[[nodiscard]] SaveResult saveImgWord(const TImgWord& img, const std::filesystem::path& file,
                                     bool asRGB, bool quick = false);

/// Writes 8-bit RGB rows (top row first, `stride` bytes apart, three bytes per pixel) as a
/// JPEG file of `quality` (1..100), for pictures of the windows. The file appears complete
/// or not at all.
[[nodiscard]] SaveResult saveJpegRGB8(const std::uint8_t* rgb, std::int32_t width,
                                      std::int32_t height, std::size_t stride,
                                      const std::filesystem::path& file, int quality);

}  // namespace orvanta::image
