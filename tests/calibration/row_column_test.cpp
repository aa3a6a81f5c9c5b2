#include "calibration/row_column.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace orvanta::calibration {
namespace {

using image::TImgSingle;
using image::TImgWord;

// Float results go through double arithmetic and one rounding to float.
constexpr double kFloatTolerance = 1e-6;

TImgWord wordImage(std::int32_t width, std::int32_t height,
                   const std::function<std::int32_t(std::int32_t, std::int32_t)>& value) {
    TImgWord img;
    image::setSizeImgWord(img, width, height, true);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x)
            img.pixels[y][x] = static_cast<std::uint16_t>(value(x, y));
    }
    return img;
}

TImgSingle floatImage(std::int32_t width, std::int32_t height,
                      const std::function<double(std::int32_t, std::int32_t)>& value) {
    TImgSingle img;
    image::setSizeImgSingle(img, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) img.pixels[y][x] = static_cast<float>(value(x, y));
    }
    return img;
}

std::vector<std::uint16_t> wordPixels(const TImgWord& img) {
    std::vector<std::uint16_t> out;
    for (std::int32_t y = 0; y < img.height; ++y)
        out.insert(out.end(), img.pixels[y], img.pixels[y] + img.width);
    return out;
}

// A correction of rows or of columns, 16-bit (with either kernel set) or float. Images are
// described along their lines: value(along, line) is the pixel at position `along` of row
// (or column) `line`.
struct Direction {
    const char* name;
    bool rows;

    [[nodiscard]] TImgWord words(
        std::int32_t length, std::int32_t lines,
        const std::function<std::int32_t(std::int32_t, std::int32_t)>& value) const {
        return rows ? wordImage(length, lines, value)
                    : wordImage(lines, length,
                                [&](std::int32_t x, std::int32_t y) { return value(y, x); });
    }
    [[nodiscard]] TImgSingle floats(
        std::int32_t length, std::int32_t lines,
        const std::function<double(std::int32_t, std::int32_t)>& value) const {
        return rows ? floatImage(length, lines, value)
                    : floatImage(lines, length,
                                 [&](std::int32_t x, std::int32_t y) { return value(y, x); });
    }
    [[nodiscard]] std::uint16_t word(const TImgWord& img, std::int32_t along,
                                     std::int32_t line) const {
        return rows ? img.pixels[line][along] : img.pixels[along][line];
    }
    [[nodiscard]] float value(const TImgSingle& img, std::int32_t along, std::int32_t line) const {
        return rows ? img.pixels[line][along] : img.pixels[along][line];
    }
    void correct(TImgWord& img, bool newBackground, double n, double q, bool sse2) const {
        if (rows) {
            CorrectRows(img, newBackground, n, q, sse2);
        } else {
            CorrectColumns(img, newBackground, n, q, sse2);
        }
    }
    void correct(TImgSingle& img, bool newBackground, double n, double q) const {
        if (rows) {
            CorrectRowsFloat(img, newBackground, n, q);
        } else {
            CorrectColumnsFloat(img, newBackground, n, q);
        }
    }
};

constexpr Direction kRows{"rows", true};
constexpr Direction kColumns{"columns", false};
constexpr bool kPaths[] = {true, false};  // SSE2 kernels, plain kernels

TEST(SelectKth, GivesTheKthSmallestOfItsRangeOnly) {
    const std::vector<double> values{9, 4, 7, 4, 1, 8, 4, 2, 6, 4, 0, 3};
    const std::int32_t from = 2;
    const std::int32_t to = 10;
    std::vector<double> sorted(values.begin() + from, values.begin() + to + 1);
    std::sort(sorted.begin(), sorted.end());
    for (std::int32_t k = from; k <= to; ++k) {
        SCOPED_TRACE(k);
        std::vector<double> a = values;
        EXPECT_EQ(SelectKth(a, k, from, to), sorted[static_cast<std::size_t>(k - from)]);
        // Outside the range nothing moves; inside, the values are only rearranged.
        EXPECT_EQ(a[0], values[0]);
        EXPECT_EQ(a[1], values[1]);
        EXPECT_EQ(a[11], values[11]);
        std::vector<double> inside(a.begin() + from, a.begin() + to + 1);
        std::sort(inside.begin(), inside.end());
        EXPECT_EQ(inside, sorted);
    }
}

