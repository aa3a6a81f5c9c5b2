/*
 * Copies mono, RGB or 8-bit pixel buffers into a temporary FreeImage bitmap and writes that bitmap
 * to disk through savePicture. The two 16-bit savers go through saveDib, which picks the format
 * from the file name, while the JPEG saver fixes its format itself. The bitmap is held by a Dib,
 * so each return path unloads it. Failures come back as text in SaveResult.
 */
#include "image/image_save.h"

#include "image/dib.h"
#include "image/picture_file.h"

#include <FreeImage.h>

#include <algorithm>
#include <memory>

namespace orvanta::image {
namespace {

std::string tooSmallMessage(std::int32_t width, std::int32_t height,
                            const std::filesystem::path& file) {
    return "Image height or width too small" + std::to_string(width) + " x " +
           std::to_string(height) + file.string();
}

// FreeImage keeps scan lines bottom-up; our rows are top-down.
template <typename Pixel>
Pixel* scanLine(FIBITMAP* dib, std::int32_t height, std::int32_t y) {
    return reinterpret_cast<Pixel*>(FreeImage_GetScanLine(dib, height - 1 - y));
}

// The format must be writable and able to hold this pixel type, which is checked before
// savePicture touches the disk. A 16-bit RGB bitmap named ".jpg" is refused here, because JPEG
// holds 8-bit channels.
SaveResult saveDib(FIBITMAP* dib, FREE_IMAGE_TYPE type, const std::filesystem::path& file,
                   bool quick = false) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(file.c_str());
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(format) ||
        !FreeImage_FIFSupportsExportType(format, type)) {
        return {false, "Cannot write this image type as " + file.string()};
    }
    // Only PNG gets a special flag; 0 leaves other formats at the library's default, quick or not.
    const int flags = quick && format == FIF_PNG ? PNG_Z_BEST_SPEED : 0;
    const PictureSaveResult result = savePicture(dib, format, flags, file);
    if (!result.ok) return {false, "Could not write " + file.string() + ": " + result.reason()};
    return {true, {}};
}

}  // namespace

SaveResult saveImgWordRGB(const TImgWordRGB& img, const std::filesystem::path& file) {
    if (img.width <= 0 || img.height <= 0) {
        return {false, tooSmallMessage(img.width, img.height, file)};
    }
    // 48 bits are three channels of 16.
    Dib dib(FreeImage_AllocateT(FIT_RGB16, img.width, img.height, 48));
    if (!dib) return {false, "Could not write " + file.string()};
    for (std::int32_t y = 0; y < img.height; ++y) {
        FIRGB16* out = scanLine<FIRGB16>(dib.get(), img.height, y);
        const std::uint16_t* r = img.R.pixels[y];
        const std::uint16_t* g = img.G.pixels[y];
        const std::uint16_t* b = img.B.pixels[y];
        // The three planes are interleaved into one scan line. Each plane must be at least as
        // large as the outer width and height, the only sizes checked above.
        for (std::int32_t x = 0; x < img.width; ++x) out[x] = FIRGB16{r[x], g[x], b[x]};
    }
    return saveDib(dib.get(), FIT_RGB16, file);
}

SaveResult saveImgWord(const TImgWord& img, const std::filesystem::path& file, bool asRGB,
                       bool quick) {
    if (img.width <= 0 || img.height <= 0) {
        return {false, tooSmallMessage(img.width, img.height, file)};
    }
    const FREE_IMAGE_TYPE type = asRGB ? FIT_RGB16 : FIT_UINT16;
    Dib dib(FreeImage_AllocateT(type, img.width, img.height, asRGB ? 48 : 16));
    if (!dib) return {false, "Could not write " + file.string()};
    for (std::int32_t y = 0; y < img.height; ++y) {
        const std::uint16_t* in = img.pixels[y];
        if (asRGB) {
            FIRGB16* out = scanLine<FIRGB16>(dib.get(), img.height, y);
            for (std::int32_t x = 0; x < img.width; ++x) out[x] = FIRGB16{in[x], in[x], in[x]};
        } else {
            std::uint16_t* out = scanLine<std::uint16_t>(dib.get(), img.height, y);
            // Only the logical width is copied. A 1001-pixel row is stored as 1008 values, but its
            // scan line holds 2004 bytes, so copying the padding too would run past it.
            std::copy_n(in, img.width, out);
        }
    }
    return saveDib(dib.get(), type, file, quick);
}

SaveResult saveJpegRGB8(const std::uint8_t* rgb, std::int32_t width, std::int32_t height,
                        std::size_t stride, const std::filesystem::path& file, int quality) {
    if (width <= 0 || height <= 0) return {false, tooSmallMessage(width, height, file)};
    Dib dib(FreeImage_Allocate(width, height, 24));
    if (!dib) return {false, "Could not write " + file.string()};
    for (std::int32_t y = 0; y < height; ++y) {
        // The stride may exceed three bytes times the width; bytes after the last pixel of a row
        // are skipped.
        const std::uint8_t* in = rgb + stride * static_cast<std::size_t>(y);
        BYTE* out = scanLine<BYTE>(dib.get(), height, y);
        for (std::int32_t x = 0; x < width; ++x, in += 3, out += 3) {
            // FreeImage's channel order depends on the platform, so the positions come from its
            // constants rather than being fixed as 0, 1, 2.
            out[FI_RGBA_RED] = in[0];
            out[FI_RGBA_GREEN] = in[1];
            out[FI_RGBA_BLUE] = in[2];
        }
    }
    // A quality of 0 becomes 1, since 0 as a flag would select the library's default quality.
    const PictureSaveResult result =
        savePicture(dib.get(), FIF_JPEG, std::clamp(quality, 1, 100), file);
    if (!result.ok) return {false, "Could not write " + file.string() + ": " + result.reason()};
    return {true, {}};
}

}  // namespace orvanta::image
