#pragma once

#include <FreeImage.h>

#include <filesystem>
#include <system_error>

namespace orvanta::image {

/// The outcome of writing a picture: `error` is the system's error of the first file
/// operation that failed; without one, a failed write means the image library could not
/// encode the picture.
struct PictureSaveResult {
    bool ok = false;
    std::error_code error;
};

/// Writes `dib` as `format` (with the library's save `flags`) under a temporary name
/// beside `file`, flushes it and renames it over `file`: the file appears complete or not
/// at all. The library writes through our own file, so the reason of a failure (disk full,
/// no permission) reaches the result.
[[nodiscard]] PictureSaveResult savePicture(FIBITMAP* dib, FREE_IMAGE_FORMAT format, int flags,
                                            const std::filesystem::path& file);

}  // namespace orvanta::image
