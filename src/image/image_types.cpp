/*
 * Sizes, empties and copies the image structs while keeping their recorded width and height in
 * step with their pixel arrays. The setSize functions pad rows where vector code needs it and go
 * through reshape, which reallocates only when the shape changes. The RGB versions apply the mono
 * ones to each plane. Copying sizes the destination first and then moves the logical pixels row by
 * row.
 */
#include "image/image_types.h"

#include <algorithm>

namespace orvanta::image {
namespace {

// Keeps the buffer when it already has the wanted shape; an array without rows counts
// as row length 0. Returns whether the buffer was kept.
template <typename T>
bool reshape(Array2D<T>& pixels, std::int32_t rows, std::int32_t rowLength) {
    // The padded shape is what counts: going from 1001 x 700 to 1005 x 700 keeps the buffer, as
    // both need 700 rows of 1008 words.
    const int currentLength = pixels.empty() ? 0 : pixels.rowLength();
    if (pixels.rows() == std::max(rows, 0) && currentLength == std::max(rowLength, 0)) {
        return true;
    }
    // Negative sizes are treated as 0, here and in the comparison above.
    pixels.allocate(std::max(rows, 0), std::max(rowLength, 0));
    return false;
}

}  // namespace

// The FITS fields are left alone here; setSizeImgWord resets them when the frame is next sized.
void initImgWord(TImgWord& img) {
    img.width = 0;
    img.height = 0;
    img.pixels.release();
}

void initImgWordRGB(TImgWordRGB& img) {
    img.width = 0;
    img.height = 0;
    initImgWord(img.R);
    initImgWord(img.G);
    initImgWord(img.B);
}

void initImgLongint(TImgLongint& img) {
    img.width = 0;
    img.height = 0;
    img.pixels.release();
}

void initSquareFrame(TSquareFrame& img) {
    img.width = 0;
    img.height = 0;
    // The average describes the pixels, so it must not outlive them.
    img.avg = kAverageUnset;
    img.pixels.release();
}

std::int32_t setSizeImgWord(TImgWord& img, std::int32_t width, std::int32_t height, bool clear) {
    img.width = width;
    img.height = height;
    // Reset even when the buffer is kept, so a reused frame does not carry the exposure and
    // temperature of the previous one.
    img.fits_exptime = kExposureUnset;
    img.fits_ccdtemp = kCcdTempUnset;
    const std::int32_t rowLength = roundUp8(width);
    reshape(img.pixels, height, rowLength);
    // Without clearing, a kept buffer still holds the old picture, so the caller must overwrite
    // every pixel it reads.
    if (clear) img.pixels.fill(0);
    return rowLength;
}

std::int32_t setSizeImgWordRGB(TImgWordRGB& img, std::int32_t width, std::int32_t height) {
    img.width = width;
    img.height = height;
    setSizeImgWord(img.R, width, height, false);
    setSizeImgWord(img.G, width, height, false);
    // All three planes have the same width, so the row length of B holds for R and G too.
    return setSizeImgWord(img.B, width, height, false);
}

void setSizeImgSingle(TImgSingle& img, std::int32_t width, std::int32_t height) {
    img.width = width;
    img.height = height;
    // Four floats fill 16 bytes, as eight 16-bit words do in setSizeImgWord.
    reshape(img.pixels, height, roundUp4(width));
}

void setSizeImgSingleRGB(TImgSingleRGB& img, std::int32_t width, std::int32_t height) {
    img.width = width;
    img.height = height;
    setSizeImgSingle(img.R, width, height);
    setSizeImgSingle(img.G, width, height);
    setSizeImgSingle(img.B, width, height);
}

std::int32_t setSizeImgLongint(TImgLongint& img, std::int32_t width, std::int32_t height,
                               bool clear) {
    img.width = width;
    img.height = height;
    const std::int32_t rowLength = roundUp4(width);
    reshape(img.pixels, height, rowLength);
    if (clear) img.pixels.fill(0);
    return rowLength;
}

void setSizeContrastImg(TContrastImg& img, std::int32_t width, std::int32_t height,
                        std::int32_t errorWLength, std::int32_t errorHLength) {
    // New error lengths therefore take effect only together with a new width or height.
    if (img.width == width && img.height == height) return;
    img.width = width;
    img.height = height;
    reshape(img.pixels, height, width);
    img.errorW.assign(static_cast<std::size_t>(std::max(errorWLength, 0)), 0.0f);
    img.errorH.assign(static_cast<std::size_t>(std::max(errorHLength, 0)), 0.0f);
}

void copyImgWord(const TImgWord& source, TImgWord& destination) {
    if (&source == &destination) return;
    setSizeImgWord(destination, source.width, source.height, false);
    for (std::int32_t y = 0; y < source.height; ++y) {
        std::copy_n(source.pixels[y], source.width, destination.pixels[y]);
    }
    // These must follow setSizeImgWord, which has just reset them in the destination.
    destination.fits_exptime = source.fits_exptime;
    destination.fits_ccdtemp = source.fits_ccdtemp;
}

// Each plane is sized from its own source plane, not from the outer width and height.
void copyImgWordRGB(const TImgWordRGB& source, TImgWordRGB& destination) {
    destination.width = source.width;
    destination.height = source.height;
    copyImgWord(source.R, destination.R);
    copyImgWord(source.G, destination.G);
    copyImgWord(source.B, destination.B);
}

}  // namespace orvanta::image
