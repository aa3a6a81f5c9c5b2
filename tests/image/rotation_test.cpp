/*
 * Checks image rotation from its parts up to whole pictures: the angle tables, the cubic samplers,
 * the tiles handed to workers, and then `rotateMono` and `RotateMonoMulti`. Whole-picture tests
 * build an original from a formula or a seeded generator, rotate copies of it in place, and
 * compare them with a computed expectation or with another variant's result. The `sse2` flag is
 * run both ways in most of them, since the two samplers round and treat the border differently.
 * The spline basis is shared state that outlives a test, so the one test that changes it has to
 * put it back.
 */
#include "image/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "image/image_types.h"

namespace orvanta::image {
namespace {

// `value(x, y)` is called row by row, left to right, which stateful callbacks such as the one in
// `randomImage` depend on. The cast drops fractions, so results must lie within 0 to 65535.
TImgWord makeImage(std::int32_t width, std::int32_t height, auto&& value) {
    TImgWord img;
    setSizeImgWord(img, width, height, true);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            img.pixels[y][x] = static_cast<std::uint16_t>(value(x, y));
        }
    }
    return img;
}

TImgWord randomImage(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    return makeImage(width, height, [&](int, int) {
        // The lambda advances the function's own `seed` by reference, one step per pixel; unsigned
        // overflow wraps by definition. The same seed therefore gives the same picture on each
        // run.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    });
}

TImgWord copyOf(const TImgWord& img) {
    TImgWord copy;
    copyImgWord(img, copy);
    return copy;
}

// Compares the logical pixels; reports the first difference.
::testing::AssertionResult sameImage(const TImgWord& a, const TImgWord& b) {
    // Has to come first: the loops take their bounds from `a` and index `b` with them.
    if (a.width != b.width || a.height != b.height) {
        return ::testing::AssertionFailure() << "sizes differ";
    }
    for (std::int32_t y = 0; y < a.height; ++y) {
        for (std::int32_t x = 0; x < a.width; ++x) {
            if (a.pixels[y][x] != b.pixels[y][x]) {
                return ::testing::AssertionFailure()
                       << "at (" << x << ", " << y << "): " << a.pixels[y][x] << " vs "
                       << b.pixels[y][x];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Puts the basis back whatever the test does to it.
class BasisGuard {
public:
    BasisGuard() = default;
    // Tension 0.5 is the Catmull-Rom spline. The destructor also runs when a fatal assertion
    // leaves the test early.
    ~BasisGuard() { SetCatmullRom_Basis(0.5f); }
    BasisGuard(const BasisGuard&) = delete;
    BasisGuard& operator=(const BasisGuard&) = delete;
};

TEST(RotationTest, AngleIndexRoundsHundredthsHalfToEvenAndStaysInTheTables) {
    struct Case {
        float degrees;
        std::int32_t index;
    };
    // The index is degrees × 100, rounded: 90.004 → 9000.4 → 9000, and 37.5 goes to the even 38.
    // Whole turns are taken off beyond ±360, so 400 → 4000 and −370 → −1000, while ±360 themselves
    // stay at the table ends. NaN gives 0.
    const Case cases[] = {
        {90.004f, 9000},
        {90.006f, 9001},
        {0.125f, 12},  // 12.5 → 12
        {0.375f, 38},
        {-0.125f, -12},
        {360.0f, 36000},
        {-360.0f, -36000},
        {400.0f, 4000},
        {-370.0f, -1000},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.degrees << "°");
        EXPECT_EQ(angleIndex(c.degrees), c.index);
    }
    // Entry i is the angle i × π / 18000.
    for (std::int32_t i : {-36000, -9000, 0, 1, 4500, 9000, 18000, 36000}) {
        SCOPED_TRACE(i);
        // Computed in double and narrowed only after the cosine or sine. Equality is exact, so at
        // index 9000 the table must hold the tiny non-zero cosine that double arithmetic gives,
        // not a neat 0.
        const double angle = i * std::numbers::pi / 18000.0;
        EXPECT_EQ(tableCos(i), static_cast<float>(std::cos(angle)));
        EXPECT_EQ(tableSin(i), static_cast<float>(std::sin(angle)));
    }
}

TEST(RotationTest, PlainCubicIsTheCatmullRomSplineRoundedHalfToEven) {
    struct Case {
        std::int32_t a, b, c, d;
        float t;
        std::int32_t expected;
    };
    // For the step 0, 0, 1000, 1000 at t = 0.25 the spline is ½ · (1000t + 3000t² − 2000t³) = ½ ·
    // (250 + 187.5 − 31.25) = 203.125. At t = 0.5 the first value has weight −1/16, hence −62.5
    // for 1000.
    const Case cases[] = {
        {0, 100, 200, 300, 0.5f, 150},  {0, 0, 1000, 1000, 0.5f, 500},
        {0, 0, 1000, 1000, 0.25f, 203},  // 203.125
        {7, 123, 456, 9, 0.0f, 123},     // passes through b...
        {7, 123, 456, 9, 1.0f, 456},     // ...and c
        {0, 0, 1, 1, 0.5f, 0},           // 0.5 rounds to even
        {1000, 0, 0, 0, 0.5f, -62},      // -62.5: overshoot is not clamped here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.a << ", " << c.b << ", " << c.c << ", " << c.d << " at " << c.t);
        EXPECT_EQ(cubicInterpolate(c.a, c.b, c.c, c.d, c.t), c.expected);
    }
}

TEST(RotationTest, BothSamplersInterpolateAlongEitherAxisAndTheVectorOneUsesTheBasis) {
    // Each row is 0, 0, 1000, 1000, ... repeated: a step between columns 5 and 6.
    const TImgWord rows = makeImage(12, 10, [](int x, int) { return x <= 5 ? 0 : 1000; });
    const TImgWord columns = makeImage(10, 12, [](int, int y) { return y <= 5 ? 0 : 1000; });
    std::uint16_t plain = 1;
    // Position 5.25 uses columns 4 to 7, which hold 0, 0, 1000, 1000, at t = 0.25: the 203.125
    // case of the table above. All rows are alike, so the other axis changes nothing.
    cubicSample(rows, &plain, 5.25f, 4.0f);
    EXPECT_EQ(plain, 203);
    cubicSample(columns, &plain, 4.0f, 5.25f);
    EXPECT_EQ(plain, 203);
    EXPECT_EQ(cubicSampleVector(rows, 5.25f, 4.0f), 203);
    EXPECT_EQ(cubicSampleVector(columns, 4.0f, 5.25f), 203);
    // Overshoot beside the step is clamped to 0.
    EXPECT_EQ(cubicSampleVector(rows, 4.5f, 4.0f), 0);
    // Columns 3 to 6 hold 0, 0, 0, 1000, so the raw value is about −62; stored in 16 unsigned bits
    // without the clamp it would wrap to a bright pixel.
    cubicSample(rows, &plain, 4.5f, 4.0f);
    EXPECT_EQ(plain, 0);

    // The plain sampler gives 0 where its neighbourhood would reach the two-pixel border.
    const TImgWord flat = makeImage(12, 10, [](int, int) { return 777; });
    // In this 12 × 10 picture x may run from 2 to just below 10 and y from 2 to just below 8, so
    // 10.0 and 8.0 are already outside. The last two positions fit no integer column at all and
    // must still give 0.
    for (auto [x, y] : {std::pair{1.99f, 5.0f},
                        {10.0f, 5.0f},
                        {5.0f, 1.5f},
                        {5.0f, 8.0f},
                        {-1e30f, 5.0f},
                        {std::numeric_limits<float>::infinity(), 5.0f}}) {
        SCOPED_TRACE(::testing::Message() << "(" << x << ", " << y << ")");
        // Reset to a non-zero value each time, so that the 0 has to be written by the sampler.
        plain = 1;
        cubicSample(flat, &plain, x, y);
        EXPECT_EQ(plain, 0);
    }
    cubicSample(flat, &plain, 2.0f, 7.99f);
    EXPECT_EQ(plain, 777);

    // The basis starts as Catmull-Rom; tension 0 gives another spline.
    const TCubicBasis catmullRom{
        {{-0.5f, 1.5f, -1.5f, 0.5f}, {1.0f, -2.5f, 2.0f, -0.5f}, {-0.5f, 0.0f, 0.5f, 0.0f}}};
    // The rows are the weights of t³, t² and t for the four neighbours. The constant term is the
    // second neighbour itself and needs no row.
    EXPECT_EQ(catmullRomBasis(), catmullRom);
    BasisGuard guard;
    SetCatmullRom_Basis(0.0f);
    EXPECT_EQ(cubicSampleVector(rows, 5.25f, 4.0f), 156);  // 3t² − 2t³ of the step: 156.25
    SetCatmullRom_Basis(0.5f);
    EXPECT_EQ(catmullRomBasis(), catmullRom);
}

TEST(RotationTest, WorkRegionsAreTilesRowByRowCutAtTheBorder) {
    TThreadWorkQueueRegions queue;
    // Tiles are 64 pixels wide and high, so 100 × 70 takes two columns and two rows. Right and
    // bottom are exclusive: the second tile covers columns 64 to 99.
    buildWorkRegions(queue, 100, 70);
    ASSERT_EQ(queue.count, 4);
    const PixelRect expected[] = {
        {0, 0, 64, 64}, {64, 0, 100, 64}, {0, 64, 64, 70}, {64, 64, 100, 70}};
    for (std::int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(takeWorkRegion(queue), i);
        const PixelRect& rect = queue.items[static_cast<std::size_t>(i)].rect;
        EXPECT_EQ(rect.left, expected[i].left);
        EXPECT_EQ(rect.top, expected[i].top);
        EXPECT_EQ(rect.right, expected[i].right);
        EXPECT_EQ(rect.bottom, expected[i].bottom);
    }
    // Every index is handed out once; −1 tells a worker that nothing is left.
    EXPECT_EQ(takeWorkRegion(queue), -1);

    // An exact multiple adds no empty tile. Rebuilding also rewinds the queue, which was used up
    // just before, so taking starts at 0 again.
    buildWorkRegions(queue, 128, 64);
    EXPECT_EQ(queue.count, 2);
    EXPECT_EQ(takeWorkRegion(queue), 0);
    buildWorkRegions(queue, 0, 0);
    EXPECT_EQ(takeWorkRegion(queue), -1);
}

TEST(RotationTest, ZeroDegreesReturnsTheImageWithATwoPixelBlackBorder) {
    const TImgWord original = randomImage(37, 23, 7);
    for (bool sse2 : {false, true}) {
        for (bool pooled : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "sse2 " << sse2 << ", pooled " << pooled);
            TImgWord img = copyOf(original);
            if (pooled) {
                RotateMonoMulti(sse2, 3, 0.0f, img, 0.0f, 0.0f);
            } else {
                rotateMono(sse2, 0.0f, img, 0.0f, 0.0f);
            }
            const TImgWord expected = makeImage(37, 23, [&](int x, int y) {
                // The cubic reads columns x − 1 to x + 2. At x = 35 it would need column 37, past
                // the last one, 36, so the right border is two pixels wide, and the other sides
                // match it.
                const bool border = x < 2 || y < 2 || x >= 37 - 2 || y >= 23 - 2;
                return border ? 0 : original.pixels[y][x];
            });
            EXPECT_TRUE(sameImage(img, expected));
        }
    }
}

TEST(RotationTest, AngleIsQuantisedToHundredthsOfADegree) {
    const TImgWord original = randomImage(40, 40, 11);
    TImgWord atTable = copyOf(original);
    TImgWord below = copyOf(original);
    TImgWord above = copyOf(original);
    rotateMono(false, 90.0f, atTable, 0.0f, 0.0f);
    rotateMono(false, 90.004f, below, 0.0f, 0.0f);
    // The step from index 9000 to 9001 moves a pixel 20 away from the centre by only about 0.003
    // pixels. Random neighbours differ by thousands, which makes even that visible.
    rotateMono(false, 90.006f, above, 0.0f, 0.0f);
    EXPECT_TRUE(sameImage(below, atTable));
    EXPECT_FALSE(sameImage(above, atTable));
}

// In a square image of even size a quarter turn maps pixel centres onto pixel centres:
// output (column c, row r) reads source column 12 − r, row c.
TEST(RotationTest, QuarterTurnMovesEveryPixelToItsRotatedPlace) {
    // Values are distinct, as 37 × 11 is less than 1009, and never 0, so a black output pixel
    // cannot be mistaken for a copied one.
    const TImgWord original =
        makeImage(12, 12, [](int x, int y) { return 1000 + 37 * x + 1009 * y; });
    for (bool sse2 : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "sse2 " << sse2);
        TImgWord img = copyOf(original);
        rotateMono(sse2, 90.0f, img, 0.0f, 0.0f);
        for (int r = 0; r < 12; ++r) {
            for (int c = 0; c < 12; ++c) {
                const int sourceX = 12 - r;
                const int sourceY = c;
                // Row 0 would read column 12, outside the picture, and row 11 reads column 1,
                // inside the border. Only rows 3 to 10 and columns 2 to 9 of the output receive
                // pixels; the condition also keeps the lookup below within the image.
                const bool usable = sourceX > 1 && sourceX < 10 && sourceY > 1 && sourceY < 10;
                EXPECT_EQ(img.pixels[r][c], usable ? original.pixels[sourceY][sourceX] : 0)
                    << "at column " << c << ", row " << r;
            }
        }
    }
}

TEST(RotationTest, PooledRotationEqualsTheSingleThreadedOneForAnyNumberOfJobs) {
    const TImgWord original = randomImage(150, 97, 3);
    for (bool sse2 : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "sse2 " << sse2);
        TImgWord single = copyOf(original);
        rotateMono(sse2, 17.3f, single, 1.25f, -2.5f);
        int nonZero = 0;
        for (int y = 0; y < single.height; ++y) {
            for (int x = 0; x < single.width; ++x) nonZero += single.pixels[y][x] != 0;
        }
        // Two black pictures would be equal as well, so more than half of the pixels must carry a
        // value.
        EXPECT_GT(nonZero, 150 * 97 / 2);
        // 0 and 1 are the smallest job counts; 8 is more than the six 64-pixel tiles that 150 × 97
        // divides into.
        for (int jobs : {0, 1, 8}) {
            SCOPED_TRACE(::testing::Message() << jobs << " jobs");
            TImgWord pooled = copyOf(original);
            RotateMonoMulti(sse2, jobs, 17.3f, pooled, 1.25f, -2.5f);
            EXPECT_TRUE(sameImage(pooled, single));
        }
    }
}

// A linear ramp is reproduced exactly by the cubic up to rounding: at most 0.5 for the
// vector sampler; the plain one adds its rounded row values (0.5 each, weights of absolute
// sum 1.25).
TEST(RotationTest, RotatedRampMatchesTheRampAtTheRotatedPosition) {
    auto ramp = [](double x, double y) { return 1000.0 + 100.0 * x + 60.0 * y; };
    const TImgWord original = makeImage(80, 60, ramp);
    const std::int32_t index = angleIndex(30.0f);
    for (bool sse2 : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "sse2 " << sse2);
        // The plain bound is 0.5 + 0.5 × 1.25 = 1.125. Both limits are slightly wider than the
        // theory to leave room for float error.
        const double tolerance = sse2 ? 0.51 : 1.15;
        TImgWord img = copyOf(original);
        rotateMono(sse2, 30.0f, img, 0.75f, -1.5f);
        int checked = 0;
        for (int r = 0; r < img.height; ++r) {
            for (int c = 0; c < img.width; ++c) {
                // Gives the source position for an output pixel, turned about the centre (40, 30)
                // of the 80 × 60 image. The shift is added afterwards, in source coordinates, as
                // the expected value depends on that order.
                const PointF p =
                    rotatePoint(index, static_cast<float>(c), static_cast<float>(r), 40.0f, 30.0f);
                const double x = p.x + 0.75f;
                const double y = p.y - 1.5f;
                // Leaves out positions at or near the black border, where the ramp does not apply.
                if (!(x > 2.0 && x < 77.0 && y > 2.0 && y < 57.0)) continue;
                ++checked;
                ASSERT_NEAR(img.pixels[r][c], ramp(x, y), tolerance)
                    << "at column " << c << ", row " << r;
            }
        }
        EXPECT_GT(checked, 2000);
    }
}

TEST(RotationTest, VectorAndPlainSamplersAgreeWithinTwoOnASmoothImage) {
    // Values stay between 17000 and about 42600, far from both ends of the 16-bit range. Clamping
    // therefore plays no part, and a 0 in a result can only mean a pixel left black.
    const TImgWord original = makeImage(90, 70, [](int x, int y) {
        return 20000.0 + 150.0 * x + 90.0 * y + 3000.0 * std::sin(x / 9.0) * std::cos(y / 7.0);
    });
    TImgWord plain = copyOf(original);
    TImgWord vector = copyOf(original);
    rotateMono(false, 23.4f, plain, 0.3f, -0.7f);
    rotateMono(true, 23.4f, vector, 0.3f, -0.7f);
    int compared = 0;
    for (int y = 0; y < plain.height; ++y) {
        for (int x = 0; x < plain.width; ++x) {
            // The vector sampler also uses positions 1 < x < 2 that the plain one leaves black.
            if (plain.pixels[y][x] == 0 || vector.pixels[y][x] == 0) continue;
            ++compared;
            // Both pixels are promoted to int before the subtraction, so the difference may be
            // negative and `std::abs` is needed.
            ASSERT_LE(std::abs(plain.pixels[y][x] - vector.pixels[y][x]), 2)
                << "at (" << x << ", " << y << ")";
        }
    }
    // Guards against a pass in which nearly every pixel was skipped as black.
    EXPECT_GT(compared, 90 * 70 / 2);
}

}  // namespace
}  // namespace orvanta::image
