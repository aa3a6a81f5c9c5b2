#include "sources/color_type.h"
#include "image/color_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>

#include "sources/source_shape.h"

namespace orvanta::sources {
namespace {

using image::TImgWord;
using image::TImgWordRGB;

TImgWord monoFrame(int width, int height, const std::function<int(int, int)>& value) {
    TImgWord img;
    image::setSizeImgWord(img, width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            img.pixels[y][x] = static_cast<std::uint16_t>(std::clamp(value(x, y), 0, 65535));
        }
    }
    return img;
}

// Uniform in [-1, 1]; mt19937's output is fixed by the standard, its distributions are not.
double noise(std::mt19937& random) {
    return static_cast<double>(random()) / 2147483647.5 - 1.0;
}

// How the planes of the synthetic planet are made rough.
enum class Roughness {
    Additive,  // the same noise on every filter: blue, the dimmest, is the roughest by far
    Relative,  // noise in proportion to the level, blue a little more: the ratio test passes
               // and the decision falls to the spread and the green pair
};

// A reddish disc on a black sky seen through an RGGB filter whose pattern is shifted by
// (dx, dy), so the top-left cell shows RGGB, GRBG, GBRG or BGGR.
TImgWord planetMosaic(int dx, int dy, Roughness roughness) {
    constexpr int kSize = 128;
    constexpr std::array<double, 4> kLevel{40000, 20000, 20000, 8000};  // R G / G B
    constexpr std::array<double, 4> kRelative{0.05, 0.05, 0.05, 0.055};
    std::mt19937 random(7);
    return monoFrame(kSize, kSize, [&](int x, int y) {
        const double r2 = (x - 64.0) * (x - 64.0) + (y - 64.0) * (y - 64.0);
        if (r2 > 56.0 * 56.0) return 0;
        const int filter = 2 * ((y + dy) & 1) + ((x + dx) & 1);
        const double level = kLevel[filter];
        const double value = roughness == Roughness::Additive
                                 ? level + 400.0 * noise(random)
                                 : level * (1.0 + kRelative[filter] * noise(random));
        return static_cast<int>(value);
    });
}

TEST(ColorType, BayerPhaseOfAReddishPlanet) {
    struct Case {
        int dx, dy;
        std::int32_t expected;
    };
    for (const Case c : {Case{0, 0, image::kColorBayerRGGB}, Case{1, 0, image::kColorBayerGRBG},
                         Case{0, 1, image::kColorBayerGBRG}, Case{1, 1, image::kColorBayerBGGR}}) {
        SCOPED_TRACE("shift " + std::to_string(c.dx) + "," + std::to_string(c.dy));
        EXPECT_EQ(BayerOrGrayscale(planetMosaic(c.dx, c.dy, Roughness::Additive), 0.05),
                  c.expected);
        EXPECT_EQ(BayerOrGrayscale(planetMosaic(c.dx, c.dy, Roughness::Relative), 0.05),
                  c.expected);
    }
}

TEST(ColorType, SpreadWithinTheThresholdIsGrey) {
    // Without a clear roughness contrast only the spread of the levels speaks for a mosaic.
    EXPECT_EQ(BayerOrGrayscale(planetMosaic(0, 0, Roughness::Relative), 1.0), image::kColorGrey);
    // A clear contrast decides before the threshold is looked at.
    EXPECT_EQ(BayerOrGrayscale(planetMosaic(0, 0, Roughness::Additive), 1.0),
              image::kColorBayerRGGB);
}

TEST(ColorType, FramesWithoutAMosaicAreGrey) {
    std::mt19937 random(3);
    struct Case {
        const char* name;
        TImgWord img;
    };
    Case cases[] = {
        {"uniform noise",
         monoFrame(96, 64, [&](int, int) { return 30000 + 20000 * noise(random); })},
        {"black", monoFrame(32, 32, [](int, int) { return 0; })},
        {"saturated", monoFrame(32, 32, [](int, int) { return 65535; })},
        // Every difference is 0: the ratio is 0 / 0 and must not decide anything.
        {"flat grey", monoFrame(32, 32, [](int, int) { return 30000; })},
        {"too narrow for pairs", monoFrame(2, 8, [](int x, int) { return 1000 + 9000 * x; })},
        {"empty", monoFrame(0, 0, [](int, int) { return 0; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BayerOrGrayscale(c.img, 0.05), image::kColorGrey);
    }
}

TEST(ColorType, SmoothMosaicFallsToTheSpreadAndThePair) {
    // Constant levels per filter: every roughness is 0, so the ratio test is skipped (not a
    // NaN comparison) and the green pair with the blue guess decides. With no roughness the
    // first class outside the pair is taken as blue.
    const TImgWord rggb = monoFrame(16, 16, [](int x, int y) {
        constexpr std::array<int, 4> kLevel{40000, 20000, 20000, 8000};
        return kLevel[2 * (y & 1) + (x & 1)];
    });
    EXPECT_EQ(BayerOrGrayscale(rggb, 0.05), image::kColorBayerBGGR);
    const TImgWord grbg = monoFrame(16, 16, [](int x, int y) {
        constexpr std::array<int, 4> kLevel{20000, 40000, 8000, 20000};
        return kLevel[2 * (y & 1) + (x & 1)];
    });
    EXPECT_EQ(BayerOrGrayscale(grbg, 0.05), image::kColorBayerGBRG);
}

TImgWordRGB rgbFrame(int width, int height, int r, int g, int b) {
    TImgWordRGB img;
    image::setSizeImgWordRGB(img, width, height);
    img.R.pixels.fill(static_cast<std::uint16_t>(r));
    img.G.pixels.fill(static_cast<std::uint16_t>(g));
    img.B.pixels.fill(static_cast<std::uint16_t>(b));
    return img;
}

TEST(ColorType, ColorDifferenceOverWholeBlocks) {
    EXPECT_EQ(ColorDifference(rgbFrame(8, 8, 1234, 1234, 1234)), 0.0);
    // Block sums 16 × (300, 200, 100): (1600 + 1600 + 3200) / 9600.
    EXPECT_DOUBLE_EQ(ColorDifference(rgbFrame(8, 4, 300, 200, 100)), 2.0 / 3.0);
    EXPECT_GT(ColorDifference(rgbFrame(8, 8, 20000, 19900, 19800)), 0.002);

    // Colour outside the whole 4 × 4 blocks is not looked at.
    TImgWordRGB edge = rgbFrame(7, 6, 500, 500, 500);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) {
            if (x >= 4 || y >= 4) edge.R.pixels[y][x] = 9000;
        }
    }
    EXPECT_EQ(ColorDifference(edge), 0.0);
}

TEST(ColorType, ColorDifferenceWithoutLightIsOne) {
    EXPECT_EQ(ColorDifference(rgbFrame(8, 8, 0, 0, 0)), 1.0);
    EXPECT_EQ(ColorDifference(rgbFrame(3, 9, 500, 100, 100)), 1.0);  // no whole block
}

TEST(ColorType, Names) {
    struct Case {
        std::int32_t type;
        bool yuv, fullRange;
        const char* name;
    };
    for (const Case c : {Case{0, false, false, "gray"}, Case{1, false, true, "rgb"},
                         Case{1, true, false, "yuv"}, Case{1, true, true, "yuv *"},
                         Case{8, false, false, "bayer rggb"}, Case{9, false, false, "bayer grbg"},
                         Case{10, false, false, "bayer gbrg"}, Case{11, true, true, "bayer bggr"},
                         Case{-1, false, false, "unknown"}, Case{99, false, false, "unknown"}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(colorTypeName(c.type, c.yuv, c.fullRange), c.name);
    }
}

}  // namespace
}  // namespace orvanta::sources
