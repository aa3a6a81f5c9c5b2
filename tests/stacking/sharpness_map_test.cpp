/*
 * Checks how alignment-point stacks become sharpness maps. stackOf fills a point's stack with a
 * synthetic checker and sizes its map; BuildSharpnessMap then scores one point at a time, and the
 * tests compare single cells or sums of them. The last test goes through BuildSharpnessMaps and
 * the pipeline fixture instead. Points are numbered from 1 throughout.
 */
#include "stacking/sharpness_map.h"

#include <gtest/gtest.h>

#include <cmath>

#include "image/blur.h"
#include "session/image_stack.h"
#include "support/pipeline_fixture.h"

namespace orvanta::stacking {
namespace {

TEST(SharpnessMap, SmoothingKernelsHaveTheirLengths) {
    image::TKernel1D k;
    image::makeGaussHalfKernel(10.0f, 0.01f, k);
    // The half kernel holds the centre and one side. With sigma 10, exp(-d²/200) is 0.0111 at d =
    // 30 and 0.0082 at 31, so a cut at 0.01 keeps distances 0 to 30.
    ASSERT_EQ(k.size(), 31u);
    EXPECT_NEAR(k[0], 0.039894, 1e-6);
    image::makeGaussHalfKernel(16.0f, 0.01f, k);
    EXPECT_EQ(k.size(), 49u);
}

// A point whose stack shows a checker of `cell` pixels (0 for a flat stack).
void stackOf(session::TAlignmentPoint& ap, int size, int cell) {
    session::SetImageStackSize(ap.result, size, size, 0, 0);
    session::SetSharpnessMapSize(ap.sharpnessMap, size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Testing cell first keeps 0 out of the divisions. With cell 2, pixel (2, 0) gives 1 +
            // 0, which is odd, so it is dark.
            const bool bright = cell > 0 && ((x / cell + y / cell) % 2 == 0);
            ap.result.pixels[y][x] = {2.0f * (bright ? 30000.0f : 20000.0f), 2.0f};
        }
    }
}

TEST(SharpnessMap, DetailScoresAndFlatStacksDoNot) {
    session::TProcessingSession session;
    session.frames.numAlignmentPoints = 3;
    auto& aps = session.frames.AlignmentPoints;
    stackOf(aps[1], 48, 0);
    stackOf(aps[2], 48, 2);
    stackOf(aps[3], 48, 8);
    image::TKernel1D k;
    image::makeGaussHalfKernel(10.0f, 0.01f, k);
    SharpnessOptions options;
    options.smoothing = &k;
    for (int ap = 1; ap <= 3; ++ap) BuildSharpnessMap(session, ap, options);
    EXPECT_EQ(aps[1].sharpnessMap.pixels[24][24], 0.0f);
    EXPECT_EQ(aps[1].sharpnessMap.pixels[3][40], 0.0f);
    // Fine detail is sharper than coarse detail everywhere inside.
    EXPECT_GT(aps[2].sharpnessMap.pixels[24][24], aps[3].sharpnessMap.pixels[24][24]);
    EXPECT_GT(aps[3].sharpnessMap.pixels[24][24], 0.0f);

    // An empty stack gets no map.
    session::ClearImageStack(aps[1].result);
    // The loop above left a map here; it has to go first, or the check below could not tell that
    // none was built.
    session::ClearSharpnessMap(aps[1].sharpnessMap);
    BuildSharpnessMap(session, 1, options);
    EXPECT_TRUE(aps[1].sharpnessMap.pixels.empty());
}

TEST(SharpnessMap, ResampledStacksAreMappedAtWorkingFrameSize) {
    session::TProcessingSession session;
    session.frames.numAlignmentPoints = 2;
    auto& ap = session.frames.AlignmentPoints[1];
    // At working size the 6-pixel cells shrink to 2 pixels, so there are still edges to score.
    stackOf(ap, 60, 6);  // a 20-pixel working area stacked at scale 3
    SharpnessOptions options;
    options.scale = 3;
    options.resampled = true;
    BuildSharpnessMap(session, 1, options);
    // Only the top-left 20 × 20 cells are filled; the rest stays 0.
    float inside = 0.0f;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) inside += ap.sharpnessMap.pixels[y][x];
    }
    EXPECT_GT(inside, 0.0f);
    EXPECT_EQ(ap.sharpnessMap.pixels[30][30], 0.0f);
}

TEST(SharpnessMap, OnePointGetsItsLuminanceButNoMap) {
    testing::PipelineFixture f;
    f.session.frames.numAlignmentPoints = 1;
    auto& ap = f.session.frames.AlignmentPoints[1];
    session::SetImageStackSize(ap.result, 8, 8, 0, 0, {.colorType = image::kColorRGB});
    ap.result.R[2][3] = {100.0f, 1.0f};
    ap.result.G[2][3] = {200.0f, 1.0f};
    image::TKernel1D k;
    image::makeGaussHalfKernel(10.0f, 0.01f, k);
    SharpnessOptions options;
    options.smoothing = &k;
    f.session.processing = true;
    ASSERT_TRUE(BuildSharpnessMaps(f.pipeline, 2, options));
    f.session.processing = false;
    // Green counts twice: 100 + 2 × 200 = 500, and the weights add up the same way, 1 + 2 × 1 = 3.
    EXPECT_EQ(ap.result.pixels[2][3].I, 500.0f);
    EXPECT_EQ(ap.result.pixels[2][3].c, 3.0f);
    EXPECT_TRUE(ap.sharpnessMap.pixels.empty());
    // Skipping the map still has to finish the stage.
    EXPECT_EQ(f.host.stageStates[session::Stage::map1], session::StageState::done);
}

}  // namespace
}  // namespace orvanta::stacking
