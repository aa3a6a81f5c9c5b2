/*
 * Tracks recordings of a synthetic terrain with known shifts through TrackSurface, and checks the
 * rule for the output window by itself. The terrain is a pure function of position, so a shifted
 * frame is made by sampling it at shifted coordinates and the expected result is the shift itself.
 * Tracked writes the recording, opens it and runs the tracking in its constructor; the tests then
 * read the frames, the output size and what the host was told.
 */
#include "analysis/surface_tracking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/pipeline_fixture.h"
#include "support/ser_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::analysis {
namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 360;

// An aperiodic terrain: value noise at three scales (smooth random lattices), so that only
// the true shift matches and the broad scale leads the search towards it.
double lattice(long i, long j, unsigned seed) {
    // The same corner and seed always hash to the same value in [0, 1), which keeps the terrain
    // fixed from frame to frame. The arithmetic is unsigned, so negative corners wrap without
    // harm.
    unsigned long h = static_cast<unsigned long>(i) * 73856093UL ^
                      static_cast<unsigned long>(j) * 19349663UL ^ seed * 83492791UL;
    h ^= h >> 13;
    h *= 0x5bd1e995UL;
    h ^= h >> 15;
    return static_cast<double>(h % 10007UL) / 10007.0;
}
double valueNoise(double x, double y, double scale, unsigned seed) {
    const double u = x / scale;
    const double v = y / scale;
    // floor, not a cast alone: shifted coordinates go below zero, and u = -0.47 has to fall in
    // cell -1 with fu = 0.53 for the weights to stay between 0 and 1.
    const auto i = static_cast<long>(std::floor(u));
    const auto j = static_cast<long>(std::floor(v));
    const double fu = u - i;
    const double fv = v - j;
    // Smooth weights with zero slope at the corners, so no creases appear at cell borders that
    // tracking could catch on; 0.25 becomes 0.156.
    const double su = fu * fu * (3 - 2 * fu);
    const double sv = fv * fv * (3 - 2 * fv);
    const double top = lattice(i, j, seed) * (1 - su) + lattice(i + 1, j, seed) * su;
    const double bottom = lattice(i, j + 1, seed) * (1 - su) + lattice(i + 1, j + 1, seed) * su;
    return top * (1 - sv) + bottom * sv;
}
double terrain(double x, double y) {
    // The sum lies between 4000 and 62000, which fits a 16-bit sample without clipping.
    return 4000.0 + 40000.0 * valueNoise(x, y, 160.0, 3) + 12000.0 * valueNoise(x, y, 23.0, 1) +
           6000.0 * valueNoise(x, y, 7.0, 2);
}

// A 16-bit recording of the terrain, frame k showing it shifted by shifts[k]
// (a shift of (0, 0) with `black` set makes a black frame).
struct Shift {
    double x = 0.0;
    double y = 0.0;
    bool black = false;
};
std::filesystem::path surfaceRecording(const testing::TempDir& dir,
                                       const std::vector<Shift>& shifts) {
    std::vector<int> samples;
    for (const Shift& s : shifts) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // Sampling at x - s.x moves the picture by +s.x, so the tracked surfaceX is
                // expected to equal s.x.
                samples.push_back(
                    s.black ? 0 : static_cast<int>(std::lround(terrain(x - s.x, y - s.y))));
            }
        }
    }
    return dir.write("surface.ser",
                     testing::serFile({.width = kWidth,
                                       .height = kHeight,
                                       .pixelDepth = 16,
                                       .frameCount = static_cast<int>(shifts.size())},
                                      testing::wordsOf(samples)));
}

struct Tracked {
    // Declared before the fixture, so it is destroyed after it and the recording's directory
    // outlives the pipeline that has it open.
    testing::TempDir dir;
    testing::PipelineFixture f;
    bool done = false;

    explicit Tracked(const std::vector<Shift>& shifts) {
        f.settings.Planet = false;
        f.settings.Surface = true;
        f.open(surfaceRecording(dir, shifts));
        f.session.processing = true;
        done = TrackSurface(f.pipeline);
    }
    [[nodiscard]] const session::TFrameInformation& frame(int k) const {
        return f.session.frames.items[static_cast<std::size_t>(k)];
    }
};

