#include "stacking/recombine.h"

#include <gtest/gtest.h>

#include "image/blur.h"
#include "session/image_stack.h"
#include "support/pipeline_fixture.h"

namespace orvanta::stacking {
namespace {

// A point whose stack holds `value(x, y)` of the output position at every cell.
template <typename Value>
void makePoint(session::TFrames& frames, std::int32_t p, session::TRect rect, Value value,
               float sharpness) {
    session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
    ap.stackRect = rect;
    const std::int32_t w = rect.right - rect.left + 1;
    const std::int32_t h = rect.bottom - rect.top + 1;
    session::SetImageStackSize(ap.result, w, h, 0, 0);
    ap.mask.allocate(h, (w + 3) & ~3);
    session::SetSharpnessMapSize(ap.sharpnessMap, w, h);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            // Sums of two frames, so that the mean is what counts.
            ap.result.pixels[y][x] = {2.0f * value(x + rect.left, y + rect.top), 2.0f};
            ap.sharpnessMap.pixels[y][x] = sharpness;
        }
    }
    ap.initialized = true;
}

struct RecombineTest : ::testing::Test {
    testing::PipelineFixture f;
    void SetUp() override {
        f.session.outputWidth = 24;
        f.session.outputHeight = 20;
        f.session.stackScale = 1;
        f.session.processing = true;
    }
    session::TFrames& frames() { return f.session.frames; }
};

TEST_F(RecombineTest, OnePointReproducesItsStack) {
    frames().numAlignmentPoints = 1;
    makePoint(
        frames(), 1, {2, 3, 9, 12}, [](int x, int y) { return 100.0f * y + x; }, 0.0f);
    Recombine(f.pipeline, -1, false, 3.0f, 2);
    const session::TImageStack& out = f.session.finalStack;
    ASSERT_EQ(out.width, 24);
    ASSERT_EQ(out.height, 20);
    EXPECT_FLOAT_EQ(out.pixels[3][2].I / out.pixels[3][2].c, 302.0f);
    EXPECT_FLOAT_EQ(out.pixels[12][9].I / out.pixels[12][9].c, 1209.0f);
    EXPECT_FLOAT_EQ(out.pixels[2][2].c, 0.0f);  // outside the rectangle: no data
    EXPECT_FLOAT_EQ(out.pixels[3][10].c, 0.0f);
}

TEST_F(RecombineTest, OverlappingPointsWithEqualStacksBlendToTheSameImage) {
    // The same picture seen by three overlapping points: blurred masks of any shape must
    // give it back wherever some point has data.
    frames().numAlignmentPoints = 3;
    auto truth = [](int x, int y) { return 1000.0f + 37.0f * x - 11.0f * y; };
    makePoint(frames(), 1, {0, 0, 13, 11}, truth, 5.0f);
    makePoint(frames(), 2, {8, 0, 23, 11}, truth, 7.0f);
    makePoint(frames(), 3, {4, 6, 18, 19}, truth, 6.0f);
    for (const bool nearest : {false, true}) {
        Recombine(f.pipeline, -1, nearest, 3.0f, 2);
        const session::TImageStack& out = f.session.finalStack;
        for (std::int32_t y = 0; y < 20; ++y) {
            for (std::int32_t x = 0; x < 24; ++x) {
                const session::TPixelStack& p = out.pixels[y][x];
                const bool covered =
                    (x <= 13 && y <= 11) || (x >= 8 && y <= 11) || (x >= 4 && x <= 18 && y >= 6);
                ASSERT_EQ(p.c > 0.0f, covered) << x << "," << y << " nearest " << nearest;
                if (covered) {
                    ASSERT_NEAR(p.I / p.c, truth(x, y), 0.05f) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(RecombineTest, OwnerRules) {
    frames().numAlignmentPoints = 2;
    auto flat = [](int, int) { return 500.0f; };
    makePoint(frames(), 1, {0, 0, 9, 9}, flat, 1.0f);
    // Two overlapping rectangles, 0..9 and 1..10, with centres 4.5 and 5.5.
    makePoint(frames(), 2, {1, 0, 10, 9}, flat, 9.0f);
    const std::vector<std::int32_t> both = rowCandidates(frames(), 4, 1, -1);
    ASSERT_EQ(both.size(), 2u);
    // Column 5 is as near to both centres: the lower number wins.
    EXPECT_EQ(NearestOwner(frames(), 5, 4, 1, both), 1);
    EXPECT_EQ(NearestOwner(frames(), 6, 4, 1, both), 2);
    EXPECT_EQ(SharpestOwner(frames(), 5, 4, 1, both), 2);
    // A point without data at a pixel never owns it by sharpness.
    frames().AlignmentPoints[2].result.pixels[4][4].c = 0.0f;
    EXPECT_EQ(SharpestOwner(frames(), 5, 4, 1, both), 1);
    // Outside every rectangle there is no owner.
    EXPECT_EQ(SharpestOwner(frames(), 15, 4, 1, both), 0);
}

TEST(Recombination, MaskKernelsAndNameTags) {
    image::TKernel1D kernel;
    image::makeGaussHalfKernel(3.0f, 0.01f, kernel);
    EXPECT_EQ(kernel.size(), 10u);
    image::makeGaussHalfKernel(8.0f, 0.01f, kernel);
    EXPECT_EQ(kernel.size(), 25u);

    session::TSessionSettings settings;
    settings.gradientScale = 3;
    EXPECT_EQ(QualityTag(settings), "_g3");
    settings.gradient = false;
    settings.edge = true;
    settings.top = true;
    settings.topright = false;
    settings.right = true;
    settings.bottomright = false;
    settings.bottom = false;
    settings.bottomleft = false;
    settings.left = true;
    settings.topleft = true;
    EXPECT_EQ(QualityTag(settings), "_e10100011");
}

}  // namespace
}  // namespace orvanta::stacking