// Lines that differ only by a constant offset end at the mean level: with offsets of mean 0,
// every line equals the texture the offsets were added to.
TEST(RowColumnCorrection, ConstantLineOffsetsAreFlattened) {
    const auto offset = [](std::int32_t line) { return 10 * ((7 * line) % 5) - 20; };
    const auto texture = [](std::int32_t along) { return (along * 37) % 50; };
    // 40 lines: the offsets average to 0. Columns need segments of 30 rows, hence length 90.
    for (const Direction& d : {kRows, kColumns}) {
        const std::int32_t length = d.rows ? 101 : 90;
        for (const bool sse2 : kPaths) {
            SCOPED_TRACE(std::string(d.name) + (sse2 ? " SSE2" : " plain"));
            TImgWord img = d.words(length, 40, [&](std::int32_t a, std::int32_t l) {
                return 1000 + texture(a) + offset(l);
            });
            d.correct(img, false, 0.1, 0.2, sse2);
            for (std::int32_t l = 0; l < 40; ++l) {
                for (std::int32_t a = 0; a < length; ++a)
                    ASSERT_EQ(d.word(img, a, l), 1000 + texture(a)) << a << ", " << l;
            }
        }
        SCOPED_TRACE(std::string(d.name) + " float");
        TImgSingle img = d.floats(41, 40, [&](std::int32_t a, std::int32_t l) {
            return 0.3 + (texture(a) + offset(l)) / 1000.0;
        });
        d.correct(img, false, 0.1, 0.2);
        for (std::int32_t l = 0; l < 40; ++l) {
            for (std::int32_t a = 0; a < 41; ++a)
                ASSERT_NEAR(d.value(img, a, l), 0.3 + texture(a) / 1000.0, kFloatTolerance);
        }
    }
}

// One line holds known local means, a second one is flat at 5000 and ends at the mean level
// e = (L + 5000) / 2, which shows the level L of the first.
// - Columns: column 0 has 40 segments of 30 rows with the means 1000 + 100 × (a permutation
//   of 0..39), so L = 1000 + 100 k.
// - Rows: row 0 is made of 8-pixel blocks 1000, 3000, 1400, 5000, 9000, 9000; its segments from
//   columns 0, 16, 32 have the means 2000, 3200, 9000, those from 8 and 24 2200, 7000.
TEST(RowColumnCorrection, PercentileChoosesTheLevelAmongTheLocalMeans) {
    struct Case {
        double q;
        std::int32_t k;
        std::int32_t rowLevel;
    };
    constexpr std::int32_t kBlocks[] = {1000, 3000, 1400, 5000, 9000, 9000};
    // q = 1 would point past the last mean: the largest one is taken.
    for (const Case c :
         {Case{0.0, 0, 2000}, Case{0.2, 8, 2200}, Case{0.55, 22, 3200}, Case{1.0, 39, 9000}}) {
        for (const bool sse2 : kPaths) {
            SCOPED_TRACE(std::to_string(c.q) + (sse2 ? " SSE2" : " plain"));
            TImgWord columns = wordImage(2, 1200, [](std::int32_t x, std::int32_t y) {
                return x == 1 ? 5000 : 1000 + 100 * ((y / 30 * 17) % 40);
            });
            CorrectColumns(columns, false, 0.1, c.q, sse2);
            EXPECT_EQ(columns.pixels[0][1], (1000 + 100 * c.k + 5000) / 2);
            TImgWord rows = wordImage(48, 2, [&](std::int32_t x, std::int32_t y) {
                return y == 1 ? 5000 : kBlocks[x / 8];
            });
            CorrectRows(rows, false, 0.1, c.q, sse2);
            EXPECT_EQ(rows.pixels[1][0], (c.rowLevel + 5000) / 2);
        }
    }
}

// Background 2000 everywhere, one white pixel. With n = 0.1: N = 6553.5, g = 1 / (1 + 4553.5 /
// 65535), the background becomes g × N ≈ 6127.8 and white stays white. The float form alike
// with 0.2 and 1.0: g = 1 / 0.9.
TEST(RowColumnCorrection, NewBackgroundLiftsTheLevelAndKeepsWhite) {
    for (const Direction& d : {kRows, kColumns}) {
        const std::int32_t length = d.rows ? 64 : 60;
        for (const bool sse2 : kPaths) {
            SCOPED_TRACE(std::string(d.name) + (sse2 ? " SSE2" : " plain"));
            TImgWord img = d.words(length, 4, [](std::int32_t a, std::int32_t l) {
                return a == 5 && l == 1 ? 65535 : 2000;
            });
            d.correct(img, true, 0.1, 0.2, sse2);
            EXPECT_EQ(d.word(img, 5, 1), 65535);
            EXPECT_EQ(d.word(img, 6, 1), 6128);
            EXPECT_EQ(d.word(img, 0, 3), 6128);
        }
        SCOPED_TRACE(std::string(d.name) + " float");
        TImgSingle img = d.floats(
            16, 4, [](std::int32_t a, std::int32_t l) { return a == 5 && l == 1 ? 1.0 : 0.2; });
        d.correct(img, true, 0.1, 0.2);
        EXPECT_NEAR(d.value(img, 5, 1), 1.0, kFloatTolerance);
        EXPECT_NEAR(d.value(img, 6, 1), 0.1 / 0.9, kFloatTolerance);
        EXPECT_NEAR(d.value(img, 0, 3), 0.1 / 0.9, kFloatTolerance);
    }
}

