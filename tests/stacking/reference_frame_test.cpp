#include "stacking/reference_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "analysis/frame_cache.h"
#include "analysis/grab.h"
#include "analysis/ordering.h"
#include "session/image_stack.h"
#include "support/pipeline_fixture.h"
#include "support/ser_fixture.h"
#include "support/synthetic_planet.h"
#include "support/temp_dir.h"

namespace orvanta::stacking {
namespace {

// Frames 0..count-1 sorted with quality `quality(rank)` at each rank.
void rankedFrames(session::TFrames& frames, std::int32_t count, double (*quality)(std::int32_t)) {
    frames.count = count;
    frames.items = std::vector<session::TFrameInformation>(static_cast<std::size_t>(count) + 1);
    frames.sortedOrder.clear();
    frames.lowestNonZeroQuality = 0;
    for (std::int32_t r = 0; r < count; ++r) {
        frames.items[static_cast<std::size_t>(r)].quality = quality(r);
        frames.sortedOrder.push_back(r);
        if (quality(r) > 0) frames.lowestNonZeroQuality = quality(r);
    }
}

TEST(ReferenceFrame, AutomaticSizeFollowsTheQualityCurve) {
    session::TFrames frames;
    rankedFrames(frames, 120, [](std::int32_t r) { return 400.0 - r; });
    EXPECT_EQ(AutoReferenceSize(frames, 100, 0.66, 1000), 100);  // d = 79: too few frames to walk

    // A linear fall from 400 to 1 over 400 frames: half way (200.5) is passed at rank 200.
    rankedFrames(frames, 400, [](std::int32_t r) { return 400.0 - r; });
    EXPECT_EQ(AutoReferenceSize(frames, 100, 0.66, 1000), 200);
    // Rank 100 already below half way: 100.
    rankedFrames(frames, 400, [](std::int32_t r) { return r < 50 ? 1000.0 : 400.0 - r; });
    EXPECT_EQ(AutoReferenceSize(frames, 100, 0.66, 1000), 100);
    // A curve that never falls stops at d - 1, within the control's range.
    rankedFrames(frames, 400, [](std::int32_t) { return 5.0; });
    EXPECT_EQ(AutoReferenceSize(frames, 100, 0.66, 1000), 263);
    EXPECT_EQ(AutoReferenceSize(frames, 100, 0.66, 150), 150);
}

TEST(ReferenceFrame, FramesAddAtWholeOffsetsWithoutTheirBlackBorder) {
    session::TImageStack stack;
    session::SetImageStackSize(stack, 4, 3, 0, 0);
    image::TImgWord frame;
    image::setSizeImgWord(frame, 4, 3, true);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x)
            frame.pixels[y][x] = static_cast<std::uint16_t>(x == 0 ? 0 : 100 * x + y);
    }
    AddFrameAtOffset(stack, frame, 0, 0);
    AddFrameAtOffset(stack, frame, 1, -1);    // stack (x, y) takes frame (x + 1, y - 1)
    EXPECT_EQ(stack.pixels[0][0].c, 0.0f);    // a border pixel in the first, outside in the second
    EXPECT_EQ(stack.pixels[1][0].I, 100.0f);  // from the second only: frame (1, 0)
    EXPECT_EQ(stack.pixels[1][0].c, 1.0f);
    EXPECT_EQ(stack.pixels[2][2].I, 202.0f + 301.0f);
    EXPECT_EQ(stack.pixels[2][3].c, 1.0f);  // frame (4, 1) lies outside
}

TEST(ReferenceFrame, TheLastStackServesAtTheOutputScale) {
    session::TProcessingSession session;
    session.outputWidth = 300;
    session.outputHeight = 200;
    session.stackScale = 3;
    session::SetImageStackSize(session.finalStack, 900, 600, 0, 0);
    session.finalStack.pixels[5][7] = {9.0f, 1.0f};
    session.finalStack.pixels[4][8] = {3.0f, 0.5f};
    session::SetImageStackSize(session.referenceStack, 300, 200, 0, 0);
    ASSERT_TRUE(LastStackUsable(session, true));
    EXPECT_EQ(session.referenceStack.pixels[1][2].I, 12.0f);  // rows 3..5, columns 6..8
    EXPECT_EQ(session.referenceStack.pixels[1][2].c, 1.5f);

    session.viewOffsetX = 4;  // made for another window
    EXPECT_FALSE(LastStackUsable(session, false));
    session::SetImageStackSize(session.finalStack, 300, 200, 9, 9);
    EXPECT_TRUE(LastStackUsable(session, false));  // the same size serves as it is
}

TEST(ReferenceFrame, APlanetReferenceIsTheMeanOfTheBestFrames) {
    testing::TempDir dir;
    constexpr int kW = 96;
    constexpr int kH = 80;
    std::mt19937 random(5);
    std::string payload;
    for (int f = 0; f < 6; ++f) {
        payload += testing::eightBitSamples(
            testing::blurred(testing::sharpPlanet(kW, kH, 48 + f % 2, 40, 25), 0.5 * f), 1.0,
            random);
    }
    testing::PipelineFixture f;
    f.settings.DiscardWorstGlobalQuality = false;
    f.open(dir.write(
        "p.ser",
        testing::serFile({.width = kW, .height = kH, .pixelDepth = 8, .frameCount = 6}, payload)));
    f.session.debugFolder = dir.path();
    // The analysis places and grades the frames; then a reference of 3 frames.
    f.session.processing = true;
    ASSERT_TRUE(analysis::BufferAndAnalyze(f.pipeline));
    analysis::SortFrames(f.session.frames);
    ASSERT_TRUE(CreateReferenceFrame(f.pipeline, 3));
    f.session.processing = false;

    const auto& reference = f.session.frames.items[6].img;
    ASSERT_EQ(reference.width, f.session.outputWidth);
    // Every pixel is the rounded mean of the three best frames' non-zero cut-out pixels.
    for (int y = 0; y < reference.height; y += 7) {
        for (int x = 0; x < reference.width; x += 5) {
            double sum = 0;
            int n = 0;
            for (int r = 0; r < 3; ++r) {
                const int frame = f.session.frames.sortedOrder[static_cast<std::size_t>(r)];
                ASSERT_TRUE(analysis::PrepareImg(f.pipeline, frame));
                const auto v =
                    f.session.frames.items[static_cast<std::size_t>(frame)].img.pixels[y][x];
                if (v != 0) {
                    sum += v;
                    ++n;
                }
            }
            const double expected = n > 0 ? std::nearbyint(sum / n) : 0.0;
            ASSERT_NEAR(reference.pixels[y][x], expected, 1.0) << x << "," << y;
        }
    }
    EXPECT_EQ(f.session.frames.reference.width, f.session.outputWidth / 2 + 1);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "lastReferenceFrame_part1.png"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "lastReferenceFrame_part2.png"));
    EXPECT_EQ(f.host.stageStates[session::Stage::reference], session::StageState::done);
    // The bar counts both passes of min(3, 6 - 1) frames.
    EXPECT_NE(std::find(f.host.calls.begin(), f.host.calls.end(), "progress 1 0/6"),
              f.host.calls.end());
}

}  // namespace
}  // namespace orvanta::stacking
