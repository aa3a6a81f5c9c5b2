/*
 * Checks the image blurs, the transposition and the gamma curve against plain versions of the same
 * arithmetic. The kernels are tested on their own first, because the later tests take their radius
 * and expected sums from the same kernel functions. Integer blurs must match exactly, while the
 * plain and SSE2 forms of the float blurs may be one apart from the reference and from each other.
 * Blurs that work in place get a copy, so the original stays for comparison.
 */
#include "image/blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "image/image_types.h"

namespace orvanta::image {
namespace {

// The seed fixes the pixels, so a failure can be repeated. Values span the full 16-bit range,
// which lets a gain above 1 push bright areas into the upper limit.
TImgWord makeImage(std::int32_t width, std::int32_t height, unsigned seed) {
    TImgWord img;
    setSizeImgWord(img, width, height, true);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(0, 65535);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x)
            img.pixels[y][x] = static_cast<std::uint16_t>(dist(gen));
    }
    return img;
}

TImgWord uniformImage(std::int32_t width, std::int32_t height, std::uint16_t value) {
    TImgWord img;
    setSizeImgWord(img, width, height, true);
    for (std::int32_t y = 0; y < height; ++y) std::fill_n(img.pixels[y], width, value);
    return img;
}

TImgWord copyOf(const TImgWord& img) {
    TImgWord copy;
    copyImgWord(img, copy);
    return copy;
}

// Logical pixels only: the padding has no meaning.
bool samePixels(const TImgWord& a, const TImgWord& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (std::int32_t y = 0; y < a.height; ++y) {
        if (!std::equal(a.pixels[y], a.pixels[y] + a.width, b.pixels[y])) return false;
    }
    return true;
}

// The two forms of the float sums add in
// different orders, so a result that lies on a rounding edge may differ by one.
bool nearlySamePixels(const TImgWord& a, const TImgWord& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (std::int32_t y = 0; y < a.height; ++y) {
        for (std::int32_t x = 0; x < a.width; ++x) {
            if (std::abs(int(a.pixels[y][x]) - int(b.pixels[y][x])) > 1) return false;
        }
    }
    return true;
}

// The rounding expected of the results: 65534, not 65535, is the highest value, and negative input
// gives 0. In the default mode nearbyint sends halves to the even neighbour, so 2.5 becomes 2 and
// 3.5 becomes 4.
std::uint16_t roundToWord(double v) {
    if (v >= 65534.0) return 65534;
    return v <= 0.0 ? 0 : static_cast<std::uint16_t>(std::nearbyint(v));
}