// Empty pixels (-1) take no part in the levels but move with their line.
TEST(RowColumnCorrection, EmptyFloatPixelsAreShiftedWithTheirLine) {
    for (const Direction& d : {kRows, kColumns}) {
        SCOPED_TRACE(d.name);
        TImgSingle img = d.floats(12, 2, [](std::int32_t a, std::int32_t l) {
            if ((l == 0 && a == 3) || (l == 1 && a == 7)) return -1.0;
            return l == 0 ? 0.30 : 0.32;
        });
        d.correct(img, false, 0.1, 0.2);
        EXPECT_NEAR(d.value(img, 0, 0), 0.31, kFloatTolerance);
        EXPECT_NEAR(d.value(img, 3, 0), -0.99, kFloatTolerance);
        EXPECT_NEAR(d.value(img, 0, 1), 0.31, kFloatTolerance);
        EXPECT_NEAR(d.value(img, 7, 1), -1.01, kFloatTolerance);
    }
}

TEST(RowColumnCorrection, VectorAndPlainKernelsAgreeOnRandomFrames) {
    std::mt19937 random(7);
    struct Size {
        std::int32_t width;
        std::int32_t height;
    };
    for (const Size size : {Size{37, 95}, Size{101, 67}, Size{200, 31}, Size{16, 30}}) {
        std::uniform_int_distribution<std::int32_t> noise(0, 2000);
        std::uniform_int_distribution<std::int32_t> lineOffset(-500, 500);
        std::vector<std::int32_t> rowOffset(static_cast<std::size_t>(size.height));
        std::vector<std::int32_t> columnOffset(static_cast<std::size_t>(size.width));
        for (auto& o : rowOffset) o = lineOffset(random);
        for (auto& o : columnOffset) o = lineOffset(random);
        const TImgWord original = wordImage(size.width, size.height, [&](auto x, auto y) {
            const std::int32_t v = noise(random);
            if (v < 20) return v < 10 ? 0 : 65535;  // a few pixels at the clamps
            return 3000 + v + rowOffset[static_cast<std::size_t>(y)] +
                   columnOffset[static_cast<std::size_t>(x)];
        });
        for (const Direction& d : {kRows, kColumns}) {
            for (const bool newBackground : {false, true}) {
                for (const double q : {0.2, 0.55}) {
                    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                                 " " + d.name + (newBackground ? " new background " : " ") +
                                 std::to_string(q));
                    TImgWord vector;
                    TImgWord plain;
                    image::copyImgWord(original, vector);
                    image::copyImgWord(original, plain);
                    d.correct(vector, newBackground, 0.1, q, true);
                    d.correct(plain, newBackground, 0.1, q, false);
                    EXPECT_EQ(wordPixels(vector), wordPixels(plain));
                    EXPECT_NE(wordPixels(plain), wordPixels(original));
                }
            }
        }
    }
}

// A line without a usable local mean keeps its values and does not count in the mean level.
TEST(RowColumnCorrection, LinesWithoutUsableSegmentAreLeftOut) {
    for (const bool newBackground : {false, true}) {
        for (const bool sse2 : kPaths) {
            SCOPED_TRACE(std::string(newBackground ? "new background" : "") +
                         (sse2 ? " SSE2" : " plain"));
            // Rows need 16 pixels, columns 30 rows.
            const auto value = [](std::int32_t x, std::int32_t y) {
                return 1000 + 97 * x + 13 * y;
            };
            TImgWord narrow = wordImage(15, 40, value);
            TImgWord low = wordImage(40, 29, value);
            const std::vector<std::uint16_t> narrowBefore = wordPixels(narrow);
            const std::vector<std::uint16_t> lowBefore = wordPixels(low);
            CorrectRows(narrow, newBackground, 0.1, 0.2, sse2);
            CorrectColumns(low, newBackground, 0.1, 0.2, sse2);
            EXPECT_EQ(wordPixels(narrow), narrowBefore);
            EXPECT_EQ(wordPixels(low), lowBefore);
        }
    }
    // Float segments need more than two values with data: the middle line has only two in
    // every segment, so it keeps its values and the others meet at the mean of their levels.
    const auto middle = [](std::int32_t a) { return a % 4 < 2 ? 0.9 : -1.0; };
    for (const Direction& d : {kRows, kColumns}) {
        SCOPED_TRACE(std::string(d.name) + " float");
        TImgSingle img = d.floats(8, 3, [&](std::int32_t a, std::int32_t l) {
            return l == 1 ? middle(a) : 0.2 + 0.2 * l / 2;
        });
        d.correct(img, false, 0.1, 0.2);
        for (std::int32_t a = 0; a < 8; ++a) {
            EXPECT_NEAR(d.value(img, a, 0), 0.3, kFloatTolerance);
            EXPECT_EQ(d.value(img, a, 1), static_cast<float>(middle(a)));
            EXPECT_NEAR(d.value(img, a, 2), 0.3, kFloatTolerance);
        }
    }
}

}  // namespace
}  // namespace orvanta::calibration
