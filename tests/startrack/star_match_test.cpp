/*
 * Checks the pairing of stars between two frames and the shift and rotation read from the pairs.
 * Star lists come from synthetic spots through starsAt, or from rendered frames through TStarTrek.
 * MatchStars or MatchFrames fills a TStarMatches, RejectStarMatches thins it in place, and
 * DetectOffset and DetectRotation reduce what is left to single values.
 */
#include "startrack/star_match.h"

#include <gtest/gtest.h>

#include <cmath>

#include "startrack/star_trek.h"
#include "support/synthetic_stars.h"

namespace orvanta::startrack {
namespace {

// Builds the list straight from the spots, without rendering or detection, so positions are exact
// up to float rounding. Fields not set here keep the defaults of TStar.
TStars starsAt(const std::vector<testing::StarSpot>& spots) {
    TStars stars;
    stars.reset();
    for (const auto& s : spots) {
        TStar star;
        star.x = static_cast<float>(s.x);
        star.y = static_cast<float>(s.y);
        star.brightness = static_cast<float>(s.peak);
        star.roundness = 2.0f;
        stars.add(star);
    }
    return stars;
}

TEST(StarMatching, IdenticalAndShiftedFields) {
    const auto spots = testing::scatterStars(400, 300, 30, 25.0, 12.0, 1000.0, 9000.0, 2);
    const TStars first = starsAt(spots);
    struct Case {
        double dx, dy;
    };
    for (const Case c : {Case{0.0, 0.0}, Case{12.0, -7.0}}) {
        SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
        const TStars second = starsAt(testing::moveStars(spots, 0.0, 0.0, 0.0, c.dx, c.dy));
        TStarMatches matches;
        // The expected offset goes in with its sign reversed: for a field moved by (12, -7) it is
        // (-12, 7), which brings the second frame back onto the first. That is why distance is
        // near 0 below while dx still reports the full 12.
        MatchStars(first, second, matches, static_cast<float>(-c.dx), static_cast<float>(-c.dy));
        ASSERT_EQ(matches.count, 30);
        for (std::int32_t i = 0; i < matches.count; ++i) {
            EXPECT_NEAR(matches.items[i].distance, 0.0, 1e-4);
            EXPECT_NEAR(matches.items[i].dx, c.dx, 1e-4);
            EXPECT_NEAR(matches.items[i].dbrightnessChange, 1.0, 1e-6);
        }
        // The start values are all wrong answers, so an output that is never written fails its
        // check.
        float x = 9.0f, y = 9.0f, distance = -1.0f, quality = -1.0f, rotation = 9.0f;
        DetectOffset(matches, x, y, distance, quality);
        DetectRotation(matches, rotation);
        EXPECT_NEAR(x, c.dx, 1e-4);
        EXPECT_NEAR(y, c.dy, 1e-4);
        EXPECT_NEAR(distance, 0.0, 1e-4);
        EXPECT_EQ(quality, 2.0f);
        EXPECT_NEAR(rotation, 0.0, 1e-6);
    }
}

TEST(StarMatching, RotationOfASparseField) {
    const auto spots = testing::scatterStars(600, 400, 25, 30.0, 20.0, 1000.0, 9000.0, 8);
    const TStars first = starsAt(spots);
    // The turn is 0.01 radians about the middle of the 600 × 400 field. A star 300 pixels from
    // there moves about 3 pixels, so pairs are found without an expected offset.
    const TStars second = starsAt(testing::moveStars(spots, 0.01, 300.0, 200.0, 0.0, 0.0));
    TStarMatches matches;
    MatchStars(first, second, matches, 0.0f, 0.0f);
    RejectStarMatches(matches, 1.0f, 1.0f, 2);
    float rotation = 0.0f;
    DetectRotation(matches, rotation);
    EXPECT_NEAR(rotation, 0.01, 1e-5);
    // What the pass stores for it, degrees.
    EXPECT_NEAR(-rotation * 57.2957795, -0.572957795, 1e-3);
}

TEST(StarMatching, RejectionTakesOutTheFarPairs) {
    TStarMatches matches;
    for (int i = 0; i < 10; ++i) {
        TStarMatch m;
        m.distance = i < 7 ? 1.0f : 50.0f;
        m.dbrightnessChange = 1.0f;
        matches.add(m);
    }
    RejectStarMatches(matches, 1.0f, 1.0f, 2);
    // The seven remaining distances are equal and have no spread, yet none of them may be dropped.
    // The count also guards the access to items[3] further down.
    ASSERT_EQ(matches.count, 7);
    for (std::int32_t i = 0; i < matches.count; ++i) EXPECT_EQ(matches.items[i].distance, 1.0f);
    // A brightness ratio far from the rest goes in the second pass.
    matches.items[3].dbrightnessChange = 3.0f;
    // All distances are now 1, so only the ratio of 3 can cost a pair its place.
    RejectStarMatches(matches, 1.0f, 1.0f, 2);
    EXPECT_EQ(matches.count, 6);
    TStarMatches none;
    RejectStarMatches(none, 1.0f, 1.0f, 2);
    EXPECT_EQ(none.count, 0);
}

TEST(StarMatching, FramesWithoutStars) {
    TStarTrek trek(2);
    trek.Engage(testing::renderStars(100, 100, {}, 1.0), 0, 100);
    trek.Engage(testing::renderStars(100, 100, {}, 1.0), 1, 100);
    TStarMatches matches;
    trek.MatchFrames(0, 1, matches, 0.0f, 0.0f);
    EXPECT_EQ(matches.count, 0);
    trek.MatchFrames(0, 7, matches, 0.0f, 0.0f);  // out of range
    EXPECT_EQ(matches.count, 0);
    float x = 5.0f, y = 5.0f, distance = 3.0f, quality = 4.0f, rotation = 1.0f;
    // Without pairs the shift and rotation are zeroed but distance is not written, so a caller has
    // to initialise it or look at matches.count first.
    DetectOffset(matches, x, y, distance, quality);
    DetectRotation(matches, rotation);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(distance, 3.0f);  // left as it was
    EXPECT_EQ(rotation, 0.0f);
}

}  // namespace
}  // namespace orvanta::startrack
