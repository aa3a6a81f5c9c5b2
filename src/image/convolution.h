#pragma once

#include <array>
#include <cstdint>

#include "image/image_types.h"

namespace orvanta::image {

/// A 5 × 5 integer kernel, row by row, with the divisor and the bias added after dividing.
struct TConvolutionKernel5 {
    std::array<std::int32_t, 25> coefficients{};
    std::int32_t divisor = 1;
    double bias = 0.0;
};

/// Convolves a 16-bit image into `destination` (resized to match; it must not be `source`):
/// each value = (Σ coefficient × neighbour) / divisor + bias, rounded and clamped to
/// 0..65535. The picture's edge pixels stand in for neighbours beyond it; a divisor of 0
/// acts as 1.
void convolveImgWord(const TImgWord& source, const TConvolutionKernel5& kernel,
                     TImgWord& destination);
/// The same for each channel of a colour image.
void convolveImgWordRGB(const TImgWordRGB& source, const TConvolutionKernel5& kernel,
                        TImgWordRGB& destination);

}  // namespace orvanta::image
