/*
 * Runs TrackStars on synthetic star recordings whose true motions are known and compares the
 * shifts, turns, qualities and selection it leaves in the session's frames. Recordings are written
 * to a temporary directory, opened through the pipeline fixture and tracked; one test also matches
 * grabbed frames against each other to see that the alignment reaches the pixels.
 * session.processing has to be true before tracking, because a pass that finds it false ends
 * without being done. Random seeds are fixed, so the tolerances meet the same data on repeated
 * runs.
 */
#include "analysis/star_tracking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>

#include "analysis/grab.h"
#include "base/log.h"
#include "support/pipeline_fixture.h"
#include "support/synthetic_stars.h"
#include "support/temp_dir.h"

namespace orvanta::analysis {
namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 300;
using Motion = testing::StarMotion;

// A 16-bit recording of the same stars, each frame turned and shifted as `motions` says.
std::filesystem::path starRecording(const testing::TempDir& dir,
                                    const std::vector<testing::StarSpot>& stars,
                                    const std::vector<Motion>& motions) {
    const auto file = dir.path() / "stars.ser";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to a reader.
    std::ofstream(file, std::ios::binary)
        << testing::starFieldSer(kWidth, kHeight, stars, motions, 1.2, 1000.0, 16);
    return file;
}

struct StarTrackingTest : ::testing::Test {
    testing::TempDir dir;
    testing::PipelineFixture f;
    std::vector<testing::StarSpot> stars =
        testing::scatterStars(kWidth, kHeight, 45, 24.0, 30.0, 3000.0, 30000.0, 21);
    std::vector<Motion> motions;

