#include "image/blur.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "image/vector_kernels.h"

namespace orvanta::image {
namespace {

constexpr float kIntKernelCutoff = 0.05f;
constexpr std::int32_t kIntKernelScale = 1000;

// exp(−(i/σ)²/2), with i/σ rounded to a float as the weights are defined.
double gaussShape(std::int32_t i, float sigma) {
    const float t = static_cast<float>(i) / sigma;
    return std::exp(-(static_cast<double>(t) * t) / 2.0);
}

double gauss(std::int32_t i, float sigma) {
    return gaussShape(i, sigma) / (static_cast<double>(sigma) * std::sqrt(2.0 * std::numbers::pi));
}

// The largest r ≤ start whose shape value (as a float) is above the cutoff, but never
// below 2.
std::int32_t searchRadius(float sigma, float cutoff, std::int32_t start) {
    std::int32_t r = start;
    while (static_cast<float>(gaussShape(r, sigma)) <= cutoff && r >= 3) --r;
    return r;
}

// Rounds to nearest (ties to even) into 0..65534: the filters never write 65535.
std::uint16_t clampRoundWord(double v) {
    if (!(v > 0.0)) return 0;  // NaN too
    if (v >= 65534.0) return 65534;
    return static_cast<std::uint16_t>(std::nearbyint(v));
}

// Sum of k[j] × line[j * step] for j = 0 .. 2r, for every output of a row or column.
// The accumulator is 32-bit whenever no sum can overflow it, else 64-bit.
template <typename Acc>
void intBlurRows(const TKernel1D_longint& kernel, std::int32_t r, float gain, const TImgWord& src,
                 TImgWord& img, bool vertical) {
    const std::int32_t width = img.width;
    const std::int32_t height = img.height;
    std::vector<Acc> sums(static_cast<std::size_t>(width));
    for (std::int32_t y = r; y < height - r; ++y) {
        std::fill(sums.begin(), sums.end(), Acc{0});
        for (std::int32_t j = 0; j <= 2 * r; ++j) {
            const Acc weight = kernel[static_cast<std::size_t>(j)];
            // line[x − r] is the pixel under weight j for output x: vertically the row
            // y − r + j at column x, horizontally row y at column x − r + j.
            const std::uint16_t* line = vertical ? src.pixels[y - r + j] + r : src.pixels[y] + j;
            for (std::int32_t x = r; x < width - r; ++x) sums[x] += weight * line[x - r];
        }
        std::uint16_t* out = img.pixels[y];
        for (std::int32_t x = r; x < width - r; ++x) {
            out[x] = clampRoundWord(static_cast<double>(sums[x]) * gain / kIntKernelScale);
        }
    }
}

void intBlur(float sigma, float gain, TImgWord& img, bool vertical) {
    TKernel1D_longint kernel;
    const std::int32_t r = makeGaussIntKernel(sigma, kIntKernelCutoff, kernel, kIntKernelScale);
    if (img.width <= 2 * r || img.height <= 2 * r) return;
    TImgWord copy;
    copyImgWord(img, copy);
    double bound = 0.0;
    for (const std::int32_t k : kernel) bound += std::abs(static_cast<double>(k)) * 65535.0;
    // Tiny σ gives weights large enough to overflow a 32-bit sum.
    if (bound <= std::numeric_limits<std::int32_t>::max()) {
        intBlurRows<std::int32_t>(kernel, r, gain, copy, img, vertical);
    } else {
        intBlurRows<std::int64_t>(kernel, r, gain, copy, img, vertical);
    }
}

// Blurs one row with the float kernel: for i in [0, width − 2r) calls
// write(r + i, value). The window of the last output reaches one element past the row
// (weight 0), so the row is read from a zero-padded copy, never beyond its storage.
template <typename Write>
void floatBlurRow(const std::uint16_t* row, std::int32_t width, const TKernel1D& kernel,
                  std::int32_t r, decltype(&plain::dotWordsSingles) dot,
                  std::vector<std::uint16_t>& line, Write write) {
    std::copy_n(row, width, line.begin());
    const int steps = static_cast<int>(kernel.size() / 8);
    for (std::int32_t i = 0; i < width - 2 * r; ++i) {
        write(r + i, clampRoundWord(dot(line.data() + i, kernel.data(), steps)));
    }
}

void transposeInto(const TImgWord& img, TImgWord& out) {
    setSizeImgWord(out, img.height, img.width, true);
    // Square tiles keep both the rows read and the columns written in cache.
    constexpr std::int32_t kTile = 32;
    for (std::int32_t y0 = 0; y0 < img.height; y0 += kTile) {
        const std::int32_t y1 = std::min(y0 + kTile, img.height);
        for (std::int32_t x0 = 0; x0 < img.width; x0 += kTile) {
            const std::int32_t x1 = std::min(x0 + kTile, img.width);
            for (std::int32_t y = y0; y < y1; ++y) {
                const std::uint16_t* src = img.pixels[y];
                for (std::int32_t x = x0; x < x1; ++x) out.pixels[x][y] = src[x];
            }
        }
    }
    out.fits_exptime = img.fits_exptime;
    out.fits_ccdtemp = img.fits_ccdtemp;
}

}  // namespace

void makeGaussHalfKernel(float sigma, float cutoff, TKernel1D& kernel) {
    assert(sigma > 0.0f);
    const std::int32_t r = searchRadius(sigma, cutoff, 50);
    kernel.resize(static_cast<std::size_t>(r) + 1);
    for (std::int32_t i = 0; i <= r; ++i) kernel[i] = static_cast<float>(gauss(i, sigma));
}

std::int32_t makeGaussIntKernel(float sigma, float cutoff, TKernel1D_longint& kernel,
                                std::int32_t scale) {
    assert(sigma > 0.0f);
    const std::int32_t r = searchRadius(sigma, cutoff, 25);
    kernel.assign(2 * static_cast<std::size_t>(r) + 1, 0);
    for (std::int32_t i = 0; i <= r; ++i) {
        // Clamped so that an absurdly small σ cannot overflow the conversion.
        const double v =
            std::clamp(std::nearbyint(gauss(i, sigma) * scale), -2147483648.0, 2147483647.0);
        const auto entry = std::isnan(v) ? 0 : static_cast<std::int32_t>(v);
        kernel[r - i] = entry;
        kernel[r + i] = entry;
    }
    return r;
}

std::int32_t makeGaussFloatKernel(float sigma, float gain, TKernel1D& kernel) {
    assert(sigma > 0.0f);
    // 2r + 2 is a multiple of 8 for every radius of the table.
    const std::int32_t r = sigma > 10.0f  ? 31
                           : sigma > 9.0f ? 23
                           : sigma > 7.0f ? 19
                           : sigma > 5.0f ? 15
                           : sigma > 3.0f ? 11
                           : sigma > 2.0f ? 7
                                          : 3;
    std::vector<double> g(static_cast<std::size_t>(r) + 1);
    for (std::int32_t i = 0; i <= r; ++i) g[i] = gauss(i, sigma);
    double sum = g[0];
    for (std::int32_t i = 1; i <= r; ++i) sum += 2.0 * g[i];
    kernel.assign(2 * static_cast<std::size_t>(r) + 2, 0.0f);
    for (std::int32_t i = 0; i <= r; ++i) {
        const auto entry = static_cast<float>(gain * g[i] / sum);
        kernel[r - i] = entry;
        kernel[r + i] = entry;
    }
    return r;
}

void blurVerticalInt(float sigma, float gain, TImgWord& img) {
    intBlur(sigma, gain, img, true);
}

void blurHorizontalInt(float sigma, float gain, TImgWord& img) {
    intBlur(sigma, gain, img, false);
}

void blurRowsTransposed(float sigma, float gain, const TImgWord& img, TImgWord& out, bool sse2) {
    if (&img == &out) {
        TImgWord result;
        blurRowsTransposed(sigma, gain, img, result, sse2);
        out = std::move(result);
        return;
    }
    TKernel1D kernel;
    const std::int32_t r = makeGaussFloatKernel(sigma, gain, kernel);
    // The border columns go over unblurred, so no pixel of `out` keeps stale content.
    transposeInto(img, out);
    const auto dot = vectorKernels(sse2).dotWordsSingles;
    std::vector<std::uint16_t> line(static_cast<std::size_t>(img.width) + 8, 0);
    for (std::int32_t y = 0; y < img.height; ++y) {
        floatBlurRow(img.pixels[y], img.width, kernel, r, dot, line,
                     [&](std::int32_t x, std::uint16_t v) { out.pixels[x][y] = v; });
    }
}

void blurHorizontalFloat(float sigma, float gain, TImgWord& img, bool sse2) {
    TKernel1D kernel;
    const std::int32_t r = makeGaussFloatKernel(sigma, gain, kernel);
    const auto dot = vectorKernels(sse2).dotWordsSingles;
    std::vector<std::uint16_t> line(static_cast<std::size_t>(img.width) + 8, 0);
    for (std::int32_t y = r; y < img.height - r; ++y) {
        std::uint16_t* row = img.pixels[y];
        // The row is copied into `line` before any pixel of it is written.
        floatBlurRow(row, img.width, kernel, r, dot, line,
                     [row](std::int32_t x, std::uint16_t v) { row[x] = v; });
    }
}

void transposeImgWord(TImgWord& img) {
    TImgWord result;
    transposeInto(img, result);
    img = std::move(result);
}

void applyGamma(float gamma, TImgWord& img) {
    const auto curve = [gamma](std::uint16_t p) {
        return clampRoundWord(std::pow(p / 65535.0, static_cast<double>(gamma)) * 65535.0);
    };
    const std::int64_t count = std::int64_t{img.width} * img.height;
    if (count <= 0) return;
    // A table pays for itself once a frame has more pixels than there are 16-bit values.
    std::vector<std::uint16_t> table;
    if (count > 65536) {
        table.resize(65536);
        for (std::uint32_t p = 0; p < 65536; ++p) table[p] = curve(static_cast<std::uint16_t>(p));
    }
    for (std::int32_t y = 0; y < img.height; ++y) {
        std::uint16_t* row = img.pixels[y];
        for (std::int32_t x = 0; x < img.width; ++x) {
            row[x] = table.empty() ? curve(row[x]) : table[row[x]];
        }
    }
}

}  // namespace orvanta::image
