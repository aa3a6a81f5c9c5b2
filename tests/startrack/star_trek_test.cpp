#include "startrack/star_trek.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/synthetic_stars.h"
#include "support/temp_dir.h"

namespace orvanta::startrack {
namespace {

using testing::StarSpot;

// The detected star nearest to (x, y), or nullptr when none lies within 2 pixels.
const TStar* nearest(const TStars& stars, double x, double y) {
    const TStar* best = nullptr;
    double bestDistance = 2.0;
    for (std::int32_t i = 0; i < stars.count; ++i) {
        const TStar& s = stars.items[static_cast<std::size_t>(i)];
        const double d = std::hypot(s.x - x, s.y - y);
        if (d < bestDistance) {
            bestDistance = d;
            best = &s;
        }
    }
    return best;
}

TEST(StarDetection, FindsEveryStarAtItsCentroid) {
    // The scan looks 20 pixels (10 binned) in from the border.
    const auto spots = testing::scatterStars(320, 240, 40, 25.0, 24.0, 2000.0, 30000.0, 3);
    ASSERT_EQ(spots.size(), 40U);
    TStarTrek trek(2);
    EXPECT_EQ(trek.StarCount(0), -1);  // not detected yet
    EXPECT_EQ(trek.StarCount(5), -1);  // out of range
    EXPECT_EQ(trek.Engage(testing::renderStars(320, 240, spots, 1.3), 0, kMaxStarsPerFrame), 40);
    EXPECT_EQ(trek.getWidth(), 320);
    EXPECT_EQ(trek.getHeight(), 240);
    const TStars& stars = trek.stars(0);
    for (const StarSpot& spot : spots) {
        SCOPED_TRACE("star at " + std::to_string(spot.x) + ", " + std::to_string(spot.y));
        const TStar* s = nearest(stars, spot.x, spot.y);
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->x, spot.x, 0.03);
        EXPECT_NEAR(s->y, spot.y, 0.03);
        EXPECT_GT(s->brightness, 0.0f);
        EXPECT_NEAR(s->background_mean, 1000.0f, 5.0f);  // the ring may catch a far tail
        EXPECT_GT(s->fwhm, 0.5f);                        // well inside the frame: a measured size
        EXPECT_LT(s->fwhm, 3.0f);
        EXPECT_EQ(s->roundness, s->fwhm);
    }
    EXPECT_EQ(trek.GetFrameFWHM(0), trek.GetFrameFWHM(0));
    EXPECT_LT(trek.GetFrameFWHM(0), 3.0f);
    // A sharper frame has smaller stars.
    trek.Engage(testing::renderStars(320, 240, spots, 0.9), 1, kMaxStarsPerFrame);
    EXPECT_LT(trek.GetFrameFWHM(1), trek.GetFrameFWHM(0));
}

TEST(StarDetection, KeepsTheHundredBrightest) {
    const auto spots = testing::scatterStars(640, 480, 150, 22.0, 14.0, 3000.0, 40000.0, 5);
    ASSERT_EQ(spots.size(), 150U);
    TStarTrek trek(1);
    EXPECT_EQ(trek.Engage(testing::renderStars(640, 480, spots, 1.2), 0, 100), 100);
    // The peaks grow along the list: the last 100 are the brightest.
    for (std::size_t i = 0; i < spots.size(); ++i) {
        const bool kept = nearest(trek.stars(0), spots[i].x, spots[i].y) != nullptr;
        EXPECT_EQ(kept, i >= 50) << "star " << i;
    }
}

TEST(StarDetection, EdgeCases) {
    TStarTrek trek(4);
    // Too small to hold a binned pixel to scan.
    const std::vector<StarSpot> centre{{20.0, 20.0, 20000.0}};
    EXPECT_EQ(trek.Engage(testing::renderStars(41, 41, centre, 1.5), 0, 100), 0);
    EXPECT_EQ(trek.StarCount(0), 0);
    // A single hot pixel is no star: none of its neighbours rises above the sky.
    image::TImgWord hot = testing::renderStars(100, 100, {}, 1.0);
    hot.pixels[50][50] = 60000;
    EXPECT_EQ(trek.Engage(hot, 1, 100), 0);
    // A star closer than 11 pixels to the border has no size; one further in has.
    const std::vector<StarSpot> star{{50.3, 40.6, 20000.0}};
    ASSERT_EQ(trek.Engage(testing::renderStars(100, 100, star, 1.3), 2, 100), 1);
    const image::TImgWord img = testing::renderStars(100, 100, star, 1.3);
    EXPECT_GT(starSize(img, 11.0f, 40.6f, 1000), 0.0f);
    EXPECT_EQ(starSize(img, 10.9f, 40.6f, 1000), 0.0f);
    EXPECT_EQ(starSize(img, 50.3f, 89.0f, 1000), 0.0f);
    EXPECT_GT(starSize(img, 50.3f, 88.9f, 1000), 0.0f);
    // Too few stars for a frame size.
    EXPECT_EQ(trek.GetFrameFWHM(2), kNoSize);
    EXPECT_EQ(trek.GetFrameFWHM(3), kNoSize);  // not detected
    EXPECT_EQ(trek.GetFrameFWHM(-1), kNoSize);
}

TEST(StarDetection, HostileFramesStayBounded) {
    TStarTrek trek(3);
    // Pure noise: whatever it finds, it keeps at most the limit.
    image::TImgWord noise;
    image::setSizeImgWord(noise, 320, 240, true);
    std::mt19937 random(9);
    std::normal_distribution<double> gauss(1000.0, 40.0);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            noise.pixels[y][x] =
                static_cast<std::uint16_t>(std::clamp(gauss(random), 0.0, 65535.0));
    EXPECT_LE(trek.Engage(noise, 0, 100), 100);
    // Saturated: no ring lies below anything.
    image::TImgWord white;
    image::setSizeImgWord(white, 320, 240, true);
    white.pixels.fill(65535);
    EXPECT_EQ(trek.Engage(white, 1, 100), 0);
    // A field of ten thousand stars (as close as the background ring allows) keeps the
    // limit, and says how many it saw.
    std::vector<StarSpot> crowd;
    for (int y = 30; y < 1770; y += 20)
        for (int x = 30; x < 2370; x += 20)
            crowd.push_back(
                {x + 0.3, y + 0.6, 3000.0 + 7.0 * static_cast<double>(crowd.size() % 4000)});
    EXPECT_EQ(trek.Engage(testing::renderStars(2400, 1800, crowd, 1.0), 2, 100), 100);
    EXPECT_GT(trek.mostCandidates(), 10000);
    for (std::int32_t i = 0; i < 100; ++i)  // the brightest of the crowd
        EXPECT_GE(trek.stars(2).items[static_cast<std::size_t>(i)].brightness,
                  trek.stars(2).items[0].brightness * 0.9f);
}

TEST(StarFields, MedianSizeOverFrames) {
    const auto spots = testing::scatterStars(320, 240, 30, 25.0, 14.0, 3000.0, 30000.0, 6);
    TStarTrek trek(3);
    for (int k = 0; k < 3; ++k)
        trek.Engage(testing::renderStars(320, 240, spots, 1.0 + 0.3 * k), k, 100);
    float median = 0.0f;
    float mad = 0.0f;
    trek.GetMedianFWHM(median, mad);
    EXPECT_EQ(median, trek.GetFrameFWHM(1));
    EXPECT_GT(mad, 0.0f);
    TStarTrek one(1);
    one.Engage(testing::renderStars(320, 240, spots, 1.0), 0, 100);
    one.GetMedianFWHM(median, mad);
    EXPECT_EQ(median, one.GetFrameFWHM(0));
    EXPECT_EQ(mad, 0.0f);
}

TEST(StarFields, SaveWritesEveryFieldAsText) {
    const testing::TempDir dir;
    TStarTrek trek(2);
    const std::vector<StarSpot> spots{{40.25, 30.5, 20000.0}};
    trek.Engage(testing::renderStars(100, 80, spots, 1.3), 0, 100);
    const auto file = dir.path() / "stars.txt";
    ASSERT_TRUE(trek.SaveStarFields(file, "moon.ser"));
    const std::string text = testing::TempDir::read(file);
    const TStar& s = trek.stars(0).items[0];
    char star[200];
    std::snprintf(star, sizeof star, "0\t%.6f\t%.6f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\r\n",
                  static_cast<double>(s.x), static_cast<double>(s.y),
                  static_cast<double>(s.brightness), static_cast<double>(s.background_mean),
                  static_cast<double>(s.background_stdev), static_cast<double>(s.fwhm),
                  static_cast<double>(s.roundness));
    EXPECT_EQ(text,
              std::string("moon.ser\r\n2\r\nFrame\r\n0\r\n1\r\n") + star + "Frame\r\n1\r\n-1\r\n");
    // A recording without frames: only the header.
    const TStarTrek empty;
    EXPECT_TRUE(empty.SaveStarFields(dir.path() / "none.txt", "x"));
    EXPECT_EQ(testing::TempDir::read(dir.path() / "none.txt"), "x\r\n0\r\n");
}

}  // namespace
}  // namespace orvanta::startrack
