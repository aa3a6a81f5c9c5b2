/*
 * Tests the path from a frame to its centred cut-out: measuring the centre, cutting a window
 * around it, and both together through the pipeline. The measurement tests build frames from a
 * chosen binned image, so histogram counts, thresholds and centres can be worked out by hand. The
 * cut-out tests recompute each window pixel or profile entry from the source and compare. The
 * grabbing tests write a small SER recording, grab frames from it and compare the stored result
 * with MeasureCentre and CutOut called directly on the same frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/centre_of_gravity.h"
#include "analysis/cut_out.h"
#include "analysis/grab.h"
#include "analysis/pipeline.h"
#include "app/open_recording.h"
#include "image/image_types.h"
#include "image/rotation.h"
#include "session/frames.h"
#include "session/processing_session.h"
#include "sources/tiny_avi.h"
#include "support/pipeline_fixture.h"
#include "support/recording_host.h"
#include "support/ser_fixture.h"
#include "support/synthetic_planet.h"
#include "support/temp_dir.h"
#include "threadpool/main_thread_queue.h"

namespace orvanta::analysis {
namespace {

// ---------------------------------------------------------------------------------------
// Helpers

image::TImgWord imageOf(int width, int height, auto&& value) {
    // The callback receives (x, y) and its result is cut to 16 bits, so it has to stay within
    // 0..65535. A size of 0 × 0 gives an image without calling it.
    image::TImgWord img;
    image::setSizeImgWord(img, width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) img.pixels[y][x] = static_cast<std::uint16_t>(value(x, y));
    }
    return img;
}

image::TImgWord uniform(int width, int height, std::uint16_t value) {
    return imageOf(width, height, [value](int, int) { return value; });
}

// A frame of 4 × 4 blocks, each uniform, so that its binned image is exactly `binned`
// (row-major, `bw` × `bh`).
image::TImgWord fromBinned(int bw, int bh, const std::vector<std::uint16_t>& binned) {
    // Integer division maps a frame pixel to its block: with bw = 16, pixel (6, 9) lies in column
    // 1 of row 2 and reads entry 33. As all 16 pixels of a block are equal, their mean needs no
    // rounding.
    return imageOf(4 * bw, 4 * bh, [&](int x, int y) {
        return binned[static_cast<std::size_t>(y / 4) * static_cast<std::size_t>(bw) + x / 4];
    });
}

// A binned image of `bw` × `bh` whose histogram is `counts` (level, number of pixels),
// filled row by row at the middle of each level, after the fixed `probes` (x, y, value).
struct Probe {
    // Coordinates are those of the binned image, not of the frame; multiply by 4 for the first
    // frame pixel of the block.
    int x = 0;
    int y = 0;
    std::uint16_t value = 0;
};
// The counts and the probes together must add up to bw × bh exactly. Too many pixels stop the
// filling with a test failure, too few fail the check at the end, so a mistyped case cannot pass
// as a different histogram.
std::vector<std::uint16_t> binnedWithCounts(int bw, int bh,
                                            const std::vector<std::pair<int, int>>& counts,
                                            const std::vector<Probe>& probes = {}) {
    std::vector<std::uint16_t> binned(static_cast<std::size_t>(bw) * bh, 0);
    std::vector<bool> taken(binned.size(), false);
    for (const Probe& p : probes) {
        const auto i = static_cast<std::size_t>(p.y) * bw + p.x;
        binned[i] = p.value;
        taken[i] = true;
    }
    // Moves forward through the image across all levels and steps over the probes, which therefore
    // keep their place and value.
    std::size_t next = 0;
    for (const auto& [level, n] : counts) {
        for (int k = 0; k < n; ++k) {
            while (next < binned.size() && taken[next]) ++next;
            if (next == binned.size()) {
                ADD_FAILURE() << "the counts overflow the binned image";
                return binned;
            }
            // Half a level above the lower edge: level 20 becomes 5248, which divides by 256 to 20
            // again.
            binned[next++] = static_cast<std::uint16_t>(256 * level + 128);
        }
    }
    // Filled pixels are not marked as taken, so the count starts at the next free position; from
    // there on, only probes may be left.
    EXPECT_EQ(std::count(taken.begin() + static_cast<std::ptrdiff_t>(next), taken.end(), false), 0)
        << "the counts must fill the binned image";
    return binned;
}

// Fixes the bin size at 4 and drops the binned image. The defaults are the setting most tests
// want: dynamic threshold, planet mode and a scale of 1.
CentreMeasurement measure(const image::TImgWord& frame, std::int32_t threshold = 20,
                          bool dynamic = true, bool planetMode = true,
                          std::int32_t normalizeScale = 1) {
    image::TImgWord binned;
    return MeasureCentre(frame, binned, 4, threshold, dynamic, planetMode, normalizeScale);
}

::testing::AssertionResult sameImage(const image::TImgWord& a, const image::TImgWord& b) {
    // Sizes are compared first because the loop below indexes both images with the bounds of one.
    // The message then names the first differing pixel in row order.
    if (a.width != b.width || a.height != b.height) {
        return ::testing::AssertionFailure() << "sizes differ: " << a.width << "x" << a.height
                                             << " vs " << b.width << "x" << b.height;
    }
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (a.pixels[y][x] != b.pixels[y][x]) {
                return ::testing::AssertionFailure()
                       << "at (" << x << ", " << y << "): " << a.pixels[y][x] << " vs "
                       << b.pixels[y][x];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------
// The centre measurement

TEST(MeasureCentre, BinsIntoRoundedBlockMeansIgnoringPartialBlocks) {
    // 9 × 9: the last row and column form no whole block and must not leak into any.
    image::TImgWord frame =
        imageOf(9, 9, [](int x, int y) { return x == 8 || y == 8 ? 65535 : 1000; });
    frame.pixels[0][0] += 4;   // block (0,0): 1000.25 -> 1000
    frame.pixels[1][5] += 12;  // block (1,0): 1000.75 -> 1001
    frame.pixels[6][2] += 8;   // block (0,1): 1000.5 -> 1000 (halves to even)
    // Raising this block to 1001 puts its tie at 1001.5, which goes up to 1002, while the tie at
    // 1000.5 goes down. Together they tell rounding to even apart from rounding halves up or
    // cutting off.
    for (int y = 4; y < 8; ++y) {
        for (int x = 4; x < 8; ++x) frame.pixels[y][x] = 1001;
    }
    frame.pixels[7][7] += 8;  // block (1,1): 1001.5 -> 1002

    // A buffer left over from a larger frame is resized, not read.
    image::TImgWord binned = uniform(50, 50, 9999);
    MeasureCentre(frame, binned, 4, 20, true, true, 1);
    ASSERT_EQ(binned.width, 2);
    ASSERT_EQ(binned.height, 2);
    EXPECT_EQ(binned.pixels[0][0], 1000);
    EXPECT_EQ(binned.pixels[0][1], 1001);
    EXPECT_EQ(binned.pixels[1][0], 1000);
    EXPECT_EQ(binned.pixels[1][1], 1002);
}

TEST(MeasureCentre, UniformFrameHasNothingAboveItsBackground) {
    const auto frame = uniform(64, 64, 2560);  // level 10 everywhere
    for (const bool planet : {true, false}) {
        SCOPED_TRACE(planet ? "planet" : "not planet");
        const CentreMeasurement m = measure(frame, 20, true, planet);
        EXPECT_FLOAT_EQ(m.peakHistogram, 10.0f);  // empty neighbours: no refinement
        EXPECT_EQ(m.brightness, 10.0);
        EXPECT_EQ(m.brightness_2, 10.0);
        EXPECT_FALSE(m.DroppedFrame);
        // Dynamic threshold 10 + 5: nothing counts, and the centre falls back to block (0,0).
        EXPECT_EQ(m.size, 0);
        EXPECT_EQ(m.mean, 0.0);
        // Binned coordinate b stands for frame pixels 4b to 4b + 3, whose middle is 4b + 1.5;
        // block 0 thus gives 1.5.
        EXPECT_EQ(m.cogX, 1.5);
        EXPECT_EQ(m.cogY, 1.5);
        // Level 9 is empty, far below a tenth of the peak.
        EXPECT_EQ(m.darkness, planet ? 9.0 : 0.0);
    }
}

TEST(MeasureCentre, FindsTheCentreOfABrightDisc) {
    struct Case {
        double cx, cy, tolerance;
    };
    // A disc centred on a block centre (4k + 1.5) bins symmetrically: its centre is exact.
    for (const Case c : {Case{65.5, 41.5, 1e-9}, Case{70.2, 38.9, 0.5}, Case{30.0, 60.0, 0.5}}) {
        SCOPED_TRACE(::testing::Message() << "disc at " << c.cx << ", " << c.cy);
        const auto frame = imageOf(128, 96, [&](int x, int y) {
            const double dx = x - c.cx;
            const double dy = y - c.cy;
            // Disc and sky are whole levels, 150 × 256 and 5 × 256, hence the expected brightness
            // of 150 and peak of 5.
            return dx * dx + dy * dy <= 14.0 * 14.0 ? 38400 : 1280;
        });
        // Kept here, unlike in measure(), because the test counts the pixels of the binned image
        // again.
        image::TImgWord binned;
        const CentreMeasurement m = MeasureCentre(frame, binned, 4, 20, true, true, 1);
        EXPECT_FLOAT_EQ(m.peakHistogram, 5.0f);
        EXPECT_EQ(m.brightness, 150.0);
        EXPECT_NEAR(m.cogX, c.cx, c.tolerance);
        EXPECT_NEAR(m.cogY, c.cy, c.tolerance);
        // Threshold 5 + 5 = level 10: the inner binned pixels above 2560.
        std::int64_t count = 0;
        std::int64_t sum = 0;
        // The outermost rows and columns are skipped, as the measurement does not count them.
        for (int y = 1; y < binned.height - 1; ++y) {
            for (int x = 1; x < binned.width - 1; ++x) {
                if (binned.pixels[y][x] > 2560) {
                    ++count;
                    sum += binned.pixels[y][x];
                }
            }
        }
        // Guards the comparison itself: a disc of radius 14 covers about 616 pixels or 38 blocks,
        // so a tiny count would mean that the frame was not built as intended.
        ASSERT_GT(count, 30);
        EXPECT_EQ(m.size, count);
        EXPECT_DOUBLE_EQ(m.mean, static_cast<double>(sum) / static_cast<double>(count));
    }
}

TEST(MeasureCentre, PeakSearchLeavesOutLevelZeroOnlyForASkyBelowLevelOne) {
    // 64 × 64 = 4096 pixels, 1% = 40. The sky is at value 100 (level 0); `faint` pixels of
    // the first row are at level 5, and a 16 × 16 patch at `patchLevel`.
    struct Case {
        int faint;
        int patchLevel;
        float peak;
    };
    // The sky far outnumbers the patch of 256 pixels, so a peak at the patch shows that level 0
    // was left out. The first two cases straddle the patch level at which that happens, 10 against
    // 11; the last two straddle the allowance of 40 faint pixels.
    for (const Case c :
         {Case{0, 10, 0.0f}, Case{0, 11, 11.0f}, Case{40, 30, 30.0f}, Case{41, 30, 0.0f}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.faint << " faint pixels, patch at level " << c.patchLevel);
        const auto frame = imageOf(64, 64, [&](int x, int y) {
            // The patch edges are multiples of 4, so it fills 16 whole blocks and its binned
            // pixels keep the exact patch level.
            if (x >= 40 && x < 56 && y >= 40 && y < 56) return 256 * c.patchLevel + 128;
            if (y == 0 && x < c.faint) return 1280;
            return 100;
        });
        EXPECT_FLOAT_EQ(measure(frame).peakHistogram, c.peak);
    }
}

TEST(MeasureCentre, PeakSearchEndsAtLevel220) {
    // A mostly overexposed frame: the larger crowd above level 220 is not the background.
    struct Case {
        int brightLevel;
        float peak;
    };
    // The bright crowd has 156 pixels against 100 at level 50. It wins at level 220, but at 221 it
    // is out of the search and the smaller crowd is the peak.
    for (const Case c : {Case{220, 220.0f}, Case{221, 50.0f}}) {
        SCOPED_TRACE(::testing::Message() << "bright level " << c.brightLevel);
        const auto frame =
            fromBinned(16, 16, binnedWithCounts(16, 16, {{50, 100}, {c.brightLevel, 156}}));
        EXPECT_FLOAT_EQ(measure(frame).peakHistogram, c.peak);
    }
}

TEST(MeasureCentre, PeakIsRefinedThroughTheLogarithmsOfItsNeighbours) {
    // Binned counts at levels 19, 20, 21 on a 30 × 30 binned image; the rest lies at level
    // 10, below the peak's count and away from its neighbours.
    struct Case {
        int at19, at20, at21;
        double peak;
    };
    // With counts 100, 400 and 200 the numerator is -ln 2 / 2 and the denominator ln(1/8) = -3 ln
    // 2, which makes the offset 1/6 towards the fuller neighbour.
    const double skewed =
        20.0 + 0.5 * (std::log(100.0) - std::log(200.0)) /
                   (std::log(100.0) + std::log(200.0) - 2.0 * std::log(400.0));  // 20 + 1/6
    // In the last two cases two levels tie and the lower one is expected as the peak. For 100,
    // 400, 400 the formula would give 20.5, yet 20 is expected: a neighbour as high as the peak
    // leaves it unrefined. In the last case level 18 is empty, so 19 stays as it is.
    for (const Case c : {Case{100, 400, 100, 20.0}, Case{100, 400, 200, skewed},
                         Case{100, 400, 400, 20.0}, Case{400, 400, 100, 19.0}}) {
        SCOPED_TRACE(::testing::Message() << c.at19 << ", " << c.at20 << ", " << c.at21);
        // The rest is 300, 200, 0 and 0 pixels in the four cases, below the 400 of the peak each
        // time.
        const int rest = 30 * 30 - c.at19 - c.at20 - c.at21;
        const auto frame = fromBinned(
            30, 30,
            binnedWithCounts(30, 30, {{10, rest}, {19, c.at19}, {20, c.at20}, {21, c.at21}}));
        const CentreMeasurement m = measure(frame);
        EXPECT_NEAR(m.peakHistogram, c.peak, 1e-5);
        EXPECT_EQ(m.brightness, 21.0);
    }
    // Keeps the skewed case meaningful: were the computed offset close to 0, the check above would
    // also accept an unrefined peak.
    EXPECT_GT(skewed, 20.1);
}

TEST(MeasureCentre, DynamicThresholdIsPeakPlusTwiceTheHalfWidthAtLeastFive) {
    // Two probes inside the 20 × 20 binned image, at exactly 256 T (not counted) and
    // 256 T + 1 (counted): only the right threshold counts exactly one pixel.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> counts;  // sums to 398
        int threshold;
    };
    // The half width is the distance from the peak down to the first level with fewer than half
    // its pixels, here fewer than 75. In the first case levels 19 and 18 hold 100 each and level
    // 17 holds 48, so it is 3 and the threshold 20 + 6. A half width of 2 would add 4, which the
    // minimum lifts to 5.
    const std::vector<Case> cases{
        {"half width 3", {{17, 48}, {18, 100}, {19, 100}, {20, 150}}, 20 + 6},
        {"half width 2", {{17, 48}, {18, 60}, {19, 140}, {20, 150}}, 20 + 5},
        {"exactly half is not below half", {{17, 48}, {18, 75}, {19, 125}, {20, 150}}, 20 + 6},
        {"half width 1", {{17, 100}, {18, 148}, {20, 150}}, 20 + 5},
        {"no level below half: half width = peak", {{0, 80}, {1, 80}, {2, 88}, {3, 150}}, 3 + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = static_cast<std::uint16_t>(c.threshold);
        // All other pixels lie at levels below T, so the probes alone decide the result. A
        // threshold one level lower would count both of them, one level higher neither.
        const auto frame =
            fromBinned(20, 20,
                       binnedWithCounts(20, 20, c.counts,
                                        {{10, 10, static_cast<std::uint16_t>(256 * t)},
                                         {11, 12, static_cast<std::uint16_t>(256 * t + 1)}}));
        const CentreMeasurement m = measure(frame);
        EXPECT_EQ(m.size, 1);
        EXPECT_EQ(m.mean, 256.0 * t + 1);
        // The centre is that of the counted probe at binned (11, 12), so counting the probe at
        // (10, 10) would show here as well as in the size.
        EXPECT_DOUBLE_EQ(m.cogX, 4 * 11 + 1.5);
        EXPECT_DOUBLE_EQ(m.cogY, 4 * 12 + 1.5);
    }
}

TEST(MeasureCentre, FixedThresholdCountsInnerBinnedPixelsAboveIt) {
    // The background of 1000 is level 3, well below the fixed threshold of 20.
    std::vector<std::uint16_t> binned(16 * 16, 1000);
    const auto at = [&](int x, int y) -> std::uint16_t& {
        return binned[static_cast<std::size_t>(y) * 16 + x];
    };
    at(5, 5) = 5120;   // exactly at 20 × 256: not counted
    at(6, 5) = 5121;   // L = 1
    at(8, 9) = 7000;   // L = 1880
    at(0, 3) = 60000;  // border columns and rows are never counted
    at(15, 7) = 60000;
    at(4, 0) = 60000;
    at(9, 15) = 60000;
    const auto frame = fromBinned(16, 16, binned);

    const CentreMeasurement m = measure(frame, 20, false);
    EXPECT_EQ(m.size, 2);
    // The mean takes the full values, whereas the centre below weights each pixel by its excess
    // over the threshold, L = value - 5120. The pixel with L = 1880 therefore pulls the centre
    // almost entirely to itself, to about x = 33.5.
    EXPECT_DOUBLE_EQ(m.mean, (5121.0 + 7000.0) / 2);
    EXPECT_DOUBLE_EQ(m.cogX, 4.0 * (1 * 6 + 1880 * 8) / 1881.0 + 1.5);
    EXPECT_DOUBLE_EQ(m.cogY, 4.0 * (1 * 5 + 1880 * 9) / 1881.0 + 1.5);
    EXPECT_EQ(m.brightness, 234.0);  // 60000 / 256, borders included

    // The dynamic threshold (level 3 + 5) counts the pixel at 5120 as well.
    EXPECT_EQ(measure(frame, 20, true).size, 3);
}

TEST(MeasureCentre, SecondBrightnessIsWhereTheTopCountExceedsTheScale) {
    // 16 × 16 binned: 10 pixels at level 200, 20 at level 150, the rest at level 5.
    const auto frame =
        fromBinned(16, 16, binnedWithCounts(16, 16, {{5, 226}, {150, 20}, {200, 10}}));
    struct Case {
        int scale;
        double brightness2;
    };
    // Pixels are added up from the brightest level down until the sum is greater than the scale.
    // Level 200 gives 10, enough for scale 9 but not for 10; level 150 brings it to 30, enough for
    // 29 but not for 30.
    for (const Case c :
         {Case{1, 200}, Case{9, 200}, Case{10, 150}, Case{29, 150}, Case{30, 5}, Case{100, 5}}) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale);
        const CentreMeasurement m = measure(frame, 20, true, true, c.scale);
        EXPECT_EQ(m.brightness_2, c.brightness2);
        // The first brightness is the top occupied level and does not depend on the scale.
        EXPECT_EQ(m.brightness, 200.0);
    }
}

TEST(MeasureCentre, DarknessIsTheHighestSparseLevelBelowThePeak) {
    // Peak 20 (150 pixels); level 19 holds a third of it, level 18 exactly a tenth (not
    // fewer), level 17 fewer than a tenth.
    const auto frame = fromBinned(
        20, 20,
        binnedWithCounts(20, 20, {{2, 71}, {17, 14}, {18, 15}, {19, 50}, {20, 150}, {30, 100}}));
    EXPECT_EQ(measure(frame, 20, true, true).darkness, 17.0);
    EXPECT_EQ(measure(frame, 20, true, false).darkness, 0.0);
}

TEST(MeasureCentre, FrameWithoutAnythingAboveLevelZeroIsDropped) {
    struct Case {
        int width, height;
        std::uint16_t value;
        bool dropped;
    };
    // Values 255 and 256 are the two sides of the edge between level 0 and level 1. The 3 × 3
    // frame is bright but holds no whole 4 × 4 block, so there is nothing to measure, as with the
    // 0 × 0 one.
    for (const Case c : {Case{64, 64, 0, true}, Case{64, 64, 255, true}, Case{3, 3, 60000, true},
                         Case{0, 0, 0, true}, Case{64, 64, 256, false}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " of " << c.value);
        const CentreMeasurement m = measure(uniform(c.width, c.height, c.value));
        EXPECT_EQ(m.DroppedFrame, c.dropped);
        EXPECT_EQ(m.brightness, c.dropped ? 0.0 : 1.0);
        EXPECT_EQ(m.size, 0);
        EXPECT_EQ(m.cogX, 1.5);
        EXPECT_EQ(m.cogY, 1.5);
    }
}

TEST(DebayerSafeCentre, MovesOnlyCoordinatesThatRoundToOdd) {
    struct Case {
        double x, y, safeX, safeY;
    };
    // Each axis is judged alone. 101.4 rounds to 101, which is odd, and becomes the next even
    // number, 102; 57.6 rounds to 58 and keeps its fraction. For -1.2 the rounded value is -1, and
    // one more gives 0.
    for (const Case c : {Case{101.4, 57.6, 102.0, 57.6}, Case{100.4, 58.2, 100.4, 58.2},
                         Case{98.7, 3.2, 100.0, 4.0},
                         // Halves round to even, so they never move.
                         Case{100.5, 101.5, 100.5, 101.5}, Case{-1.2, 0.4, 0.0, 0.4}}) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        const auto [x, y] = debayerSafeCentre(c.x, c.y);
        EXPECT_EQ(x, c.safeX);
        EXPECT_EQ(y, c.safeY);
    }
}

// ---------------------------------------------------------------------------------------
// The cut-out

// What the window pixel (x, y) should hold: the source pixel + 1 at most 65534, or 0.
std::uint16_t expectedCut(const image::TImgWord& source, int left, int top, int x, int y) {
    const int sx = left + x;
    const int sy = top + y;
    if (sx < 0 || sy < 0 || sx >= source.width || sy >= source.height) return 0;
    // The sum is formed as an int, so 65535 + 1 does not wrap round to 0, the value that marks
    // outside pixels.
    return static_cast<std::uint16_t>(std::min(source.pixels[sy][sx] + 1, 65534));
}

TEST(CutOut, StoresInsidePixelsPlusOneAndOutsidePixelsAsZero) {
    auto source = imageOf(10, 8, [](int x, int y) { return 1000 * y + x; });
    source.pixels[3][4] = 65535;
    source.pixels[3][5] = 65534;
    source.pixels[3][6] = 65533;
    source.pixels[4][4] = 0;
    source.fits_exptime = 0.25f;
    source.fits_ccdtemp = -12.5f;

    struct Case {
        const char* name;
        int cx, cy, width, height;
    };
    for (const Case c : {Case{"inside", 5, 4, 8, 6}, Case{"over the top left", 2, 1, 8, 6},
                         Case{"over the bottom right", 9, 7, 8, 6},
                         Case{"wider and taller than the frame", 5, 4, 16, 12},
                         Case{"odd size", 4, 4, 7, 5}, Case{"all outside", 40, -20, 8, 6}}) {
        SCOPED_TRACE(c.name);
        session::TFrameInformation frame;
        // A buffer of the same size is reused: stale contents must be overwritten.
        frame.img = uniform(c.width, c.height, 7777);
        CutOut(source, c.cx, c.cy, CutOutOptions{c.width, c.height, 6, false, false, 0.0, 0.0},
               frame);
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
        EXPECT_EQ(frame.img.fits_exptime, 0.25f);
        EXPECT_EQ(frame.img.fits_ccdtemp, -12.5f);
        const auto expected = imageOf(c.width, c.height, [&](int x, int y) {
            // The window starts half its size before the centre, with the half rounded down: width
            // 7 around x = 4 covers columns 1 to 7.
            return expectedCut(source, c.cx - c.width / 2, c.cy - c.height / 2, x, y);
        });
        EXPECT_TRUE(sameImage(frame.img, expected));
        // The first flag of the options asks for the profiles; it is off here, so none may appear.
        EXPECT_TRUE(frame.horizontaal.empty());
    }

    // The saturated and black pixels, seen through the window at the frame's centre.
    session::TFrameInformation frame;
    // A 10 × 8 window around (5, 4) starts at (0, 0), so window and source share their indices.
    // The black pixel must come out as 1, since 0 would make it look like an outside pixel.
    CutOut(source, 5, 4, CutOutOptions{10, 8, 8, false, false, 0.0, 0.0}, frame);
    EXPECT_EQ(frame.img.pixels[3][4], 65534);
    EXPECT_EQ(frame.img.pixels[3][5], 65534);
    EXPECT_EQ(frame.img.pixels[3][6], 65534);
    EXPECT_EQ(frame.img.pixels[4][4], 1);
}

TEST(CutOut, ProfilesMarkEntriesTouchedByOutsideOrBlackPixels) {
    // Levels 5..24 so that every inside entry is a positive sum of distinct levels.
    auto source = imageOf(40, 30, [](int x, int y) { return 256 * ((x + 2 * y) % 20 + 5) + 3; });
    constexpr int W = 24;
    constexpr int H = 16;
    constexpr int M = 16;
    // Window columns 0..6 lie left of the frame (left edge at 5 - 12 = -7); rows 7..22.
    const int left = 5 - W / 2;
    const int top = 15 - H / 2;
    // A black pixel at window (15, 5), on the first row of the horizontal band: its entry
    // must stay -1 although the later rows add to it.
    source.pixels[top + 5][15 + left] = 0;

    session::TFrameInformation frame;
    frame.horizontaal.assign(3, 99);  // stale profiles are replaced
    CutOut(source, 5, 15, CutOutOptions{W, H, M, true, false, 0.0, 0.0}, frame);
    // Each profile is two entries longer than its side; those of the two straight profiles are
    // checked to be 0 further down.
    ASSERT_EQ(frame.horizontaal.size(), static_cast<std::size_t>(W + 2));
    ASSERT_EQ(frame.verticaal.size(), static_cast<std::size_t>(H + 2));
    ASSERT_EQ(frame.lb_ro.size(), static_cast<std::size_t>(M + 2));
    ASSERT_EQ(frame.lo_rb.size(), static_cast<std::size_t>(M + 2));

    // The rows H/2 - 3 .. H/2 + 3 across, the columns W/2 - 3 .. W/2 + 3 down.
    const auto profileOf = [&](auto pixelAt) {
        int sum = 0;
        for (int k = -3; k <= 3; ++k) {
            const int w = pixelAt(k);
            // Values 1 and 0 are a black inside pixel and an outside pixel. Either one spoils the
            // whole entry, whatever the other six samples hold.
            if (w <= 1) return -1;
            sum += w / 256;
        }
        return sum;
    };
    for (int x = 0; x < W; ++x) {
        SCOPED_TRACE(::testing::Message() << "horizontaal " << x);
        const int expected = profileOf([&](int k) { return frame.img.pixels[H / 2 + k][x]; });
        EXPECT_EQ(frame.horizontaal[x], expected);
        EXPECT_EQ(expected == -1, x < 7 || x == 15);
    }
    for (int y = 0; y < H; ++y) {
        SCOPED_TRACE(::testing::Message() << "verticaal " << y);
        const int expected = profileOf([&](int k) { return frame.img.pixels[y][W / 2 + k]; });
        EXPECT_EQ(frame.verticaal[y], expected);
        // The columns summed here are 9 to 15, so the black pixel at column 15 is the last sample
        // of row 5 and spoils that row.
        EXPECT_EQ(expected == -1, y == 5);
    }
    for (const int x : {W, W + 1}) EXPECT_EQ(frame.horizontaal[x], 0);
    for (const int y : {H, H + 1}) EXPECT_EQ(frame.verticaal[y], 0);

    // Both diagonals start at the square's left edge, outside the frame, and end inside.
    EXPECT_EQ(frame.lb_ro.front(), -1);
    EXPECT_EQ(frame.lo_rb.front(), -1);
    EXPECT_GT(frame.lb_ro[M - 2], 0);
    EXPECT_GT(frame.lo_rb[M - 2], 0);

    // A window wholly inside the frame, over no black pixel, has no -1 anywhere.
    session::TFrameInformation inside;
    // This window covers source columns 10 to 33, which leaves out the black pixel at source
    // column 8.
    CutOut(source, 22, 15, CutOutOptions{W, H, M, true, false, 0.0, 0.0}, inside);
    for (const auto* profile :
         {&inside.horizontaal, &inside.verticaal, &inside.lb_ro, &inside.lo_rb}) {
        EXPECT_EQ(std::count(profile->begin(), profile->end(), std::int16_t{-1}), 0);
    }
    EXPECT_GT(inside.lb_ro[M / 2], 0);
    EXPECT_GT(inside.lo_rb[M / 2], 0);
}

TEST(CutOut, NormalisesByDarknessAndSecondBrightness) {
    const std::vector<int> values{0, 2569, 2570, 3000, 20000, 40000, 55000, 65535};
    const auto source =
        imageOf(8, 4, [&](int x, int) { return values[static_cast<std::size_t>(x)]; });
    session::TFrameInformation frame;
    // Window column 0 lies left of the frame, columns 1..8 show it.
    CutOut(source, 3, 2, CutOutOptions{9, 4, 4, false, true, 10.0, 200.0}, frame);
    // The divisor is 240 / 255, so a value grows by 1.0625 once the darkness of 2570 is taken off.
    // Source 20000 is stored as 20001, leaves 17431 and ends at 18520.
    const double divisor = 200.0 / 255.0 * 1.2;
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(frame.img.pixels[y][0], 0) << "outside stays 0";
        for (int x = 1; x < 9; ++x) {
            const int w = std::min(values[static_cast<std::size_t>(x - 1)] + 1, 65534);
            // The lower bound is 1 and not 0, so that a dark inside pixel stays distinct from the
            // outside.
            const double scaled = std::clamp((w - 10.0 * 257.0) / divisor, 1.0, 65534.0);
            EXPECT_EQ(frame.img.pixels[y][x], static_cast<std::uint16_t>(std::lround(scaled)))
                << "source " << values[static_cast<std::size_t>(x - 1)];
        }
    }
    EXPECT_EQ(frame.img.pixels[0][1], 1);      // below the darkness
    EXPECT_EQ(frame.img.pixels[0][8], 65534);  // scaled past the top
}

// ---------------------------------------------------------------------------------------
// Grabbing through the pipeline

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// An 8-bit SER recording of a planet, one frame per centre.
std::filesystem::path planetRecording(const testing::TempDir& dir,
                                      const std::vector<std::pair<double, double>>& centres) {
    // The fixed seed makes the recording the same in each run.
    std::mt19937 random(11);
    std::string payload;
    // Frames are appended in the order of the centres, so frame i shows the planet at centres[i].
    for (const auto& [cx, cy] : centres) {
        payload += testing::eightBitSamples(testing::sharpPlanet(kWidth, kHeight, cx, cy, 11.0),
                                            0.0, random);
    }
    return dir.write("planet.ser",
                     testing::serFile({.width = kWidth,
                                       .height = kHeight,
                                       .pixelDepth = 8,
                                       .frameCount = static_cast<std::int32_t>(centres.size())},
                                      payload));
}

struct GrabFixture : testing::PipelineFixture {
    // Reads the frame as the source delivers it, without centring or cutting, as the starting
    // point for an expected result.
    image::TImgWord read(int i) {
        image::TImgWord img;
        EXPECT_TRUE(source.getFrame(i, img, false));
        return img;
    }
    bool grab(int i, bool debayerSafe, bool forStacking) {
        return GrabImg(pipeline, session.cogThreshold, i,
                       {.debayerSafe = debayerSafe, .for_stacking = forStacking});
    }
    // Returns the session's own entry, the place where grab() leaves its cut-out and centre.
    session::TFrameInformation& frame(int i) {
        return session.frames.items[static_cast<std::size_t>(i)];
    }
};

TEST(GrabImg, FrameForStackingIsNeverBlurred) {
    testing::TempDir dir;
    GrabFixture f;
    f.open(planetRecording(dir, {{30.3, 22.6}}));
    ASSERT_TRUE(f.grab(0, false, true));
    // A separate image is needed because the session's entry is reset and grabbed again in each
    // round below.
    image::TImgWord plain;
    image::copyImgWord(f.frame(0).img, plain);

    f.settings.horizontalBlurSigma = 2.0;
    f.settings.verticalBlurSigma = 2.0;
    for (const auto& [horizontal, vertical] :
         {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(::testing::Message()
                     << "horizontal " << horizontal << ", vertical " << vertical);
        f.settings.checkHorizontalBlur = horizontal;
        f.settings.checkVerticalBlur = vertical;
        // Starts from an empty entry, so the flags and the image checked below come from this grab
        // and not from the blurred one of the previous round.
        f.frame(0) = session::TFrameInformation{};
        ASSERT_TRUE(f.grab(0, false, true));
        EXPECT_FALSE(f.frame(0).horizontal_blurred);
        EXPECT_FALSE(f.frame(0).vertical_blurred);
        EXPECT_TRUE(sameImage(f.frame(0).img, plain));

        // The same settings blur a frame grabbed for analysis.
        ASSERT_TRUE(f.grab(0, false, false));
        EXPECT_EQ(f.frame(0).horizontal_blurred, horizontal);
        EXPECT_EQ(f.frame(0).vertical_blurred, vertical);
        EXPECT_FALSE(sameImage(f.frame(0).img, plain));
    }
}

TEST(GrabImg, DebayerSafeCentreIsStoredAndCutAround) {
    testing::TempDir dir;
    GrabFixture f;
    // Centres a pixel apart: some of them round to odd coordinates.
    const std::vector<std::pair<double, double>> centres{
        {28.2, 20.1}, {29.2, 21.1}, {30.2, 22.1}, {31.2, 23.1}};
    f.open(planetRecording(dir, centres));
    int moved = 0;
    for (int i = 0; i < static_cast<int>(centres.size()); ++i) {
        SCOPED_TRACE(::testing::Message() << "frame " << i);
        const image::TImgWord read = f.read(i);
        // Uses the session's threshold, as grab() does, so both measure the same centre.
        const CentreMeasurement m = measure(read, f.session.cogThreshold);
        const auto [safeX, safeY] = debayerSafeCentre(m.cogX, m.cogY);
        if (safeX != m.cogX || safeY != m.cogY) ++moved;

        // The plain grab comes first and shows that the measured centre is stored unchanged when
        // no debayer-safe centre is asked for.
        ASSERT_TRUE(f.grab(i, false, true));
        EXPECT_DOUBLE_EQ(f.frame(i).cogX, m.cogX);
        EXPECT_DOUBLE_EQ(f.frame(i).cogY, m.cogY);

        ASSERT_TRUE(f.grab(i, true, true));
        EXPECT_DOUBLE_EQ(f.frame(i).cogX, safeX);
        EXPECT_DOUBLE_EQ(f.frame(i).cogY, safeY);
        session::TFrameInformation expected;
        // The cut takes whole coordinates. A moved centre is already whole and even, and an
        // unmoved one rounds to an even number, so the window is placed around even coordinates.
        CutOut(read, static_cast<std::int32_t>(std::nearbyint(safeX)),
               static_cast<std::int32_t>(std::nearbyint(safeY)),
               CutOutOptions{f.session.outputWidth, f.session.outputHeight, f.session.outputMinSide,
                             false, false, 0.0, 0.0},
               expected);
        EXPECT_TRUE(sameImage(f.frame(i).img, expected.img));
    }
    // Without this the test could pass on centres that all round to even, where both grabs agree.
    EXPECT_GE(moved, 2);
}

TEST(GrabImg, DerotatesByTheAngleInterpolatedAlongTheRecording) {
    testing::TempDir dir;
    GrabFixture f;
    // The planet sits away from the middle of the 64 × 48 frame, so turning the frame shifts its
    // centre and a wrong angle shows in the cut.
    f.open(planetRecording(dir, std::vector<std::pair<double, double>>(100, {24.3, 19.6})));
    f.settings.Active = true;
    f.settings.RotationFirstFrame = 0;
    f.settings.RotationLastFrame = 1000;  // 10 degrees over the recording
    // Frame 50 of 100 is halfway, so 5 of the 10 degrees apply, and the frame is turned back by
    // that angle.
    ASSERT_TRUE(f.grab(50, false, true));

    // What frame 50 turned by `degrees` would be cut to.
    const auto cutRotated = [&](float degrees) {
        image::TImgWord img = f.read(50);
        image::rotateMono(f.pipeline.sse2, degrees, img, 0.0f, 0.0f);
        // Measured after the turn, because the turn moves the planet and the cut has to follow it.
        const CentreMeasurement m = measure(img, f.session.cogThreshold);
        session::TFrameInformation cut;
        CutOut(img, static_cast<std::int32_t>(std::nearbyint(m.cogX)),
               static_cast<std::int32_t>(std::nearbyint(m.cogY)),
               CutOutOptions{f.session.outputWidth, f.session.outputHeight, f.session.outputMinSide,
                             false, false, 0.0, 0.0},
               cut);
        // A member of a local object is not moved implicitly on return, so the move is spelled
        // out.
        return std::move(cut.img);
    };
    EXPECT_TRUE(sameImage(f.frame(50).img, cutRotated(-5.0f)));
    // Shows that the direction matters for this frame; otherwise the check above could not tell
    // the two signs apart.
    EXPECT_FALSE(sameImage(f.frame(50).img, cutRotated(5.0f)));
}

}  // namespace
}  // namespace orvanta::analysis
