/*
 * Tests the 5 × 5 sharpening kernel from two sides: how its file is decoded and how a picture is
 * filtered with it. The first tests write big-endian word files into a temporary folder, load them
 * and compare the fields. The convolution tests run hand-made kernels over a ramp whose pixels all
 * differ, so a result tells which source pixel was read. Coefficients lie row by row, so index 12
 * is the centre.
 */
#include "output/sharpening_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/convolution.h"
#include "support/temp_dir.h"

namespace orvanta::output {
namespace {

using image::TConvolutionKernel5;

// High byte first, whatever the byte order of the machine: 10001 is 0x2711 and becomes 27 11.
std::string bigEndianWords(const std::vector<std::uint16_t>& words) {
    std::string out;
    for (const std::uint16_t w : words) {
        out += static_cast<char>(w >> 8);
        out += static_cast<char>(w & 0xFF);
    }
    return out;
}

TEST(SharpeningKernel, FilterFileWordsDecode) {
    // 25 coefficients, then the divisor at 25 and the bias at 26, 54 bytes in all. A coefficient
    // word above 10000 has 65536 subtracted; a small bias word is divided by 255, so 510 gives
    // 2.0.
    std::vector<std::uint16_t> words(27, 0);
    words[0] = 65535;  // -1
    words[1] = 10000;  // largest positive as is
    words[2] = 10001;  // 10001 - 65536
    words[12] = 7;
    words[24] = 65534;  // -2
    words[25] = 65535;  // divisor 0
    words[26] = 510;    // bias 2
    testing::TempDir dir;
    TConvolutionKernel5 kernel;
    ASSERT_TRUE(LoadSharpeningKernel(dir.write("k.acf", bigEndianWords(words)), kernel));
    EXPECT_EQ(kernel.coefficients[0], -1);
    EXPECT_EQ(kernel.coefficients[1], 10000);
    EXPECT_EQ(kernel.coefficients[2], -55535);
    EXPECT_EQ(kernel.coefficients[12], 7);
    EXPECT_EQ(kernel.coefficients[24], -2);
    EXPECT_EQ(kernel.divisor, 0);
    EXPECT_DOUBLE_EQ(kernel.bias, 2.0);

    words[25] = 12;
    // The word is 65280, over 10000, so the bias is 255 / 255 = 1.0 and not 65280 / 255 = 256.
    words[26] = 65535 - 255;  // above 10000: (65535 - w) / 255
    ASSERT_TRUE(LoadSharpeningKernel(dir.write("k2.acf", bigEndianWords(words)), kernel));
    EXPECT_EQ(kernel.divisor, 12);
    EXPECT_DOUBLE_EQ(kernel.bias, 1.0);
}

TEST(SharpeningKernel, MissingOrShortFileLeavesTheKernelAlone) {
    testing::TempDir dir;
    TConvolutionKernel5 kernel;
    DefaultSharpeningKernel(kernel);
    // One byte short of the 54 that 27 words need.
    const std::string shortFile = bigEndianWords(std::vector<std::uint16_t>(27, 1)).substr(0, 53);
    EXPECT_FALSE(LoadSharpeningKernel(dir.write("short.acf", shortFile), kernel));
    EXPECT_FALSE(LoadSharpeningKernel(dir.path() / "missing.acf", kernel));
    EXPECT_FALSE(LoadSharpeningKernel(dir.path(), kernel));  // a folder
    // Divisor 5 and centre 60 come from the default kernel; a partly stored short file would have
    // left its 1s here.
    EXPECT_EQ(kernel.divisor, 5);
    EXPECT_EQ(kernel.coefficients[12], 60);
}

TEST(SharpeningKernel, DefaultKernelTable) {
    TConvolutionKernel5 kernel;
    DefaultSharpeningKernel(kernel);
    const std::array<std::int32_t, 25> expected{-2, -3, -3, -3, -2, -3, -1, -2, -1, -3, -3, -2, 60,
                                                -2, -3, -3, -1, -2, -1, -3, -2, -3, -3, -3, -2};
    EXPECT_EQ(kernel.coefficients, expected);
    EXPECT_EQ(kernel.divisor, 5);
    EXPECT_EQ(kernel.bias, 0.0);
}

// The convolution reached through the writer's kernel: edges, divisor 0, bias, clamping.
image::TImgWord ramp(std::int32_t width, std::int32_t height) {
    image::TImgWord img;
    image::setSizeImgWord(img, width, height, true);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            img.pixels[y][x] = static_cast<std::uint16_t>(1000 * y + 10 * x);
        }
    }
    return img;
}

TEST(Convolution, EdgePixelsStandInBeyondThePicture) {
    const image::TImgWord src = ramp(7, 5);
    // Picks the neighbour two up and two left: clamped at the top-left edges.
    TConvolutionKernel5 pick;
    pick.coefficients[0] = 1;
    image::TImgWord out;
    image::convolveImgWord(src, pick, out);
    ASSERT_EQ(out.width, 7);
    ASSERT_EQ(out.height, 5);
    for (std::int32_t y = 0; y < 5; ++y) {
        for (std::int32_t x = 0; x < 7; ++x) {
            SCOPED_TRACE(::testing::Message() << x << "," << y);
            // For (3, 2) this reads (1, 0), value 10; for (1, 1) both coordinates clamp to 0.
            EXPECT_EQ(out.pixels[y][x], src.pixels[std::max(y - 2, 0)][std::max(x - 2, 0)]);
        }
    }
    // The bottom-right corner of the picture stands in for everything beyond it.
    TConvolutionKernel5 last;
    last.coefficients[24] = 1;
    image::convolveImgWord(src, last, out);
    EXPECT_EQ(out.pixels[4][6], src.pixels[4][6]);
    EXPECT_EQ(out.pixels[2][3], src.pixels[4][5]);
}

TEST(Convolution, DivisorZeroActsAsOneBiasAddsAndValuesClamp) {
    const image::TImgWord src = ramp(6, 4);
    TConvolutionKernel5 k;
    k.coefficients[12] = 3;
    k.divisor = 0;
    k.bias = 2.0;
    image::TImgWord out;
    image::convolveImgWord(src, k, out);
    // 3 × 1020 + 2 = 3062. The next two results leave the 16-bit range: 40 × 3050 + 2 = 122002
    // stops at 65535, and -2020 + 2 stops at 0.
    EXPECT_EQ(out.pixels[1][2], 3 * src.pixels[1][2] + 2);
    k.coefficients[12] = 40;
    image::convolveImgWord(src, k, out);
    EXPECT_EQ(out.pixels[3][5], 65535);
    k.coefficients[12] = -1;
    image::convolveImgWord(src, k, out);
    EXPECT_EQ(out.pixels[2][2], 0);

    image::TImgWordRGB rgb;
    image::setSizeImgWordRGB(rgb, 6, 4);
    image::copyImgWord(src, rgb.G);
    // The reset drops the bias of 2, so 1010 / 2 = 505 is the whole result. Just the green plane
    // was filled, and red has to stay 0.
    k = {};
    k.coefficients[12] = 1;
    k.divisor = 2;
    image::TImgWordRGB rgbOut;
    image::convolveImgWordRGB(rgb, k, rgbOut);
    EXPECT_EQ(rgbOut.G.pixels[1][1], src.pixels[1][1] / 2);
    EXPECT_EQ(rgbOut.R.pixels[1][1], 0);
}

}  // namespace
}  // namespace orvanta::output
