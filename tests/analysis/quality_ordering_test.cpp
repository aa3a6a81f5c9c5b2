/*
 * Checks the path from pixels to a ranking of frames on small synthetic pictures whose results can
 * be worked out by hand. Gradient and edge measurements give each frame a quality, marking steps
 * overwrite it with special values for duplicate or misformed frames, and sorting turns it into an
 * order. Contrast cells left by the gradient measurement feed the local quality at each alignment
 * point, which yields a second order per point. The last tests turn requested counts and
 * percentages into stack sizes and look up a frame's rank in whichever order applies.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/cut_out.h"
#include "analysis/ordering.h"
#include "analysis/pipeline.h"
#include "analysis/quality.h"
#include "image/color_code.h"
#include "session/processing_session.h"
#include "sources/tiny_avi.h"
#include "support/pipeline_fixture.h"
#include "threadpool/main_thread_queue.h"

namespace orvanta::analysis {
namespace {

using session::TFrameInformation;
using session::TProcessingSession;
using session::TSessionSettings;

// A session of `count` selected frames with essential records.
void makeFrames(TProcessingSession& session, std::int32_t count) {
    session.SetFrameCount(count, true);
    // Assigning a new vector resets each record to its defaults. As with the essential records,
    // there is one entry more than there are frames.
    session.frames.items = std::vector<TFrameInformation>(static_cast<std::size_t>(count) + 1);
    session.frames.essentialItems.resize(static_cast<std::size_t>(count) + 1);
}

// Fills frame `nr`'s cut-out with value(x, y) (16-bit, 0 = outside the recording).
void paint(TProcessingSession& session, std::int32_t nr, int w, int h,
           const std::function<std::uint16_t(int, int)>& value) {
    image::TImgWord& img = session.frames.items[static_cast<std::size_t>(nr)].img;
    image::setSizeImgWord(img, w, h, true);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) img.pixels[y][x] = value(x, y);
    }
}

TEST(GradientEstimator, BinAndGroupingFollowTheScaleAndTheBayerOverride) {
    struct Case {
        std::int32_t scale, colorType, g, q;
    };
    // A Bayer colour type raises an odd scale to the next even bin, 3 to 4 and 5 to 6, and leaves
    // 4 alone; grey and RGB keep the scale as it is. The grouping shrinks as the bin grows: 4 for
    // bin 2, 3 for bin 3 and 2 for the larger bins listed.
    for (const Case c : {Case{3, image::kColorGrey, 3, 3}, Case{3, image::kColorBayerRGGB, 4, 2},
                         Case{4, image::kColorBayerBGGR, 4, 2},
                         Case{5, image::kColorBayerGRBG, 6, 2}, Case{2, image::kColorGrey, 2, 4},
                         Case{2, image::kColorRGB, 2, 4}, Case{8, image::kColorGrey, 8, 2}}) {
        SCOPED_TRACE(std::to_string(c.scale) + "/" + std::to_string(c.colorType));
        EXPECT_EQ(gradientBin(c.scale, c.colorType), c.g);
        // The grouping comes from the bin after the override, not from the scale: scale 3 gives 3
        // for grey but 2 for Bayer, whose bin is 4.
        EXPECT_EQ(groupingFactor(gradientBin(c.scale, c.colorType)), c.q);
    }
    EXPECT_EQ(gradientScaleText(3, 3), "Normal range");
    // The second argument is the bin in use; the override note appears because it differs from the
    // scale.
    EXPECT_EQ(gradientScaleText(3, 4), "Normal range\r\n(bayer override -> 4)");
    EXPECT_EQ(gradientScaleText(2, 2), "Focus on very small\r\n(high SNR data)!");
}

TEST(GradientEstimator, MeasuresCellDifferencesOnlyInTheirDirection) {
    TProcessingSession session;
    TSessionSettings settings;
    makeFrames(session, 4);
    paint(session, 0, 60, 60, [](int, int) { return 5000; });  // flat
    paint(session, 1, 60, 60, [](int, int) { return 0; });     // all outside
    // The stripes are 3 pixels wide, the same as the bin used below, so each binned cell lies
    // inside one stripe and adjacent cells differ by the full 10000. Frame 2 varies only along x
    // and frame 3 only along y.
    paint(session, 2, 60, 60, [](int x, int) { return (x / 3) % 2 ? 20000 : 10000; });
    paint(session, 3, 60, 60, [](int, int y) { return (y / 3) % 2 ? 20000 : 10000; });

    EXPECT_EQ(GradientQuality(session, 0, 3, 3, settings, false), 0.0);
    EXPECT_EQ(GradientQuality(session, 1, 3, 3, settings, false), 0.0);
    // Neighbouring 3 × 3 cells differ by 10000 / 256 levels.
    const double step = 10000.0 / 256.0;
    // The quality is the squared step: 10000 / 256 = 39.0625, which gives about 1525.9. The rows,
    // which do not vary, must not dilute it.
    EXPECT_NEAR(GradientQuality(session, 2, 3, 3, settings, false), step * step, 1e-2);
    const double rows = GradientQuality(session, 3, 3, 3, settings, false);
    EXPECT_GT(rows, 0.0);

    // With this switch on, the vertical differences drop out: frame 2 keeps its figure while frame
    // 3, positive a moment ago, falls to 0.
    settings.checkOnlyHorizontalQuality = true;
    EXPECT_NEAR(GradientQuality(session, 2, 3, 3, settings, false), step * step, 1e-2);
    EXPECT_EQ(GradientQuality(session, 3, 3, 3, settings, false), 0.0);

    // The grid: (60 div 3) div 3 + 1 cells a side, one error entry per binned column/row.
    const image::TContrastImg& contrast = session.frames.essentialItems[2].contrastImg;
    // 60 div 3 gives 20 binned columns, and 20 div 3 + 1 gives 7 cells. The error profiles keep
    // the finer resolution of 20 entries.
    EXPECT_EQ(contrast.width, 7);
    EXPECT_EQ(contrast.height, 7);
    ASSERT_EQ(contrast.errorW.size(), 20u);
    EXPECT_EQ(contrast.errorH.size(), 20u);
    // A second measurement replaces the profiles instead of adding to them.
    const std::vector<float> first = contrast.errorW;
    // The variable contrast refers to the session's own record, so it shows the new measurement,
    // while first is a copy taken before it.
    GradientQuality(session, 2, 3, 3, settings, false);
    EXPECT_EQ(contrast.errorW, first);
}

TEST(GradientEstimator, WhileProcessingEveryFrameGetsTheSameGrid) {
    TProcessingSession session;
    TSessionSettings settings;
    makeFrames(session, 3);
    paint(session, 1, 64, 48, [](int x, int y) { return 1000 + 37 * ((x * 7 + y * 3) % 11); });
    // Only frame 1 is painted and measured, yet frames 0 and 2 must receive a grid of the same
    // size. Bin 2 turns 64 × 48 into 32 × 24, and grouping by 4 gives 9 × 7 cells.
    GradientQuality(session, 1, 2, 4, settings, true);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(session.frames.essentialItems[i].contrastImg.width, 32 / 4 + 1);
        EXPECT_EQ(session.frames.essentialItems[i].contrastImg.height, 24 / 4 + 1);
    }
}

// A bright disc on a dark sky cut out with its four profiles.
void discFrame(TFrameInformation& frame) {
    image::TImgWord source;
    image::setSizeImgWord(source, 200, 200, true);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            // The disc has a radius of 50 around (100, 100). The 160 wide window centred there
            // spans columns 20 to 180, which leaves about 30 pixels of sky on either side for the
            // profiles to cross.
            const double r = std::hypot(x - 100.0, y - 100.0);
            // A lit side on the right: the left limb is dimmer.
            const double light = x > 100 ? 40000.0 : 20000.0;
            source.pixels[y][x] = static_cast<std::uint16_t>(r < 50 ? light : 1500.0);
        }
    }
    CutOutOptions options;
    options.width = 160;
    options.height = 160;
    options.minSide = 160;
    // The edge measurement works on these profiles, so a frame cut without them would have no limb
    // to measure.
    options.profiles = true;
    CutOut(source, 100, 100, options, frame);
}

TEST(EdgeEstimator, CountsOnlyTheSectorsSwitchedOn) {
    TProcessingSession session;
    makeFrames(session, 2);
    TSessionSettings settings;
    settings.edge = true;
    settings.gradient = false;
    settings.TurnOffMisformedFrames = false;

    discFrame(session.frames.items[0]);
    // The call leaves the eight sector values in the frame itself and returns their sum times 40
    // together with the number of sectors counted. Brightness and count are not divided out at
    // this point.
    const EdgeQualityResult all = EdgeQuality(session.frames.items[0], settings);
    EXPECT_EQ(all.qualityCount, 8);
    // This is a reference, so the checks after the second measurement below read the new sector
    // values.
    const TFrameInformation& f = session.frames.items[0];
    for (const std::int32_t sector : {f.qLB, f.qB, f.qRB, f.qL, f.qR, f.qLO, f.qO, f.qRO}) {
        EXPECT_GT(sector, 0);
    }
    EXPECT_GT(f.qR, f.qL);  // the brighter limb has the steeper edge
    EXPECT_EQ(all.quality, 40.0 * (f.qLB + f.qB + f.qRB + f.qL + f.qR + f.qLO + f.qO + f.qRO));

    // The shadow side off: its sectors stay 0 and five are counted.
    settings.left = settings.topleft = settings.bottomleft = false;
    // The same frame is measured again, so the three sectors that held positive values must be
    // cleared and not merely left out of the sum.
    const EdgeQualityResult lit = EdgeQuality(session.frames.items[0], settings);
    EXPECT_EQ(lit.qualityCount, 5);
    EXPECT_EQ(f.qL, 0);
    EXPECT_EQ(f.qLB, 0);
    EXPECT_EQ(f.qLO, 0);

    // Only the right limb: the frame's quality is 40 × its edge over 255, one sector counted,
    // and the profiles are gone afterwards.
    settings = TSessionSettings{};
    settings.edge = true;
    settings.gradient = false;
    settings.TurnOffMisformedFrames = false;
    settings.topleft = settings.top = settings.topright = settings.left = false;
    settings.bottomleft = settings.bottom = settings.bottomright = false;
    discFrame(session.frames.items[1]);
    MeasureFrameQuality(session, settings, 1, 3, 3, false);
    const TFrameInformation& g = session.frames.items[1];
    // The count is stored once for the whole recording and not per frame; CombineEdgeSectors later
    // divides by it.
    EXPECT_EQ(session.frames.qualityCount, 1);
    EXPECT_GT(g.qR, 0);
    EXPECT_DOUBLE_EQ(g.quality, 40.0 * g.qR / 255.0);
    EXPECT_TRUE(g.horizontaal.empty());
    // Although the gradient is switched off, the error profiles are still filled, with 160 div 3 =
    // 53 entries at bin 3.
    EXPECT_EQ(session.frames.essentialItems[1].contrastImg.errorW.size(), 160u / 3);
}

TEST(EdgeEstimator, ProfileEntriesOutsideTheFrameAreSkipped) {
    TProcessingSession session;
    makeFrames(session, 1);
    TSessionSettings settings;
    image::TImgWord source;
    image::setSizeImgWord(source, 200, 200, true);
    for (int y = 0; y < 200; ++y) {
        // Columns 0 to 59 are bright. Left of the window's centre at column 40 the brightness is
        // even up to the frame's edge, so no limb exists there, while the drop at column 60 is a
        // real edge on the right.
        for (int x = 0; x < 200; ++x) source.pixels[y][x] = x < 60 ? 30000 : 1000;
    }
    // The window reaches 40 columns past the left edge, straight into a bright band: the
    // step at the frame's edge must not count as the limb.
    CutOutOptions options;
    options.width = 160;
    options.height = 160;
    options.minSide = 160;
    options.profiles = true;
    CutOut(source, 40, 100, options, session.frames.items[0]);
    EdgeQuality(session.frames.items[0], settings);
    EXPECT_EQ(session.frames.items[0].qL, 0);
    EXPECT_GT(session.frames.items[0].qR, 0);
}

TEST(EdgeEstimator, CombinedSectorsWeighEverySectorAlike) {
    TProcessingSession session;
    makeFrames(session, 3);
    TSessionSettings settings;
    // Two sectors carry values, and each frame's combined sum is divided by this count.
    session.frames.qualityCount = 2;
    auto& items = session.frames.items;
    items[0].qL = 10;
    items[0].qR = 40;
    items[0].brightness = 150;
    items[1].qL = 30;
    items[1].qR = 40;
    items[1].brightness = 150;
    // Brightness is a divisor, so a frame of brightness 0 must get quality 0 instead of a division
    // by zero, and its earlier 7 must be overwritten. The frame still counts in the sector means,
    // which is why they are divided by 3.
    items[2].brightness = 0;  // a black frame
    items[2].quality = 7;
    // Sector means 40/3 and 80/3, M = 5: each sector is scaled to the same mean.
    CombineEdgeSectors(session, settings);
    // M is (40/3 + 80/3) / 8 = 5, a mean over all eight sectors. Frame 0 gets 10 × 0.375 + 40 ×
    // 0.1875 = 11.25, then × 40 / 150 / 2 = 1.5; frame 1 gets 18.75 and so 2.5. The six sectors
    // that are 0 in every frame must add nothing, although their mean is 0 as well.
    EXPECT_DOUBLE_EQ(items[0].quality, (10 * 5 / (40.0 / 3) + 40 * 5 / (80.0 / 3)) * 40 / 150 / 2);
    EXPECT_DOUBLE_EQ(items[1].quality, (30 * 5 / (40.0 / 3) + 40 * 5 / (80.0 / 3)) * 40 / 150 / 2);
    EXPECT_EQ(items[2].quality, 0.0);
}

TEST(Duplicates, BothFramesOfARepeatedPictureAreMarkedAndRankLast) {
    TProcessingSession session;
    makeFrames(session, 5);
    auto& items = session.frames.items;
    for (int i = 0; i < 5; ++i) {
        items[i].quality = 10.0 + i;
        items[i].mean = 100.0 + i;
        items[i].brightness = 200;
        items[i].cogX = 50.0 + i;
        items[i].cogY = 60.0;
    }
    // Frame 2 starts again from defaults and then takes over frame 1's quality, mean, brightness
    // and centre of gravity, so these figures alone make the two count as the same picture.
    items[2] = {};
    items[2].quality = items[1].quality;
    items[2].mean = items[1].mean;
    items[2].brightness = items[1].brightness;
    items[2].cogX = items[1].cogX + 0.0005;  // within the tolerance
    items[2].cogY = items[1].cogY;
    // Frame 4 equals frame 3 but is deselected: not compared.
    items[4].quality = items[3].quality;
    items[4].mean = items[3].mean;
    items[4].cogX = items[3].cogX;
    session.SetFrameStatus(4, false, false, false);

    // This step sets only the flag. MarkMisformedFrames then turns the flag into a special
    // quality, and SortFrames ranks by that value, so the three have to run in this order.
    MarkDuplicateFrames(session.frames);
    std::vector<bool> marked;
    for (int i = 0; i < 5; ++i) marked.push_back(items[i].SameQualityFrame);
    EXPECT_EQ(marked, (std::vector<bool>{false, true, true, false, false}));

    MarkMisformedFrames(session.frames);
    EXPECT_EQ(items[1].quality, session::kQualityDuplicate);
    EXPECT_EQ(items[2].quality, session::kQualityDuplicate);
    SortFrames(session.frames);
    // Frames 3 and 0 remain usable with qualities 13 and 10. The duplicates follow in frame order,
    // and the deselected frame 4 comes behind even those.
    EXPECT_EQ(session.frames.sortedOrder, (std::vector<std::int32_t>{3, 0, 1, 2, 4}));

    session::TAlignmentPoint ap;
    ap.rect = {10, 10, 30, 30};
    // A duplicate is reported as -1 at the point, which sets it apart from a usable frame with no
    // contrast, whose result is 0.
    EXPECT_EQ(LocalQuality(session, ap, 1), -1.0f);
}

TEST(LocalQuality, SumsTheContrastCellsAroundThePoint) {
    TProcessingSession session;
    makeFrames(session, 1);
    session.outputWidth = 120;
    session.outputHeight = 120;
    session.gradientBin = 3;
    session.groupingFactor = 3;
    image::TContrastImg& contrast = session.frames.essentialItems[0].contrastImg;
    // An output of 120 pixels at bin 3 gives 40 binned entries, and grouping by 3 gives 40 div 3 +
    // 1 = 14 cells a side.
    image::setSizeContrastImg(contrast, 14, 14, 40, 40);
    for (int y = 0; y < 14; ++y) {
        // Each cell has its own value, so a window shifted by one row or column gives a different
        // sum.
        for (int x = 0; x < 14; ++x) contrast.pixels[y][x] = static_cast<float>(x + 100 * y);
    }
    // The bounds are inclusive. The values are small whole numbers that a float holds exactly, so
    // the sums can be compared for equality.
    const auto windowSum = [&](int x0, int x1, int y0, int y1) {
        float sum = 0;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) sum += contrast.pixels[y][x];
        }
        return sum;
    };
    struct Case {
        session::TRect rect;
        float expected;
    };
    // (30..60): cells ⌈11/3⌉ = 4 .. ⌈79/3⌉ = 27, grouped 1..9. Near the corner the window
    // starts at cell 1; a point beyond the frame sees nothing.
    for (const Case c :
         {Case{{30, 30, 60, 60}, windowSum(1, 9, 1, 9)},
          Case{{0, 0, 10, 10}, windowSum(1, 2, 1, 2)},
          Case{{100, 40, 119, 50}, windowSum(9, 13, 3, 6)}, Case{{1000, 1000, 1040, 1040}, 0.0f}}) {
        session::TAlignmentPoint ap;
        // The margin around the rectangle depends on its size. One 30 wide gets 19 pixels a side,
        // but for rows 40 to 50 that would start at 21, binned 7, grouped 2, whereas 3 is
        // expected. On the right the window stops at cell 13, the last one.
        ap.rect = c.rect;
        SCOPED_TRACE(std::to_string(c.rect.left) + "," + std::to_string(c.rect.top));
        EXPECT_EQ(LocalQuality(session, ap, 0, false), c.expected);
        // Both values of the last argument must give the same sum for these points.
        EXPECT_EQ(LocalQuality(session, ap, 0, true), c.expected);
    }
    // A frame without a contrast image has no local quality.
    session.frames.essentialItems[0].contrastImg = {};
    session::TAlignmentPoint ap;
    ap.rect = {30, 30, 60, 60};
    EXPECT_EQ(LocalQuality(session, ap, 0), 0.0f);
}

TEST(LocalQuality, TheStageRanksEveryFrameForEveryPoint) {
    testing::PipelineFixture f;
    TProcessingSession& session = f.session;

    makeFrames(session, 4);
    session.outputWidth = session.outputHeight = 120;
    // Frame 1 has the strongest contrast below, 9, but a global quality of 0. This shows that an
    // unusable frame cannot win a place through its local contrast.
    const std::vector<double> quality = {1.0, 0.0, 5.0, 2.0};
    const std::vector<float> contrastValue = {1.0f, 9.0f, 3.0f, 3.0f};
    for (std::size_t i = 0; i < 4; ++i) {
        session.frames.items[i].quality = quality[i];
        image::TContrastImg& contrast = session.frames.essentialItems[i].contrastImg;
        image::setSizeContrastImg(contrast, 14, 14, 40, 40);
        contrast.pixels.fill(contrastValue[i]);
    }
    // Alignment points are numbered from 1, so entry 0 stays unused here.
    session.frames.numAlignmentPoints = 2;
    session.frames.AlignmentPoints[1].rect = {30, 30, 60, 60};
    session.frames.AlignmentPoints[2].rect = {60, 60, 90, 90};
    session.processing = true;
    ASSERT_TRUE(LocalQualitySort(f.pipeline, 2));
    for (int ap = 1; ap <= 2; ++ap) {
        const auto& point = session.frames.AlignmentPoints[static_cast<std::size_t>(ap)];
        std::vector<std::int32_t> order;
        for (const auto& entry : point.order) order.push_back(entry.index);
        // Frames 2 and 3 tie and keep frame order; frame 1 is unusable and comes last.
        EXPECT_EQ(order, (std::vector<std::int32_t>{2, 3, 0, 1}));
        // The quality list is indexed by frame number, while the order list is indexed by rank.
        EXPECT_EQ(point.quality[1], -1.0f);
        EXPECT_GT(point.quality[0], 0.0f);
    }
}

TEST(Ordering, SortingPutsDeselectedFramesLastAndKeepsTiesInFrameOrder) {
    TProcessingSession session;
    makeFrames(session, 6);
    const std::vector<double> quality = {3.0, 7.0, 3.0, 0.0, 9.0, 3.0};
    for (std::size_t i = 0; i < quality.size(); ++i) session.frames.items[i].quality = quality[i];
    // Frame 4 has the highest quality, 9, so its last place can come only from being deselected.
    // Sorting overwrites its quality with the special value and puts it even behind frame 3, whose
    // quality is 0.
    session.SetFrameStatus(4, false, false, false);
    SortFrames(session.frames);
    EXPECT_EQ(session.frames.sortedOrder, (std::vector<std::int32_t>{1, 0, 2, 5, 3, 4}));
    EXPECT_EQ(session.frames.items[4].quality, session::kQualityDeselected);
    // orderedPosition is the inverse of sortedOrder: entry 3 of the order is frame 5, so frame 5
    // stores 3.
    EXPECT_EQ(session.frames.items[5].orderedPosition, 3);
    // Neither the 0 of frame 3 nor the deselected frame may count as the lowest quality.
    EXPECT_EQ(session.frames.lowestNonZeroQuality, 3.0);
}

TEST(Ordering, DiscardingTheWorstOnePercentOfAThousandFramesTakesEleven) {
    TProcessingSession session;
    makeFrames(session, 1000);
    for (int i = 0; i < 1000; ++i)
        session.frames.items[static_cast<std::size_t>(i)].quality = 1000 - i;
    // Quality falls with the frame number, so rank and number agree and the worst frames are the
    // last ones.
    SortFrames(session.frames);
    DiscardWorstFrames(session.frames, 0.99);
    int discarded = 0;
    for (int i = 0; i < 1000; ++i) {
        if (session.frames.items[static_cast<std::size_t>(i)].quality ==
            session::kQualityDiscarded) {
            // 1000 × 0.99 = 990 might suggest that ten frames go, but the cut starts at rank 989,
            // so 989 to 999 are discarded, eleven in all.
            EXPECT_GE(i, 989);
            ++discarded;
        }
    }
    EXPECT_EQ(discarded, 11);

    // A fraction of 0 discards everything; a single frame is always discarded from 0.
    DiscardWorstFrames(session.frames, 0.0);
    EXPECT_EQ(session.frames.items[0].quality, session::kQualityDiscarded);
}

TEST(Ordering, MisformedFramesStandFarAboveTheTypicalFigure) {
    image::TContrastImg contrast;
    contrast.errorW.resize(20);
    contrast.errorH.resize(30);
    TFrameInformation frame;
    // A stale value that the measurement has to reset to 0 even when it cannot judge the profile.
    frame.problemFrame = 3;
    MeasureProblemFrame(frame, contrast);  // 20 entries are too few
    EXPECT_EQ(frame.problemFrame, 0.0);

    contrast.errorW.resize(30);
    for (std::size_t i = 0; i < 30; ++i) {
        contrast.errorW[i] = static_cast<float>(i);
        contrast.errorH[i] = static_cast<float>(2 * i);
    }
    // Entry 15 becomes 65 between 14 and 16, while the other neighbours differ by 1. The result is
    // the largest jump over the median, 51 / 1. The height profile rises evenly by 2 and does not
    // raise it.
    contrast.errorW[15] += 50;  // jumps of 51 and 49 against a median of 1
    MeasureProblemFrame(frame, contrast);
    EXPECT_EQ(frame.problemFrame, 51.0);

    TProcessingSession session;
    makeFrames(session, 9);
    for (auto& item : session.frames.items) {
        item.quality = 1;
        item.problemFrame = 1;
    }
    // With a typical figure of 1, the normalized value is the figure divided by 5: 10 gives 2.0
    // and is discarded, 4.9 gives 0.98 and stays, and an ordinary frame gives 0.2. A plain mean
    // would be pulled up to about 2.4 by the two outliers.
    session.frames.items[6].problemFrame = 10;
    session.frames.items[7].problemFrame = 4.9;
    MarkMisformedFrames(session.frames);
    EXPECT_EQ(session.frames.items[6].quality, session::kQualityDiscarded);
    EXPECT_DOUBLE_EQ(session.frames.items[6].problemFrameNormalized, 2.0);
    EXPECT_EQ(session.frames.items[7].quality, 1.0);
    EXPECT_DOUBLE_EQ(session.frames.items[0].problemFrameNormalized, 0.2);
}

TEST(StackSizes, FieldsBecomeStacksOfBestFrames) {
    struct Case {
        const char* name;
        std::int32_t frames;
        std::array<std::int32_t, 4> counts;
        std::array<std::int32_t, 4> percentages;
        std::vector<std::int32_t> sizes;
        std::vector<std::string> stems;
        std::int32_t maxRank;
    };
    // Counts come before percentages in the list. A count above the recording's length gives no
    // stack, nor does a size of one frame, and a repeated size is listed once. maxRank is the
    // largest size less one, as ranks start at 0: 80 percent of 200 is 160 frames, ranks 0 to 159.
    // A request for 500 of 300 frames still raises it to the last rank, 299, though no stack
    // results.
    const std::vector<Case> cases = {
        {"percentages after counts",
         200,
         {150, 0, 0, 0},
         {10, 20, 40, 80},
         {150, 20, 40, 80, 160},
         {"QZ_f150", "QZ_p10", "QZ_p20", "QZ_p40", "QZ_p80"},
         159},
        {"more than the recording", 300, {500, 0, 0, 0}, {0, 0, 0, 0}, {}, {}, 299},
        {"all of the recording", 300, {300, 0, 0, 0}, {0, 0, 0, 0}, {300}, {"QZ_f300"}, 299},
        {"one frame is no stack", 300, {1, 0, 0, 0}, {0, 0, 0, 0}, {}, {}, 0},
        {"repeated count", 2000, {1000, 0, 1000, 0}, {0, 0, 0, 0}, {1000}, {"QZ_f1000"}, 999},
        {"half of 5 rounds to even", 5, {0, 0, 0, 0}, {50, 0, 0, 0}, {2}, {"QZ_p50"}, 1},
        {"nothing asked", 100, {0, 0, 0, 0}, {0, 0, 0, 0}, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TProcessingSession session;
        // The stack sizes depend only on the number of frames, so no frame records are needed.
        session.frames.count = c.frames;
        TSessionSettings s;
        std::tie(s.atFrame1, s.atFrame2, s.atFrame3, s.atFrame4) =
            std::tuple(c.counts[0], c.counts[1], c.counts[2], c.counts[3]);
        std::tie(s.atPercentage1, s.atPercentage2, s.atPercentage3, s.atPercentage4) =
            std::tuple(c.percentages[0], c.percentages[1], c.percentages[2], c.percentages[3]);
        ReadSavePoints(session, s);
        std::vector<std::int32_t> sizes;
        std::vector<std::string> stems;
        for (const StackRequest& r : stackList(session, s)) {
            sizes.push_back(r.frames);
            stems.push_back(r.stem);
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(stems, c.stems);
        EXPECT_EQ(session.maxRank, c.maxRank);
    }

    TSessionSettings s;
    s.atFrame1 = s.atFrame3 = 1000;
    s.atPercentage1 = s.atPercentage2 = 50;
    // The first use of a size stays, and later repeats are set to 0 and reported by field name.
    // Counts are compared with counts and percentages with percentages.
    EXPECT_EQ(ClearRepeatedStackSizes(s), (std::vector<std::string>{"atFrame3", "atPercentage2"}));
    EXPECT_EQ(s.atFrame3, 0);
    EXPECT_EQ(s.atFrame1, 1000);
    EXPECT_EQ(s.atPercentage2, 0);
}

TEST(FrameRank, GlobalOrLocalOrderDecides) {
    TProcessingSession session;
    makeFrames(session, 5);
    for (int i = 0; i < 5; ++i) session.frames.items[static_cast<std::size_t>(i)].quality = i + 1.0;
    SortFrames(session.frames);  // 4, 3, 2, 1, 0
    // Each entry holds a frame and its local quality, already in descending order. It differs from
    // the global order, so a lookup in the wrong list gives a wrong rank: frame 4 is first
    // globally but third here.
    session.frames.AlignmentPoints[1].order = {{0, 9}, {2, 8}, {4, 7}, {1, 6}, {3, 5}};
    // Deselecting after the sort leaves frame 2 in both lists, so its position alone would still
    // give a rank; the lookup has to check the selection too.
    session.SetFrameStatus(2, false, false, false);

    TSessionSettings global;
    global.localQuality = false;
    TSessionSettings local;
    local.localQuality = true;
    // Local quality stays switched on, but with edges as the only measure the global order must
    // still decide: frame 3 has rank 1 there and rank 4 at the point.
    TSessionSettings edge = local;
    edge.edge = true;
    edge.gradient = false;
    struct Case {
        const TSessionSettings* settings;
        std::int32_t frame, maxRank, expected;
    };
    // The limit is inclusive: locally, frame 4 has rank 2, which is accepted within 2 and gives -1
    // within 1. Frame 2 gives -1 even with a limit that covers all five ranks.
    for (const Case c : {Case{&global, 4, 1, 0}, Case{&global, 3, 1, 1}, Case{&global, 1, 1, -1},
                         Case{&edge, 3, 1, 1}, Case{&local, 0, 1, 0}, Case{&local, 4, 2, 2},
                         Case{&local, 4, 1, -1}, Case{&local, 2, 4, -1}, Case{&global, 2, 4, -1}}) {
        SCOPED_TRACE(std::to_string(c.frame) + " within " + std::to_string(c.maxRank));
        EXPECT_EQ(FrameRank(session.frames, *c.settings, c.frame, c.maxRank, 1), c.expected);
    }
}

}  // namespace
}  // namespace orvanta::analysis
