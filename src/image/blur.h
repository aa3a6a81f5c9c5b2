#pragma once

#include <cstdint>

#include "image/image_types.h"

namespace orvanta::image {

// Gaussian weights use g(i) = exp(−(i/σ)²/2) / (σ√(2π)) with i/σ rounded to a float first.
// Every filter works on 16-bit frames in place (or into `out`) and writes values 0..65534.

/// One-sided Gaussian weights: `kernel` gets r + 1 entries, entry i = g(i). r is the
/// largest radius up to 50 whose unnormalised weight exp(−(r/σ)²/2) is above `cutoff`,
/// but at least 2. σ > 0.
void makeGaussHalfKernel(float sigma, float cutoff, TKernel1D& kernel);

/// Integer Gaussian: `kernel` gets 2r + 1 entries, entry r ± i = g(i) × `scale` rounded.
/// r is searched as in `makeGaussHalfKernel` but from 25. Returns r.
std::int32_t makeGaussIntKernel(float sigma, float cutoff, TKernel1D_longint& kernel,
                                std::int32_t scale);

/// Float Gaussian for the vector blur: `kernel` gets 2r + 2 entries (a multiple of 8), the
/// first 2r + 1 adding up to `gain` and the last 0. r (3 to 31) comes from a table by σ.
/// Returns r.
std::int32_t makeGaussFloatKernel(float sigma, float gain, TKernel1D& kernel);

/// Integer blur along columns (cutoff 0.05, scale 1000), multiplied by `gain`. Pixels within
/// r of any border keep their values.
void blurVerticalInt(float sigma, float gain, TImgWord& img);

/// Integer blur along rows, as `blurVerticalInt`.
void blurHorizontalInt(float sigma, float gain, TImgWord& img);

/// Float blur of every row of `img`, written transposed into `out` (sized height × width;
/// `out` may be `img`). The r columns at each end of a row are not blurred: their pixels
/// are transposed unchanged. `sse2` chooses the vector inner product; both forms give
/// identical results.
void blurRowsTransposed(float sigma, float gain, const TImgWord& img, TImgWord& out, bool sse2);

/// Float blur along rows in place; pixels within r of any border keep their values.
void blurHorizontalFloat(float sigma, float gain, TImgWord& img, bool sse2);

/// Replaces `img` by its transpose (width and height exchanged, rows padded anew). The FITS
/// fields are kept.
void transposeImgWord(TImgWord& img);

/// Every pixel p becomes 65535 × (p / 65535)^γ rounded, at most 65534.
void applyGamma(float gamma, TImgWord& img);

}  // namespace orvanta::image