std::string sizeName(std::int32_t width, std::int32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Widths that are multiples of 8 put the last window's extra element outside the row.
const std::int32_t kWidths[] = {8, 13, 16, 23, 64};

TEST(BlurTest, FloatKernelRadiusTableAndNormalisation) {
    struct Case {
        float sigma;
        std::int32_t r;
    };
    // Each radius makes 2r + 2 a multiple of 8: r = 3 gives 8 entries, r = 7 gives 16. That count
    // is the 2r + 1 weights and one closing zero, which adds nothing to a sum taken eight entries
    // at a time.
    const Case cases[] = {{0.7f, 3},  {1.5f, 3},  {2.0f, 3},  {2.5f, 7},   {3.0f, 7},
                          {4.0f, 11}, {6.0f, 15}, {8.0f, 19}, {10.0f, 23}, {10.5f, 31}};
    for (const Case& c : cases) {
        for (const float gain : {1.0f, 1.3f}) {
            SCOPED_TRACE("sigma " + std::to_string(c.sigma) + ", gain " + std::to_string(gain));
            TKernel1D k;
            ASSERT_EQ(makeGaussFloatKernel(c.sigma, gain, k), c.r);
            ASSERT_EQ(k.size(), static_cast<std::size_t>(2 * c.r + 2));
            EXPECT_EQ(k.back(), 0.0f);
            EXPECT_NEAR(std::accumulate(k.begin(), k.end() - 1, 0.0), gain, 1e-5);
            for (std::int32_t i = 1; i <= c.r; ++i) {
                EXPECT_EQ(k[c.r - i], k[c.r + i]);
                // Dividing by the centre entry cancels gain and normalisation, which leaves the
                // bare curve exp(−i²/2σ²).
                const double shape = std::exp(-(double(i) / c.sigma) * (double(i) / c.sigma) / 2);
                EXPECT_NEAR(k[c.r + i] / k[c.r], shape, 1e-5) << "i = " << i;
            }
        }
    }
}

TEST(BlurTest, CutoffKernelsSearchTheirRadius) {
    // σ = 1: exp(−9/2) ≈ 0.011 is not above 0.05, exp(−4/2) ≈ 0.135 is, so r = 2.
    TKernel1D_longint intKernel;
    ASSERT_EQ(makeGaussIntKernel(1.0f, 0.05f, intKernel, 1000), 2);
    // 1000 times 0.3989, 0.2420 and 0.0540 rounds to 399, 242 and 54. They add up to 991, as the
    // cut tails are not made up for.
    EXPECT_EQ(intKernel, (TKernel1D_longint{54, 242, 399, 242, 54}));

    struct Case {
        float sigma;
        std::int32_t intR;
        std::int32_t halfR;
    };
    // Above the cutoff while r/σ < √(2 ln 20) ≈ 2.448; never below 2; at most 25 and 50.
    const Case cases[] = {{0.3f, 2, 2},    {1.0f, 2, 2},    {3.0f, 7, 7},
                          {10.0f, 24, 24}, {20.0f, 25, 48}, {30.0f, 25, 50}};
    // For σ = 20 the limit is 20 × 2.448 = 48.96: the half kernel gets r = 48, while the integer
    // kernel stops at its maximum of 25.
    for (const Case& c : cases) {
        SCOPED_TRACE("sigma " + std::to_string(c.sigma));
        EXPECT_EQ(makeGaussIntKernel(c.sigma, 0.05f, intKernel, 1000), c.intR);
        EXPECT_EQ(intKernel.size(), static_cast<std::size_t>(2 * c.intR + 1));
        TKernel1D half;
        makeGaussHalfKernel(c.sigma, 0.05f, half);
        // The half kernel starts at the centre, so entry i is the weight at distance i and there
        // are r + 1 of them.
        ASSERT_EQ(half.size(), static_cast<std::size_t>(c.halfR + 1));
        const double norm = 1.0 / (c.sigma * std::sqrt(2.0 * std::numbers::pi));
        EXPECT_NEAR(half[0] / norm, 1.0, 1e-6);
        // For i = 2 the exponent i²/2σ² is 2/σ². A ratio is compared because at σ = 0.3 the weight
        // is so small that an absolute tolerance would accept zero. The least radius of 2 makes
        // this entry exist for every σ.
        EXPECT_NEAR(half[2] / (norm * std::exp(-2.0 / (c.sigma * c.sigma))), 1.0, 1e-5);
    }
}

// Uniform 1000 with gain 1. The float kernel adds up to the gain, so every pixel stays
// 1000. The integer kernel is cut where its tails fall to 5 % of the peak and is not
// renormalised: its entries add up to 977 of 1000 at σ = 2, so the inner pixels become 977
// while the border of width r keeps 1000.
TEST(BlurTest, UniformImageStaysUniform) {
    TKernel1D_longint intKernel;
    // r is 4 here, as 2 × 2.448 = 4.9. The rounded entries are 199 in the centre and 176, 121, 65
    // and 27 on either side: 199 + 2 × 389 = 977.
    const std::int32_t intR = makeGaussIntKernel(2.0f, 0.05f, intKernel, 1000);
    const auto intSum = std::accumulate(intKernel.begin(), intKernel.end(), 0);
    ASSERT_EQ(intSum, 977);
    struct Case {
        const char* name;
        void (*blur)(TImgWord&);
        std::int32_t r;
        int inner;
    };
    // r = 0 makes every pixel count as inner, which suits the float blurs: their border and their
    // blurred pixels must both be 1000.
    const Case cases[] = {
        {"vertical int", [](TImgWord& img) { blurVerticalInt(2.0f, 1.0f, img); }, intR, intSum},
        {"horizontal int", [](TImgWord& img) { blurHorizontalInt(2.0f, 1.0f, img); }, intR, intSum},
        {"horizontal float", [](TImgWord& img) { blurHorizontalFloat(2.0f, 1.0f, img, true); }, 0,
         1000},
        {"rows transposed twice",
         [](TImgWord& img) {
             // Each call blurs along the rows and swaps the axes, so the pair covers both
             // directions and ends at 21 x 16 again.
             TImgWord t;
             blurRowsTransposed(2.0f, 1.0f, img, t, true);
             blurRowsTransposed(2.0f, 1.0f, t, img, true);
         },
         0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImgWord img = uniformImage(21, 16, 1000);
        c.blur(img);
        ASSERT_EQ(img.width, 21);
        ASSERT_EQ(img.height, 16);
        for (std::int32_t y = 0; y < img.height; ++y) {
            for (std::int32_t x = 0; x < img.width; ++x) {
                const bool inner =
                    x >= c.r && x < img.width - c.r && y >= c.r && y < img.height - c.r;
                ASSERT_EQ(img.pixels[y][x], inner ? c.inner : 1000) << "at " << x << ", " << y;
            }
        }
    }
}

TEST(BlurTest, IntBlursMatchTheIntegerSumsAndKeepTheBorder) {
    for (const bool vertical : {false, true}) {
        for (const float gain : {1.0f, 1.7f}) {
            // With r = 3 a width of 5 has no inner column, so the image must come back unchanged;
            // 13 leaves columns 3 to 9.
            for (const std::int32_t width : {5, 13, 16}) {
                const std::int32_t height = 11;
                SCOPED_TRACE(std::string(vertical ? "vertical" : "horizontal") + ", gain " +
                             std::to_string(gain) + ", " + sizeName(width, height));
                const float sigma = 1.5f;
                TKernel1D_longint k;
                const std::int32_t r = makeGaussIntKernel(sigma, 0.05f, k, 1000);
                const TImgWord original = makeImage(width, height, 7 + width);
                TImgWord img = copyOf(original);
                vertical ? blurVerticalInt(sigma, gain, img) : blurHorizontalInt(sigma, gain, img);
                for (std::int32_t y = 0; y < height; ++y) {
                    for (std::int32_t x = 0; x < width; ++x) {
                        std::uint16_t want = original.pixels[y][x];
                        // All four sides keep a border of r pixels, although the sum runs along
                        // one axis only.
                        if (y >= r && y < height - r && x >= r && x < width - r) {
                            std::int64_t s = 0;
                            for (std::int32_t j = 0; j <= 2 * r; ++j) {
                                s += k[j] * std::int64_t{vertical ? original.pixels[y - r + j][x]
                                                                  : original.pixels[y][x - r + j]};
                            }
                            // The kernel is scaled by 1000, and the gain is applied to the whole
                            // sum before the single rounding. A sum of 50 000 000 with gain 1.7
                            // gives 85 000 and ends as 65534.
                            want = roundToWord(double(s) * gain / 1000.0);
                        }
                        ASSERT_EQ(img.pixels[y][x], want) << "at " << x << ", " << y;
                    }
                }
            }
        }
    }
}

// The double-precision value of the float blur at (x, y) of `img`, or the pixel itself in
// the unblurred border columns.
double floatBlurReference(const TImgWord& img, const TKernel1D& k, std::int32_t r, std::int32_t x,
                          std::int32_t y) {
    // Knows the border columns only. Border rows are up to the caller, because blurHorizontalFloat
    // keeps them while blurRowsTransposed blurs every row.
    if (x < r || x >= img.width - r) return img.pixels[y][x];
    double s = 0.0;
    for (std::int32_t j = 0; j <= 2 * r; ++j) s += double(k[j]) * img.pixels[y][x - r + j];
    return s;
}

// Float sums may land the other side of .5 than the double reference: at most 1 apart.
constexpr int kFloatBlurTolerance = 1;

TEST(BlurTest, HorizontalFloatBlurMatchesReferenceInBothForms) {
    // At width 8 and r = 3 the last inner pixel is x = 4, and its eight kernel entries span
    // columns 1 to 8, one past the row.
    for (const std::int32_t width : kWidths) {
        for (const float sigma : {1.5f, 2.5f, 4.0f}) {
            // Nine rows leave rows 3 to 5 to blur at r = 3. At r = 7 and r = 11 every row is
            // border, so the whole image has to stay as it was.
            const std::int32_t height = 9;
            SCOPED_TRACE(sizeName(width, height) + ", sigma " + std::to_string(sigma));
            const float gain = 1.2f;  // bright pixels reach the 65534 clamp
            TKernel1D k;
            const std::int32_t r = makeGaussFloatKernel(sigma, gain, k);
            const TImgWord original = makeImage(width, height, 11 + width);
            TImgWord results[2];
            for (const bool sse2 : {false, true}) {
                TImgWord img = copyOf(original);
                blurHorizontalFloat(sigma, gain, img, sse2);
                for (std::int32_t y = 0; y < height; ++y) {
                    for (std::int32_t x = 0; x < width; ++x) {
                        const bool border = y < r || y >= height - r;
                        const double want = border ? original.pixels[y][x]
                                                   : floatBlurReference(original, k, r, x, y);
                        ASSERT_NEAR(img.pixels[y][x], roundToWord(want), kFloatBlurTolerance)
                            << "at " << x << ", " << y << (sse2 ? ", sse2" : ", plain");
                        // The tolerance above would let a border pixel of 65535 pass as 65534; the
                        // border must be kept exactly, without the clamp.
                        if (border || x < r || x >= width - r) {
                            ASSERT_EQ(img.pixels[y][x], original.pixels[y][x]);
                        }
                    }
                }
                results[sse2] = std::move(img);
            }
            EXPECT_TRUE(nearlySamePixels(results[0], results[1])) << "plain and sse2 differ";
        }
    }
}

TEST(BlurTest, RowsTransposedBlursEveryRowAndTransposes) {
    for (const std::int32_t width : kWidths) {
        const std::int32_t height = 6;
        const float sigma = 2.5f;
        const float gain = 1.0f;
        SCOPED_TRACE(sizeName(width, height));
        TKernel1D k;
        const std::int32_t r = makeGaussFloatKernel(sigma, gain, k);
        TImgWord original = makeImage(width, height, 23 + width);
        original.fits_exptime = 0.25f;
        TImgWord results[2];
        for (const bool sse2 : {false, true}) {
            // A reused output of the right size holding another frame's pixels.
            TImgWord out = uniformImage(height, width, 65535);
            blurRowsTransposed(sigma, gain, original, out, sse2);
            ASSERT_EQ(out.width, height);
            ASSERT_EQ(out.height, width);
            EXPECT_EQ(out.pixels.rowLength(), roundUp8(height));
            EXPECT_EQ(out.fits_exptime, 0.25f);
            for (std::int32_t y = 0; y < height; ++y) {
                for (std::int32_t x = 0; x < width; ++x) {
                    ASSERT_NEAR(out.pixels[x][y],
                                roundToWord(floatBlurReference(original, k, r, x, y)),
                                kFloatBlurTolerance)
                        << "at " << x << ", " << y << (sse2 ? ", sse2" : ", plain");
                    // There is no condition on y: only the first and last r columns pass through
                    // unblurred. At widths 8 and 13 with r = 7 that is every column.
                    if (x < r || x >= width - r) {
                        ASSERT_EQ(out.pixels[x][y], original.pixels[y][x]) << "border";
                    }
                }
            }
            results[sse2] = std::move(out);
        }
        EXPECT_TRUE(nearlySamePixels(results[0], results[1])) << "plain and sse2 differ";

        // The output may be the input itself.
        TImgWord inPlace = copyOf(original);
        // With one object as source and target, pixels already written must not feed later sums,
        // so the result has to equal the SSE2 run into a separate image exactly.
        blurRowsTransposed(sigma, gain, inPlace, inPlace, true);
        EXPECT_TRUE(samePixels(inPlace, results[1]));
    }
}

TEST(BlurTest, TransposeSwapsAxesAndTwiceGivesTheImageBack) {
    // Sizes on and off multiples of 8, a single pixel, and an empty image, which has no corners to
    // look at and skips those checks.
    const std::pair<std::int32_t, std::int32_t> sizes[] = {
        {1, 1}, {13, 5}, {8, 16}, {70, 33}, {0, 0}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(sizeName(width, height));
        TImgWord original = makeImage(width, height, 31 + width);
        original.fits_exptime = 2.5f;
        original.fits_ccdtemp = -10.0f;
        TImgWord img = copyOf(original);
        transposeImgWord(img);
        ASSERT_EQ(img.width, height);
        ASSERT_EQ(img.height, width);
        EXPECT_EQ(img.fits_exptime, 2.5f);
        EXPECT_EQ(img.fits_ccdtemp, -10.0f);
        if (width > 0) {
            EXPECT_EQ(img.pixels.rowLength(), roundUp8(height));
            EXPECT_EQ(img.pixels[width - 1][0], original.pixels[0][width - 1]);
            EXPECT_EQ(img.pixels[0][height - 1], original.pixels[height - 1][0]);
        }
        transposeImgWord(img);
        EXPECT_TRUE(samePixels(img, original));
    }
}

TEST(BlurTest, GammaCurve) {
    // 256 × 256 holds every 16-bit value once; 257 rows take the table path as well.
    for (const std::int32_t height : {256, 257}) {
        SCOPED_TRACE("height " + std::to_string(height));
        TImgWord original;
        setSizeImgWord(original, 256, height, true);
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < 256; ++x) {
                // Value v sits at row v / 256, column v % 256, which the lookup further down
                // relies on. The mask makes row 256 start again at 0.
                original.pixels[y][x] = static_cast<std::uint16_t>((y * 256 + x) & 0xFFFF);
            }
        }
        TImgWord img = copyOf(original);
        applyGamma(1.0f, img);
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < 256; ++x) {
                const std::uint16_t p = original.pixels[y][x];
                // With gamma 1 the curve changes nothing but the top value, which the limit brings
                // down to 65534.
                ASSERT_EQ(img.pixels[y][x], p == 65535 ? 65534 : p) << "p = " << p;
            }
        }
        for (const float gamma : {0.5f, 2.2f}) {
            SCOPED_TRACE("gamma " + std::to_string(gamma));
            TImgWord curved = copyOf(original);
            applyGamma(gamma, curved);
            for (const std::uint16_t p : {0, 1, 100, 32768, 65000, 65534, 65535}) {
                // For p = 100 and gamma 0.5 this is √(100 / 65535) × 65535 = 2559.98, rounded to
                // 2560. p = 65535 gives 65535 for either gamma and is limited to 65534.
                const double want = std::pow(p / 65535.0, double(gamma)) * 65535.0;
                EXPECT_EQ(curved.pixels[p / 256][p % 256], roundToWord(want)) << "p = " << p;
            }
        }
    }
}

}  // namespace
}  // namespace orvanta::image