TEST(SurfaceTracking, ADriftOfThirtyPixelsIsFollowed) {
    std::vector<Shift> shifts;
    for (int k = 0; k < 10; ++k) shifts.push_back({3.3 * k, -1.2 * k});
    Tracked t(shifts);
    ASSERT_TRUE(t.done);
    EXPECT_TRUE(t.f.session.frames.surfaceScanned);
    for (int k = 0; k < 10; ++k) {
        EXPECT_TRUE(t.frame(k).surfaceFound) << k;
        EXPECT_NEAR(t.frame(k).surfaceX, shifts[static_cast<std::size_t>(k)].x, 1.0) << k;
        EXPECT_NEAR(t.frame(k).surfaceY, shifts[static_cast<std::size_t>(k)].y, 1.0) << k;
    }
    // The window every frame covers, centred: Cropped or Expand by the spread of the shifts.
    EXPECT_EQ(t.f.session.outputWidth, (kWidth + 30) / 8 * 8);
    EXPECT_EQ(t.f.host.stageStates[session::Stage::surface], session::StageState::done);
}

TEST(SurfaceTracking, AJumpIsLostAtTheSmallRadiusAndFoundOnTheRetry) {
    std::vector<Shift> shifts;
    for (int k = 0; k < 8; ++k) shifts.push_back({k < 4 ? 0.0 : 60.0, 0.0});
    Tracked t(shifts);
    ASSERT_TRUE(t.done);
    for (int k = 4; k < 8; ++k) {
        EXPECT_TRUE(t.frame(k).surfaceFound) << k;
        EXPECT_NEAR(t.frame(k).surfaceX, 60.0, 1.0) << k;
    }
    // The host logs calls as text; a surface stage time of RETRY shows that the first search lost
    // the frames.
    const std::string retry =
        "stage " + std::to_string(static_cast<int>(session::Stage::surface)) + " time RETRY";
    EXPECT_NE(std::find(t.f.host.calls.begin(), t.f.host.calls.end(), retry), t.f.host.calls.end());
    EXPECT_NE(t.f.host.stageTimes[session::Stage::surface], "!#@Anchor");
}

TEST(SurfaceTracking, ABlackFrameKeepsThePreviousShiftAndAsksForTheAnchor) {
    std::vector<Shift> shifts = {{0, 0}, {2, 1}, {4, 2}, {0, 0, true}, {8, 4}};
    Tracked t(shifts);
    ASSERT_TRUE(t.done);
    EXPECT_FALSE(t.frame(3).surfaceFound);
    // The shift of the frame found last by any job (jobs run side by side).
    bool taken = false;
    for (const int k : {0, 1, 2, 4}) {
        // Compared exactly, because the shift is taken over from a found frame and not measured.
        taken = taken || (t.frame(3).surfaceX == t.frame(k).surfaceX &&
                          t.frame(3).surfaceY == t.frame(k).surfaceY);
    }
    EXPECT_TRUE(taken) << t.frame(3).surfaceX << ", " << t.frame(3).surfaceY;
    EXPECT_NEAR(t.frame(4).surfaceX, 8.0, 1.0);
    EXPECT_EQ(t.f.host.stageTimes[session::Stage::surface], "!#@Anchor");
}

TEST(SurfaceTracking, TheOutputWindowFollowsTheSpreadOfTheShifts) {
    // The spread is 7.8 + 12.3 = 20.1, counted as 21. Cropping leaves 619 px, cut to the multiple
    // of 8 below, 616; expanding gives 661 and so 656. The y shifts have no spread, so the height
    // stays 480.
    const SurfaceWindow cropped = surfaceWindow(-12.3, 7.8, 0.0, 0.0, 640, 480, false);
    EXPECT_EQ(cropped.width, (640 - 21) / 8 * 8);
    EXPECT_EQ(cropped.height, 480);
    EXPECT_EQ(cropped.viewOffsetX, 2);
    EXPECT_EQ(cropped.optimalArea.right, 619);
    const SurfaceWindow expanded = surfaceWindow(-12.3, 7.8, 0.0, 0.0, 640, 480, true);
    EXPECT_EQ(expanded.width, (640 + 21) / 8 * 8);
    EXPECT_EQ(expanded.viewOffsetX, 2);

    // Choosing again after tracking resizes the window and forgets the points.
    session::TProcessingSession session;
    // Set by hand to stand for a finished tracking: the stored extremes let the window be worked
    // out again without another pass.
    session.frames.surfaceScanned = true;
    session.frames.minX = -12.3;
    session.frames.maxX = 7.8;
    session.frames.numAlignmentPoints = 3;
    SurfaceSizeChoiceChanged(session, 640, 480, false);
    EXPECT_EQ(session.outputWidth, cropped.width);
    EXPECT_EQ(session.frames.numAlignmentPoints, 0);
    SurfaceSizeChoiceChanged(session, 640, 480, true);
    EXPECT_EQ(session.outputWidth, expanded.width);
}

}  // namespace
}  // namespace orvanta::analysis
