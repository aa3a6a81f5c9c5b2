#include "stacking/map_stack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "session/image_stack.h"

namespace orvanta::stacking {
namespace {

// A W × H frame with every pixel `value`.
image::TImgWord flatFrame(std::int32_t w, std::int32_t h, std::uint16_t value) {
    image::TImgWord img;
    image::setSizeImgWord(img, w, h, true);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) img.pixels[y][x] = value;
    return img;
}

StackGeometry geometry(std::int32_t s, std::int32_t l, std::int32_t t, std::int32_t r,
                       std::int32_t b) {
    StackGeometry g;
    g.scale = s;
    g.stackRect = {l, t, r, b};
    return g;
}

session::TImageStack stackFor(const StackGeometry& g, std::int32_t colorType, bool statistics) {
    session::TImageStack stack;
    session::SetImageStackSize(stack, (g.stackRect.right - g.stackRect.left + 1) * g.scale,
                               (g.stackRect.bottom - g.stackRect.top + 1) * g.scale, 0, 0,
                               {.colorType = colorType, .withStatistics = statistics});
    return stack;
}

float weightSum(const session::TAffectedPixels& footprint) {
    float sum = 0.0f;
    for (std::int32_t i = 0; i < footprint.count; ++i)
        sum += footprint.list[static_cast<std::size_t>(i)].fraction;
    return sum;
}

TEST(MapStack, FootprintCellsAndWeights) {
    const session::TAffectedPixels single = MakeFootprint(1.0, 1, 0.0, 0.0);
    ASSERT_EQ(single.count, 1);
    EXPECT_EQ(single.list[0].x2, 0);
    EXPECT_EQ(single.list[0].y2, 0);
    EXPECT_FLOAT_EQ(single.list[0].fraction, 1.0f);

    // A quarter-pixel shift splits the drop over two neighbours in the row.
    const session::TAffectedPixels split = MakeFootprint(1.0, 1, 0.25, 0.0);
    ASSERT_EQ(split.count, 2);
    EXPECT_EQ(split.list[0].y2, split.list[1].y2);
    EXPECT_FLOAT_EQ(split.list[0].fraction + split.list[1].fraction, 1.0f);
    EXPECT_FLOAT_EQ(std::max(split.list[0].fraction, split.list[1].fraction), 0.75f);

    // A drop lands where its pixel's centre goes, whatever the sub-pixel shift: at
    // round(a × (x − dx)) plus the footprint's centroid (the centre cell of three at a = 3),
    // within what whole cells can show.
    for (const std::int32_t a : {1, 3}) {
        for (const double dx : {0.0, 0.2, 1.0 / 3.0, 0.45, -0.3, 1.7}) {
            const session::TAffectedPixels drop = MakeFootprint(a == 3 ? 0.4 : 1.0, a, dx, 0.0);
            double centroid = 0.0;
            for (std::int32_t i = 0; i < drop.count; ++i) {
                const auto& cell = drop.list[static_cast<std::size_t>(i)];
                centroid += cell.x2 * cell.fraction;
            }
            centroid /= weightSum(drop);
            EXPECT_NEAR(std::nearbyint(-a * dx) + centroid, -a * dx + (a == 3 ? 1 : 0), 0.1)
                << "a " << a << " dx " << dx;
        }
    }

    // Mono drizzle drops (side 1.2) and Bayer drops (side 3.6) keep their area at any shift.
    for (const double dx : {0.0, 0.13, -0.4, 0.5, 2.71}) {
        EXPECT_NEAR(weightSum(MakeFootprint(0.4, 3, dx, -dx / 2)), 1.44, 1e-5) << dx;
        EXPECT_NEAR(weightSum(MakeFootprint(1.2, 3, dx, dx)), 3.6 * 3.6, 1e-4) << dx;
    }
}

TEST(MapStack, BayerPixelsGoToTheirFilterColour) {
    constexpr std::int32_t R = 0, G = 1, B = 2;
    struct Case {
        std::int32_t colorType;
        std::int32_t topLeft, topRight, bottomLeft, bottomRight;
    };
    for (const Case& c :
         {Case{8, R, G, G, B}, Case{9, G, R, B, G}, Case{10, G, B, R, G}, Case{11, B, G, G, R}}) {
        EXPECT_EQ(bayerPlane(c.colorType, 0, 0), c.topLeft) << c.colorType;
        EXPECT_EQ(bayerPlane(c.colorType, 1, 0), c.topRight) << c.colorType;
        EXPECT_EQ(bayerPlane(c.colorType, 0, 1), c.bottomLeft) << c.colorType;
        EXPECT_EQ(bayerPlane(c.colorType, 1, 1), c.bottomRight) << c.colorType;
        // The pattern repeats every two pixels, also at negative positions.
        EXPECT_EQ(bayerPlane(c.colorType, 4, -2), c.topLeft) << c.colorType;
    }

    // One lit pixel of an RGGB frame lands in the plane of its sensor position.
    StackGeometry g = geometry(1, 2, 2, 5, 5);
    g.colorType = 8;
    g.sensorX = 101;  // the working frame starts on an odd column, even row
    g.sensorY = 40;
    session::TImageStack stack = stackFor(g, 8, false);
    image::TImgWord frame = flatFrame(8, 8, 0);
    frame.pixels[3][4] = 1000;  // sensor (105, 43): odd column, odd row → blue
    StackDrizzle(stack, frame, g, MakeFootprint(1.0, 1, 0.0, 0.0));
    EXPECT_FLOAT_EQ(stack.pixels[1][2].c, 1.0f);
    EXPECT_FLOAT_EQ(stack.B[1][2].I, 1000.0f);
    EXPECT_FLOAT_EQ(stack.R[1][2].c + stack.G[1][2].c, 0.0f);
}

TEST(MapStack, WholePixelStackingShiftsAndSkipsEmptyPixels) {
    StackGeometry g = geometry(1, 2, 3, 5, 6);
    g.dx = 1.4;   // rounds to 1
    g.dy = -0.6;  // rounds to -1
    session::TImageStack stack = stackFor(g, 0, false);
    image::TImgWord frame = flatFrame(10, 10, 0);
    for (std::int32_t y = 0; y < 10; ++y)
        for (std::int32_t x = 0; x < 10; ++x)
            frame.pixels[y][x] = static_cast<std::uint16_t>(100 * y + x);
    StackMono(stack, frame, g, 0.0f);
    // Stack pixel (0, 0) is frame pixel (L + dx, T + dy) = (3, 2); that one holds 203.
    EXPECT_FLOAT_EQ(stack.pixels[0][0].I, 203.0f);
    EXPECT_FLOAT_EQ(stack.pixels[3][3].I, 506.0f);
    // Frame pixel (0, 0) is 0: whatever lands there is not counted.
    g.dx = -2.0;
    g.dy = -3.0;
    StackMono(stack, frame, g, 0.0f);
    EXPECT_FLOAT_EQ(stack.pixels[0][0].c, 1.0f);
    EXPECT_FLOAT_EQ(stack.pixels[0][1].c, 2.0f);
}

TEST(MapStack, SubPixelStackingReadsAtTheExactOffset) {
    // The weights keep a flat image flat and put a ramp's value at the fractional position,
    // within the 0.02 px a three-lobe window misses it by.
    for (const double fraction : {0.0, 0.25, 0.5, 0.9}) {
        const auto w = subPixelWeights(fraction);
        float sum = 0.0f;
        float centroid = 0.0f;
        for (std::size_t t = 0; t < w.size(); ++t) {
            sum += w[t];
            centroid += w[t] * (static_cast<float>(t) - 2.0f);
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6f) << fraction;
        EXPECT_NEAR(centroid, fraction, 0.025) << fraction;
    }

    // A ramp of 10 per row and 1 per column, read at (L + dx, T + dy): pixels get the ramp's
    // value there.
    image::TImgWord frame = flatFrame(24, 24, 0);
    for (std::int32_t y = 0; y < 24; ++y)
        for (std::int32_t x = 0; x < 24; ++x)
            frame.pixels[y][x] = static_cast<std::uint16_t>(1000 + 10 * y + x);
    for (const auto& [dx, dy] :
         {std::pair{1.4, -0.6}, std::pair{-2.25, 3.5}, std::pair{2.0, 1.0}}) {
        StackGeometry g = geometry(1, 6, 6, 13, 13);
        g.dx = dx;
        g.dy = dy;
        session::TImageStack sub = stackFor(g, 0, false);
        StackMonoSubPixel(sub, frame, g, 0.0f);
        for (std::int32_t ty = 0; ty < 8; ++ty) {
            for (std::int32_t tx = 0; tx < 8; ++tx) {
                const double expected = 1000 + 10 * (6 + ty + dy) + (6 + tx + dx);
                ASSERT_FLOAT_EQ(sub.pixels[ty][tx].c, 1.0f);
                EXPECT_NEAR(sub.pixels[ty][tx].I, expected, 0.3) << tx << "," << ty;
            }
        }
        // At whole-pixel offsets both forms agree.
        if (dx == std::round(dx) && dy == std::round(dy)) {
            session::TImageStack whole = stackFor(g, 0, false);
            StackMono(whole, frame, g, 0.0f);
            for (std::int32_t ty = 0; ty < 8; ++ty)
                for (std::int32_t tx = 0; tx < 8; ++tx)
                    EXPECT_NEAR(sub.pixels[ty][tx].I, whole.pixels[ty][tx].I, 0.05);
        }
    }

    // A pixel whose nearest source pixel is 0 (no data) adds nothing, whatever its taps
    // hold; the stack may reach past the frame's edge.
    frame.pixels[10][10] = 0;
    StackGeometry g = geometry(1, 0, 0, 23, 23);
    g.dx = 0.3;   // nearest source of stack pixel x is x
    g.dy = -2.2;  // nearest source of stack row y is y - 2
    session::TImageStack edge = stackFor(g, 0, false);
    StackMonoSubPixel(edge, frame, g, 0.0f);
    EXPECT_FLOAT_EQ(edge.pixels[12][10].c, 0.0f);
    EXPECT_FLOAT_EQ(edge.pixels[12][11].c, 1.0f);
    EXPECT_FLOAT_EQ(edge.pixels[1][5].c, 0.0f);  // row -1 lies outside the frame
    EXPECT_FLOAT_EQ(edge.pixels[2][5].c, 1.0f);
    EXPECT_NEAR(edge.pixels[2][0].I, 1000.0f, 30.0f);  // clamped taps at the corner
}

TEST(MapStack, TwoPassClippingRejectsAPixelThatNeverChanged) {
    const StackGeometry g = geometry(1, 0, 0, 1, 0);
    session::TImageStack stack = stackFor(g, 0, true);
    // Pixel 0 is constant, pixel 1 alternates around 1000 with one outlier.
    std::vector<std::uint16_t> varying;
    for (int i = 0; i < 20; ++i) varying.push_back(i % 2 == 0 ? 990 : 1010);
    varying.insert(varying.begin() + 10, 3000);
    auto pass = [&](float k) {
        for (const std::uint16_t v : varying) {
            image::TImgWord frame = flatFrame(2, 1, 500);
            frame.pixels[0][1] = v;
            StackMono(stack, frame, g, k);
        }
    };
    pass(0.5f);
    EndStatisticsPass(stack);
    EXPECT_FLOAT_EQ(stack.statistics[0][0].stDev, 0.0f);
    EXPECT_GT(stack.statistics[0][1].stDev, 0.0f);
    EXPECT_FLOAT_EQ(stack.pixels[0][1].c, 0.0f);  // the sums start again
    pass(2.0f);
    EndStatisticsPass(stack);
    pass(1.8f);
    EXPECT_FLOAT_EQ(stack.pixels[0][0].c, 0.0f);
    // The outlier is gone from the final pass; the rest stays.
    ASSERT_GT(stack.pixels[0][1].c, 0.0f);
    EXPECT_FLOAT_EQ(stack.pixels[0][1].c, 20.0f);
    EXPECT_NEAR(stack.pixels[0][1].I / stack.pixels[0][1].c, 1000.0f, 10.0f);
}

TEST(MapStack, ResampledAndColourStacksFillEveryCell) {
    // A flat frame resampled at half pixels stays flat in all four sub-positions.
    const StackGeometry g2 = geometry(2, 4, 4, 7, 7);
    session::TImageStack resampled = stackFor(g2, 0, false);
    StackResample(resampled, flatFrame(12, 12, 4000), g2);
    for (std::int32_t y = 0; y < resampled.height; ++y) {
        for (std::int32_t x = 0; x < resampled.width; ++x) {
            ASSERT_FLOAT_EQ(resampled.pixels[y][x].c, 1.0f) << x << "," << y;
            ASSERT_FLOAT_EQ(resampled.pixels[y][x].I, 4000.0f) << x << "," << y;
        }
    }

    // Colour stacking at scale 3 spreads each pixel with weights 1 + 4 × 0.6111 + 4 × 0.3889,
    // black pixels included; the luminance plane is left to the maps.
    StackGeometry g3 = geometry(3, 1, 1, 2, 2);
    g3.colorType = 1;
    session::TImageStack colour = stackFor(g3, 1, false);
    image::TImgWordRGB rgb;
    image::setSizeImgWordRGB(rgb, 6, 6);
    rgb.R.pixels[2][2] = 300;
    StackRGB(colour, flatFrame(6, 6, 1), rgb, g3);
    float total = 0.0f;
    for (std::int32_t y = 0; y < colour.height; ++y)
        for (std::int32_t x = 0; x < colour.width; ++x) total += colour.R[y][x].c;
    EXPECT_NEAR(total, 4 * 5.0f, 1e-3);
    EXPECT_FLOAT_EQ(colour.R[4][4].I, 300.0f);  // the centre cell of source pixel (2, 2)
    EXPECT_FLOAT_EQ(colour.G[4][4].c, 1.0f);
    EXPECT_FLOAT_EQ(colour.pixels[4][4].c, 0.0f);
}

}  // namespace
}  // namespace orvanta::stacking
