#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "image/dib.h"

namespace orvanta::image {

/// Frames and master frames hold at most this many pixels: well above any camera's frame.
inline constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 27;

/// Sizes a picture may have; a limit of 0 is none.
struct PictureLimits {
    std::uint64_t maxPixels = 0;      // width × height; when set, also at least one pixel
    std::uint32_t maxSide = 0;        // width and height each
    std::uint64_t maxDib24Bytes = 0;  // bytes as a 24-bit DIB, rows padded to 4 bytes
};

/// Which pictures `loadPicture` reads.
struct PictureLoadOptions {
    /// The formats read, as the file's content shows them; empty for any the library
    /// reads. Limiting them keeps a renamed file from reaching a decoder never meant.
    std::vector<FREE_IMAGE_FORMAT> formats{};
    /// Whether a file whose content the library does not recognise is read by its name.
    bool byExtension = false;
    PictureLimits limits{};
};

/// Reads a picture file through the image library: a regular file only, in one of the
/// formats allowed, and within the limits, which are checked on the header before any
/// pixel is decoded (for formats that can read a header alone) and on the decoded
/// picture. Null for anything else; callers say why in their own words.
[[nodiscard]] Dib loadPicture(const std::filesystem::path& file, const PictureLoadOptions& options);

/// The outcome of writing a picture: `error` is the system's error of the first file
/// operation that failed; without one, a failed write means the image library could not
/// encode the picture.
struct PictureSaveResult {
    bool ok = false;
    std::error_code error;

    /// Why the write failed, in words.
    [[nodiscard]] std::string reason() const {
        return error ? error.message() : "the image library could not encode it";
    }
};

/// Writes `dib` as `format` (with the library's save `flags`) under a temporary name
/// beside `file`, flushes it, reads its header back and renames it over `file`: the file
/// appears complete or not at all. The library writes through our own file, so the reason
/// of a failure (disk full, no permission) reaches the result even when the library
/// reports success.
[[nodiscard]] PictureSaveResult savePicture(FIBITMAP* dib, FREE_IMAGE_FORMAT format, int flags,
                                            const std::filesystem::path& file);

}  // namespace orvanta::image
