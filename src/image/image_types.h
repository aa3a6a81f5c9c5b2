#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/array2d.h"

namespace orvanta::image {

/// Header values that no FITS file supplied.
inline constexpr float kExposureUnset = -1.0f;
inline constexpr float kCcdTempUnset = -9999.0f;
/// `avg` of a square frame that has not been computed yet.
inline constexpr double kAverageUnset = -1.0;

using TKernel1D = std::vector<float>;
using TKernel1D_longint = std::vector<std::int32_t>;

struct TIndexedSingle {
    std::int32_t index = 0;
    float value = 0.0f;
};

/// A 16-bit mono frame; values always use the full range 0..65535.
struct TImgWord {
    std::int32_t width = 0;
    std::int32_t height = 0;
    float fits_exptime = kExposureUnset;
    float fits_ccdtemp = kCcdTempUnset;
    T2DWordArray pixels;
};
using PImgWord = TImgWord*;

struct TImgWordRGB {
    std::int32_t width = 0;
    std::int32_t height = 0;
    TImgWord R;
    TImgWord G;
    TImgWord B;
};

struct TImgSingle {
    std::int32_t width = 0;
    std::int32_t height = 0;
    T2DSingleArray pixels;
};

struct TImgSingleRGB {
    std::int32_t width = 0;
    std::int32_t height = 0;
    TImgSingle R;
    TImgSingle G;
    TImgSingle B;
};

struct TImgLongint {
    std::int32_t width = 0;
    std::int32_t height = 0;
    T2DLongintArray pixels;
};

/// The squared integer image kept per frame by the analysis.
struct TSquareFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    T2DLongintArray pixels;
    double avg = kAverageUnset;
};

/// The float counterpart of `TSquareFrame`.
struct TDOGSquareFrame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    T2DSingleArray pixels;
    double avg = kAverageUnset;
};

/// A grid of local contrast values; its rows are exactly `width` long (no padding).
struct TContrastImg {
    std::int32_t width = 0;
    std::int32_t height = 0;
    T2DSingleArray pixels;
    std::vector<float> errorW;
    std::vector<float> errorH;
};

/// A loaded master calibration frame with its rounded channel means, channel maxima
/// (each at least 1) and, for flats, its per-pixel gains.
struct TImgWordRGBExtra {
    std::uint16_t avgR = 0;
    std::uint16_t avgG = 0;
    std::uint16_t avgB = 0;
    std::uint16_t maxR = 0;
    std::uint16_t maxG = 0;
    std::uint16_t maxB = 0;
    TImgWordRGB Img;
    TImgSingleRGB ImgS;
};

/// Row `y` of an image: its `width` logical elements.
template <typename Img>
auto row(Img& img, int y) {
    return std::span(img.pixels[y], static_cast<std::size_t>(img.width));
}

/// Row `y` with its padding, for kernels that work in whole vector steps.
template <typename Img>
auto paddedRow(Img& img, int y) {
    return img.pixels.paddedRow(y);
}

[[nodiscard]] constexpr std::int32_t roundUp4(std::int32_t n) noexcept {
    return n % 4 == 0 ? n : n + 4 - n % 4;
}
[[nodiscard]] constexpr std::int32_t roundUp8(std::int32_t n) noexcept {
    return n % 8 == 0 ? n : n + 8 - n % 8;
}

void initImgWord(TImgWord& img);
void initImgWordRGB(TImgWordRGB& img);
void initImgLongint(TImgLongint& img);
void initSquareFrame(TSquareFrame& img);

/// Sizes a mono frame and resets its FITS fields. The rows are kept (contents included)
/// when their number and padded length already fit, so per-frame buffers are reused.
/// Returns the padded row length.
std::int32_t setSizeImgWord(TImgWord& img, std::int32_t width, std::int32_t height, bool clear);
std::int32_t setSizeImgWordRGB(TImgWordRGB& img, std::int32_t width, std::int32_t height);
void setSizeImgSingle(TImgSingle& img, std::int32_t width, std::int32_t height);
void setSizeImgSingleRGB(TImgSingleRGB& img, std::int32_t width, std::int32_t height);
std::int32_t setSizeImgLongint(TImgLongint& img, std::int32_t width, std::int32_t height,
                               bool clear);
/// Does nothing when the size is unchanged, error vectors included.
void setSizeContrastImg(TContrastImg& img, std::int32_t width, std::int32_t height,
                        std::int32_t errorWLength, std::int32_t errorHLength);

/// Deep copy of the logical pixels (not the padding) and the FITS fields.
void copyImgWord(const TImgWord& source, TImgWord& destination);
void copyImgWordRGB(const TImgWordRGB& source, TImgWordRGB& destination);

}  // namespace orvanta::image
