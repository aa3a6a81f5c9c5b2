/*
 * Judges from pixel statistics whether a frame holds colour, plain grey or a Bayer mosaic, and
 * names the resulting codes. ColorDifference compares the three channels of an RGB frame, while
 * BayerOrGrayscale takes a single plane and gathers brightness and roughness for each position of
 * the 2 × 2 cell, deciding by roughness first and by brightness spread second. The functions share
 * no state and only read the image.
 */
#include "sources/color_type.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "image/color_code.h"
#include "sources/source_shape.h"

namespace orvanta::sources {

double ColorDifference(const image::TImgWordRGB& img) {
    // Block sums stay below 16 × 65535, the totals fit a 64-bit integer for any frame.
    std::int64_t difference = 0;
    std::int64_t total = 0;
    // Integer division drops leftover rows and columns; a frame under 4 pixels on either side has
    // no block and ends with total 0.
    for (std::int32_t by = 0; by < img.height / 4; ++by) {
        for (std::int32_t bx = 0; bx < img.width / 4; ++bx) {
            std::int64_t r = 0;
            std::int64_t g = 0;
            std::int64_t b = 0;
            for (std::int32_t y = by * 4; y < by * 4 + 4; ++y) {
                const std::uint16_t* rowR = img.R.pixels[y];
                const std::uint16_t* rowG = img.G.pixels[y];
                const std::uint16_t* rowB = img.B.pixels[y];
                for (std::int32_t x = bx * 4; x < bx * 4 + 4; ++x) {
                    r += rowR[x];
                    g += rowG[x];
                    b += rowB[x];
                }
            }
            // Summing a block before comparing lets pixel noise of opposite sign cancel. Sums r =
            // 1600, g = 1600, b = 800 add 1600 here and 4000 to the total, a ratio of 0.4.
            difference += std::abs(g - r) + std::abs(g - b) + std::abs(r - b);
            total += r + g + b;
        }
    }
    if (total == 0) return 1.0;
    return static_cast<double>(difference) / static_cast<double>(total);
}

std::int32_t BayerOrGrayscale(const image::TImgWord& img, double threshold) {
    // Pixels near black or near saturation say nothing about the filter in front of them.
    constexpr double kLow = 0.003;
    constexpr double kHigh = 0.99;
    std::array<double, 4> S{};
    std::array<double, 4> D{};
    for (std::int32_t y = 0; y < img.height; ++y) {
        const std::uint16_t* line = img.pixels[y];
        const int rowClass = 2 * (y & 1);
        // Starts at 2 because each pixel is compared with the one two columns left, which sits
        // behind the same filter in a mosaic.
        for (std::int32_t c = 2; c < img.width; ++c) {
            const double x = line[c] / 65535.0;
            const double previous = line[c - 2] / 65535.0;
            if (x <= kLow || x >= kHigh || previous <= kLow || previous >= kHigh) continue;
            // Position in the 2 × 2 cell: row 1, column 2 gives class 2.
            const int k = rowClass + (c & 1);
            S[k] += x;
            D[k] += std::abs(x - previous);
        }
    }

    // The two classes with the closest sums: the green positions of a mosaic.
    constexpr std::array<std::array<int, 2>, 6> kPairs{
        {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}};
    std::array<int, 2> pair = kPairs[0];
    double closest = std::abs(S[0] - S[1]);
    for (const auto& candidate : kPairs) {
        const double gap = std::abs(S[candidate[0]] - S[candidate[1]]);
        if (gap < closest) {
            closest = gap;
            pair = candidate;
        }
    }

    double maxS = S[0];
    double minS = S[0];
    for (const double s : S) {
        if (s > maxS) maxS = s;
        if (s < minS) minS = s;
    }
    const double spread = maxS > 0.0 ? (maxS - minS) / maxS : 0.0;

    for (int k = 0; k < 4; ++k) {
        // Makes roughness relative to brightness. A class without counted pixels keeps D = 0 and
        // avoids 0 / 0.
        if (S[k] > 0.0) D[k] /= S[k];
    }

    int E = 0;
    for (int k = 1; k < 4; ++k) {
        if (D[k] < D[E]) E = k;
    }
    std::array<int, 2> others{};
    for (int k = 0, n = 0; k < 4; ++k) {
        if (k != pair[0] && k != pair[1]) others[n++] = k;
    }
    // The roughest class outside the green pair: blue, the dimmest filter on a planet.
    const int C = D[others[1]] > D[others[0]] ? others[1] : others[0];

    // D[C] = 0 means D[E] = 0 too: 0 / 0 is no evidence of a mosaic, so go on to the
    // spread test instead of comparing a NaN.
    if (D[C] > 0.0 && D[E] / D[C] < 0.8) {
        // Indexed by blue's position in the cell: C = 0 is the top left, hence BGGR.
        constexpr std::array<std::int32_t, 4> kByBlue{
            image::kColorBayerBGGR, image::kColorBayerGBRG, image::kColorBayerGRBG,
            image::kColorBayerRGGB};
        return kByBlue[static_cast<std::size_t>(C)];
    }
    // Sums 100, 98, 97, 96 give a spread of 0.04, which is grey at threshold 0.05. With no counted
    // pixels the spread is 0.
    if (spread <= threshold) return image::kColorGrey;
    // Greens on the diagonal 0 and 3 leave 1 and 2 for blue and red.
    if (pair[0] == 0 && pair[1] == 3)
        return C == 1 ? image::kColorBayerGBRG : image::kColorBayerGRBG;
    if (pair[0] == 1 && pair[1] == 2)
        return C == 0 ? image::kColorBayerBGGR : image::kColorBayerRGGB;
    // Closest sums that share a row or column fit no Bayer layout.
    return image::kColorGrey;
}

std::string colorTypeName(std::int32_t colorType, bool yuv, bool yuvFullRange) {
    switch (colorType) {
        case image::kColorGrey:
            return "gray";
        // Only this code looks at the YUV flags.
        case image::kColorRGB:
            if (!yuv) return "rgb";
            return yuvFullRange ? "yuv *" : "yuv";
        case image::kColorBayerRGGB:
            return "bayer rggb";
        case image::kColorBayerGRBG:
            return "bayer grbg";
        case image::kColorBayerGBRG:
            return "bayer gbrg";
        case image::kColorBayerBGGR:
            return "bayer bggr";
        default:
            return "unknown";
    }
}

}  // namespace orvanta::sources