    void SetUp() override {
        session::chooseRecordingType(f.settings, session::RecordingType::starField);
        std::mt19937 random(4);
        std::uniform_real_distribution<double> jitter(-4.0, 4.0);
        for (int k = 0; k < 16; ++k) {
            Motion m;
            // Frame 0 stays unmoved as the reference. Later frames turn by 0.04 degrees more each
            // time, 0.6 degrees at frame 15, and shift by up to 4 px either way.
            if (k > 0) m = {0.04 * k, jitter(random), jitter(random), false};
            motions.push_back(m);
        }
        motions[6].empty = true;  // a frame without stars
        // Added after the loop, so the random sequence of the other frames is untouched; frame 9
        // ends between 96 and 104 px to the side.
        motions[9].dx += 100.0;   // a jump the matching loses and the grid search finds
        f.open(starRecording(dir, stars, motions));
        f.session.processing = true;
    }
};

TEST_F(StarTrackingTest, StoresEachFramesTurnAndShiftAgainstTheFirst) {
    const StarTrackingResult result = TrackStars(f.pipeline, false);
    ASSERT_TRUE(result.done);
    EXPECT_TRUE(f.session.starAlignment);
    EXPECT_TRUE(f.session.frames.qualityEstimated);
    const auto& items = f.session.frames.items;
    for (std::size_t k = 0; k < motions.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const session::TFrameInformation& frame = items[k];
        if (motions[k].empty) {
            EXPECT_EQ(f.session.starTrek.StarCount(static_cast<std::int32_t>(k)), 0);
            // Nothing to place it by: left out of the stacks, and said.
            EXPECT_EQ(f.session.frames.selectedFrames[k], 0);
            EXPECT_NE(std::find(f.host.messages.begin(), f.host.messages.end(),
                                "1 frame could not be placed by its stars and is left out (6)"),
                      f.host.messages.end());
            EXPECT_EQ(frame.deepskyX, 0.0f);
            EXPECT_EQ(frame.surfaceRotation, 0.0);
            EXPECT_EQ(frame.quality, 0.0);
            continue;
        }
        // The stored rotation undoes the motion, so its sign is opposite: frame 10 turns by 0.4
        // degrees and should hold -0.4. The shift keeps the sign of the motion.
        EXPECT_NEAR(frame.surfaceRotation, -motions[k].degrees, 0.005);
        EXPECT_NEAR(frame.deepskyX, motions[k].dx, 0.05);
        EXPECT_NEAR(frame.deepskyY, motions[k].dy, 0.05);
        EXPECT_GT(frame.quality, 15.0);
    }
}

TEST_F(StarTrackingTest, GrabbedFramesLieOnTheFirst) {
    ASSERT_TRUE(TrackStars(f.pipeline, true).done);
    // Frame 9 (turned and far off) grabbed with star alignment: its stars where frame 0 has
    // them.
    startrack::TStarTrek grabbed(2);
    for (const std::int32_t k : {0, 9}) {
        GrabOptions options;
        options.for_stacking = true;
        ASSERT_TRUE(GrabImg(f.pipeline, f.session.cogThreshold, k, options));
        grabbed.Engage(f.session.frames.items[static_cast<std::size_t>(k)].img, k == 0 ? 0 : 1,
                       100);
    }
    startrack::TStarMatches matches;
    grabbed.MatchFrames(0, 1, matches, 0.0f, 0.0f);
    startrack::RejectStarMatches(matches, 1.0f, 1.0f, 2);
    // Without enough surviving matches, the near-zero offset and rotation below would prove
    // nothing; at least 11 are required.
    ASSERT_GT(matches.count, 10);
    float x = 0.0f, y = 0.0f, distance = 0.0f, quality = 0.0f, rotation = 0.0f;
    startrack::DetectOffset(matches, x, y, distance, quality);
    startrack::DetectRotation(matches, rotation);
    // In the recording frame 9 lies about 100 px away and is turned by 0.36 degrees, so values
    // near zero mean the grab has taken both out.
    EXPECT_NEAR(x, 0.0, 0.1);
    EXPECT_NEAR(y, 0.0, 0.1);
    EXPECT_NEAR(rotation, 0.0, 0.001);
}

TEST_F(StarTrackingTest, IgnoringRotationStoresShiftsAndCutsOutAtThem) {
    f.session.starIgnoreRotation = true;
    ASSERT_TRUE(TrackStars(f.pipeline, true).done);
    const session::TFrameInformation& frame = f.session.frames.items[3];
    // Frame 3 turns by 0.12 degrees, which moves a star 200 px from the turning point by about
    // 0.42 px; hence the wider tolerance on the shift below.
    EXPECT_EQ(frame.surfaceRotation, 0.0);
    // Turned a little: the shift is what the stars show on average, near the true one.
    EXPECT_NEAR(frame.deepskyX, motions[3].dx, 0.5);
    GrabOptions options;
    options.for_stacking = true;
    ASSERT_TRUE(GrabImg(f.pipeline, f.session.cogThreshold, 3, options));
    EXPECT_EQ(frame.surfaceX, frame.deepskyX);
    EXPECT_EQ(frame.surfaceY, frame.deepskyY);
}

// A crowded field: every frame is cut to the brightest stars, and the log says so.
TEST(StarTrackingCrowd, ACrowdedFieldIsCutToTheLimitAndLogged) {
    testing::TempDir dir;
    std::vector<testing::StarSpot> crowd;
    constexpr int kCrowdWidth = 800;
    constexpr int kCrowdHeight = 600;
    // 37 rows of 50 stars, 1850 in all, far above the limit. Brightness rises by 20 from star to
    // star, so no two are equal and the brightest 100 are well defined.
    for (double y = 25.0; y < kCrowdHeight - 25.0; y += 15.0)
        for (double x = 25.0; x < kCrowdWidth - 25.0; x += 15.0)
            crowd.push_back({x + 0.3, y + 0.6, 3000.0 + 20.0 * static_cast<double>(crowd.size())});
    const auto file = dir.path() / "crowd.ser";
    std::ofstream(file, std::ios::binary)
        << testing::starFieldSer(kCrowdWidth, kCrowdHeight, crowd,
                                 {Motion{}, Motion{0.0, 1.0, 0.5, false}}, 1.0, 1000.0, 16);
    testing::PipelineFixture f;
    session::chooseRecordingType(f.settings, session::RecordingType::starField);
    f.open(file);
    f.session.processing = true;
    ASSERT_TRUE(openLog(dir.path() / "log.txt"));
    // Kept in a variable so that the log is closed before an assertion can leave the test, and
    // before the file is read.
    const bool done = TrackStars(f.pipeline, false).done;
    closeLog();
    ASSERT_TRUE(done);
    EXPECT_EQ(f.session.starTrek.StarCount(0), startrack::kMaxStarsPerFrame);
    EXPECT_NEAR(f.session.frames.items[1].deepskyX, 1.0, 0.05);
    const std::string log = testing::TempDir::read(dir.path() / "log.txt");
    EXPECT_NE(log.find(" candidates in one frame, the 100 brightest kept"), std::string::npos)
        << log;
}

// Frames that jump, or a field that drifts far, under changing seeing: every frame is placed
// within 0.2 px of where it truly lies, or left out of the stacks; a wrong place is never
// carried on to the frames after it.
TEST(StarTrackingJumps, EveryFrameIsPlacedRightOrLeftOut) {
    struct Case {
        const char* name;
        std::function<Motion(int k)> motion;
        int frames;
    };
    std::mt19937 random(9);
    std::uniform_real_distribution<double> jitter(-3.0, 3.0);
    // Drawn once in advance, so motion(k) gives the same answer whenever it is called; 60 entries
    // cover the longer case of 48 frames.
    std::vector<std::array<double, 2>> shake(60);
    for (auto& s : shake) s = {jitter(random), jitter(random)};
    const auto seeing = [](int k) { return 1.0 + 0.45 * (k % 4); };  // sharp to soft
    for (const Case& c : {
             Case{"jumps of 80 and 40 px",
                  [&](int k) {
                      Motion m{0.0, shake[k][0], shake[k][1], false, seeing(k)};
                      // The jump replaces the shake for this one frame; frame 21 is back within 3
                      // px of the origin, so a misplaced frame 20 would show up if its place were
                      // carried on.
                      if (k == 20) m = {0.0, 80.0, 40.0, false, seeing(k)};
                      if (k == 33) m = {0.0, 40.0, -20.0, false, seeing(k)};
                      return k == 0 ? Motion{0.0, 0.0, 0.0, false, 1.0} : m;
                  },
                  48},
             Case{"a drift of 35 px a frame",
                  [&](int k) {
                      // By frame 12 the field has moved about 420 px, more than the 400 px width,
                      // so no star of frame 0 is left in view and the place has to be built up
                      // through the frames between. Frame 0 is shaken too.
                      return Motion{0.0, -35.0 * k + shake[k][0], -17.5 * k + shake[k][1], false,
                                    k == 0 ? 1.0 : seeing(k)};
                  },
                  24},
         }) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        // Stars over a field much larger than a frame, so that a drifting frame finds new ones.
        std::vector<testing::StarSpot> stars =
            testing::scatterStars(kWidth + 900, kHeight + 450, 320, 22.0, 10.0, 3000.0, 30000.0, 5);
        // The field begins 60 px left of and 40 px above the frame and is 1300 by 750 px, so the
        // last drifting frame, some 805 and 402.5 px along, still lies inside it.
        for (testing::StarSpot& star : stars) {
            star.x -= 60.0;
            star.y -= 40.0;
        }
        std::vector<Motion> motions;
        for (int k = 0; k < c.frames; ++k) motions.push_back(c.motion(k));
        testing::PipelineFixture f;
        session::chooseRecordingType(f.settings, session::RecordingType::starField);
        f.open(starRecording(dir, stars, motions));
        f.session.processing = true;
        ASSERT_TRUE(TrackStars(f.pipeline, true).done);
        int placed = 0;
        for (int k = 0; k < c.frames; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const session::TFrameInformation& frame = f.session.frames.items[k];
            if (f.session.frames.selectedFrames[k] == 0) continue;  // left out
            // Against the first frame, which is where it is.
            EXPECT_NEAR(frame.deepskyX, motions[k].dx - motions[0].dx, 0.2);
            EXPECT_NEAR(frame.deepskyY, motions[k].dy - motions[0].dy, 0.2);
            ++placed;
        }
        // Leaving frames out is allowed only up to a quarter, otherwise a tracker that places
        // nothing would pass: at least 36 of 48 and 18 of 24.
        EXPECT_GE(placed, c.frames * 3 / 4);
    }
}

TEST_F(StarTrackingTest, ACancelledPassLeavesAlignmentOff) {
    f.session.processing = false;
    EXPECT_FALSE(TrackStars(f.pipeline, true).done);
    EXPECT_FALSE(f.session.starAlignment);
    EXPECT_FALSE(f.session.frames.qualityEstimated);
}

}  // namespace
}  // namespace orvanta::analysis
