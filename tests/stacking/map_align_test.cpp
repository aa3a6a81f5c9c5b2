/*
 * Checks that AlignPoints recovers a known, smoothly varying shift at the alignment points. Six
 * frames of one synthetic texture are warped by shiftOf, and the unwarped texture goes into the
 * record after them as the reference. The frames are sorted before the points and their stack
 * rectangles are set up. The stage then runs with RefineSuperPixel on and off, and the root mean
 * square error against shiftOf at the point centres must stay below a bound for each setting.
 */
#include "stacking/map_align.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "analysis/ordering.h"
#include "stacking/ap_placement.h"
#include "stacking/block_align.h"
#include "support/pipeline_fixture.h"
#include "support/synthetic_texture.h"

namespace orvanta::stacking {
namespace {

constexpr int kSize = 256;
constexpr int kFrames = 6;

// The smooth local shift of frame k at (x, y): what the target shows at p lies at p + shift.
struct Shift {
    double x, y;
};
Shift shiftOf(int k, double x, double y) {
    // One wave spans 512 pixels, twice the image, so points 40 pixels apart differ by less than
    // half a pixel. Over k = 0 to 5 the x shift stays within ±1.9 and the y shift within ±1.1.
    const double w = 2.0 * std::numbers::pi / (2.0 * kSize);
    return {0.4 * k - 1.0 + 0.9 * std::sin(w * x + k),
            0.3 * (k % 3) - 0.3 + 0.8 * std::cos(w * y + 2 * k)};
}

// A negative k draws the texture unshifted, which is how the reference is made.
void fill(image::TImgWord& img, int k) {
    image::setSizeImgWord(img, kSize, kSize, true);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Frame pixel q shows the target at q - shift(q): close enough for a smooth field.
            const Shift s = k < 0 ? Shift{0, 0} : shiftOf(k, x, y);
            img.pixels[y][x] =
                static_cast<std::uint16_t>(std::lround(testing::sinusoidTexture(x - s.x, y - s.y)));
        }
    }
}

TEST(MapAlign, PointsFollowASmoothLocalDistortion) {
    testing::PipelineFixture f;
    session::TProcessingSession& session = f.session;
    session.outputWidth = session.outputHeight = kSize;
    session.SetFrameCount(kFrames, true);
    // The extra record at index kFrames holds the full-resolution reference.
    session.frames.items = std::vector<session::TFrameInformation>(kFrames + 1);
    for (int k = 0; k < kFrames; ++k) {
        session::TFrameInformation& frame = session.frames.items[static_cast<std::size_t>(k)];
        fill(frame.img, k);
        // Buffered cut-outs: the stage uses them as they are.
        frame.width = frame.height = kSize;
        frame.imgAvailableWidth = frame.imgAvailableHeight = kSize;
        // Quality falls as k rises, so rank and frame number coincide and maxRank = 5 takes in all
        // six frames.
        frame.quality = 10.0 - k;
    }
    fill(session.frames.items[kFrames].img, -1);
    BuildSquaredFrame(session.frames.items[kFrames].img, kSize, kSize, session.frames.reference,
                      kSize, kSize);
    analysis::SortFrames(session.frames);
    session.maxRank = kFrames - 1;
    f.settings.localQuality = false;
    for (int y = 48; y <= 208; y += 40) {
        for (int x = 48; x <= 208; x += 40) AddAP(session, x, y, 64);
    }
    SetStackRects(session, 12);

    for (const bool refine : {true, false}) {
        SCOPED_TRACE(refine ? "refine" : "coarse");
        f.settings.RefineSuperPixel = refine;
        session.processing = true;
        ASSERT_TRUE(AlignPoints(f.pipeline));
        session.processing = false;
        double squares = 0.0;
        int n = 0;
        for (int p = 1; p <= session.frames.numAlignmentPoints; ++p) {
            const auto& ap = session.frames.AlignmentPoints[static_cast<std::size_t>(p)];
            // This holds after the second run too, so a run has to replace the earlier counts, not
            // add to them.
            EXPECT_EQ(ap.numFrames, kFrames);
            const double cx = (ap.rect.left + ap.rect.right) / 2.0;
            const double cy = (ap.rect.top + ap.rect.bottom) / 2.0;
            for (int k = 0; k < kFrames; ++k) {
                const Shift truth = shiftOf(k, cx, cy);
                const auto& found = ap.align[static_cast<std::size_t>(k)];
                squares += (found.x - truth.x) * (found.x - truth.x) +
                           (found.y - truth.y) * (found.y - truth.y);
                // Both axes count, so the error is per coordinate: 25 points × 6 frames × 2 gives
                // 300 values.
                n += 2;
            }
        }
        const double rms = std::sqrt(squares / n);
        std::printf("local shift RMS error (%s): %.3f px\n", refine ? "refine" : "coarse", rms);
        EXPECT_LT(rms, refine ? 0.2 : 0.35);
        EXPECT_EQ(f.host.stageStates[session::Stage::align], session::StageState::done);
    }
}

}  // namespace
}  // namespace orvanta::stacking
