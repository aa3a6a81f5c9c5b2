/*
 * Checks how alignment points are added, removed, looked up, filtered by brightness and laid out
 * in a grid, mostly on a 640 × 480 session. Points occupy AlignmentPoints from index 1 up to
 * numAlignmentPoints, which lets a lookup return 0 for "none". Each point carries its own
 * rectangle and a stackRect; SetStackRects works out the latter from the points already placed, so
 * it has to run after them.
 */
#include "stacking/ap_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvanta::stacking {
namespace {

struct Frame640 {
    session::TProcessingSession session;
    Frame640() {
        session.outputWidth = 640;
        session.outputHeight = 480;
    }
    // Returns a reference to the slot, not to a particular point: after a removal the same number
    // may show another one.
    [[nodiscard]] const session::TAlignmentPoint& ap(std::int32_t n) const {
        return session.frames.AlignmentPoints[static_cast<std::size_t>(n)];
    }
};

// Used inside EXPECT_TRUE because EXPECT_EQ compares within gtest's own templates, where lookup
// would not find an operator declared here.
bool operator==(const session::TRect& a, const session::TRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(APPlacement, AddingKeepsPointsInsideTheFrame) {
    Frame640 f;
    ASSERT_TRUE(AddAP(f.session, 5, 5, 72, {.draw = true, .manuallyAdded = true}));
    // Centred on (5, 5) the square would start at -31; it is shifted, not shrunk, to the 16-pixel
    // margin: 16 + 72 = 88.
    EXPECT_TRUE(f.ap(1).rect == (session::TRect{16, 16, 88, 88}));
    EXPECT_TRUE(f.ap(1).stackRect == (session::TRect{0, 0, 639, 479}));
    EXPECT_TRUE(f.session.frames.containsManualAPs);
    ASSERT_TRUE(
        AddAP(f.session, 5, 5, 72, {.draw = true, .overwriteEdge = true, .manuallyAdded = true}));
    // With overwriteEdge the margin falls away and the same click is shifted only to the frame's
    // edge.
    EXPECT_TRUE(f.ap(2).rect == (session::TRect{0, 0, 72, 72}));
    EXPECT_TRUE(f.ap(2).manual_do_not_touch_me);
    ASSERT_TRUE(AddAP(f.session, 635, 478, 48));
    // The far sides stop 16 short of the last column and row: 639 - 16 = 623 and 479 - 16 = 463,
    // then 48 back.
    EXPECT_TRUE(f.ap(3).rect == (session::TRect{575, 415, 623, 463}));
    EXPECT_FALSE(AddAP(f.session, 300, 200, 450));  // 450 > 440
    EXPECT_EQ(f.session.frames.numAlignmentPoints, 3);

    ASSERT_TRUE(AddDrawnAP(f.session, 300, 200, 100, 250));
    // The two corners may come in any order: x runs from 300 back to 100 and is sorted into left
    // and right.
    EXPECT_TRUE(f.ap(4).rect == (session::TRect{100, 200, 300, 250}));
}

TEST(APPlacement, RemovingMovesTheLastPointIntoTheGap) {
    Frame640 f;
    for (int k = 0; k < 5; ++k) AddAP(f.session, 100 + 80 * k, 200, 48, {.manuallyAdded = true});
    // Copied by value, since slot 5 is given up by the removal below.
    const session::TRect fifth = f.ap(5).rect;
    RemoveAP(f.session.frames, 2);
    EXPECT_EQ(f.session.frames.numAlignmentPoints, 4);
    EXPECT_TRUE(f.ap(2).rect == fifth);
    RemoveAP(f.session.frames, 9);  // no such point
    EXPECT_EQ(f.session.frames.numAlignmentPoints, 4);

    // Centres now at x = 100, 420, 260, 340.
    EXPECT_EQ(NearestAP(f.session.frames, 182, 205, 300), 3);
    // Point 2 at x = 420 is 30 away, point 4 at x = 340 is 50 away.
    EXPECT_EQ(NearestAP(f.session.frames, 390, 200, 300), 2);
    EXPECT_EQ(NearestAP(f.session.frames, 100, 201, 300), 1);
    EXPECT_EQ(NearestAP(f.session.frames, 100, 520, 300), 0);  // 320 away from every centre
    // Counting down removes the last point each time, so nothing moves. Counting up would refill
    // slots 1 and 2 and leave two points behind.
    for (int k = 4; k >= 1; --k) RemoveAP(f.session.frames, k);
    EXPECT_FALSE(f.session.frames.containsManualAPs);
}

// A map (not 0 = bright) of w × h with the left part dark up to column `darkUntil`.
std::vector<std::uint8_t> halfDark(int w, int h, int darkUntil) {
    std::vector<std::uint8_t> map(static_cast<std::size_t>(w) * h, 255);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < darkUntil; ++x) map[static_cast<std::size_t>(y) * w + x] = 0;
    }
    return map;
}

TEST(APPlacement, LimbsAndDarkSquaresAreRejectedUnlessRelaxed) {
    // Centred on the edge: half of the square is dark, the ring just not more than half.
    const auto map = halfDark(200, 200, 100);
    // The last two flags switch separate tests: the first the ring around the square, the second
    // the dark share of the square itself. On this map only the second one refuses.
    EXPECT_FALSE(APAcceptable(200, 200, 100, 100, 72, map, true, true));
    EXPECT_FALSE(APAcceptable(200, 200, 100, 100, 72, map, false, true));
    EXPECT_TRUE(APAcceptable(200, 200, 100, 100, 72, map, true, false));  // "Close to Edge"
    // Most of the ring dark: on a limb.
    const auto limb = halfDark(200, 200, 110);
    // Columns 64 to 109 of a square spanning 64 to 136 are now dark, and the ring test alone
    // refuses the point.
    EXPECT_FALSE(APAcceptable(200, 200, 100, 100, 72, limb, true, false));
    EXPECT_TRUE(APAcceptable(200, 200, 100, 100, 72, limb, false, false));
    // Well inside the bright part.
    EXPECT_TRUE(APAcceptable(200, 200, 150, 100, 72, map, true, true));
}

image::RgbBitmap disc(int w, int h, double cx, double cy, double radius, std::uint8_t level) {
    image::RgbBitmap b;
    b.resize(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The background is 5 rather than 0, so the grid has to tell dim from bright, not just
            // black from lit.
            const std::uint8_t v = std::hypot(x - cx, y - cy) < radius ? level : 5;
            std::uint8_t* p = b.pixel(x, y);
            p[0] = p[1] = p[2] = v;
        }
    }
    return b;
}

TEST(APPlacement, TheGridCoversTheBrightDiscWithSpacedPoints) {
    Frame640 f;
    GridOptions options;
    options.apSize = 72;
    EXPECT_EQ(PlaceAPsInGrid(f.session, disc(640, 480, 320, 240, 150, 20), options),
              0);  // too dark

    const std::int32_t added =
        PlaceAPsInGrid(f.session, disc(640, 480, 320, 240, 150, 180), options);
    EXPECT_GT(added, 8);
    const auto& aps = f.session.frames.AlignmentPoints;
    // The dark disc added nothing, so points 1 to `added` all come from this one grid.
    for (std::int32_t a = 1; a <= added; ++a) {
        const auto& r = aps[static_cast<std::size_t>(a)].rect;
        const double ax = (r.left + r.right) / 2.0;
        const double ay = (r.top + r.bottom) / 2.0;
        EXPECT_LT(std::hypot(ax - 320, ay - 240), 150) << "point " << a << " off the disc";
        // Each pair is compared once. A spacing of 40 is less than the 72-pixel side, so
        // neighbouring squares may overlap.
        for (std::int32_t b = 1; b < a; ++b) {
            const auto& q = aps[static_cast<std::size_t>(b)].rect;
            EXPECT_GE(std::hypot(ax - (q.left + q.right) / 2.0, ay - (q.top + q.bottom) / 2.0),
                      40.0);
        }
    }
    // Replace clears the points first; without it the grid adds to them.
    EXPECT_EQ(PlaceAPsInGrid(f.session, disc(640, 480, 320, 240, 150, 180), options), added);
    // The second run returned the same number, so a total equal to it shows that the first grid
    // was cleared, not added to.
    EXPECT_EQ(f.session.frames.numAlignmentPoints, added);
}

TEST(APPlacement, StackRectanglesCoverTheWholeFrame) {
    Frame640 f;
    AddAP(f.session, 320, 240, 72);
    SetStackRects(f.session, 12);
    EXPECT_TRUE(f.ap(1).stackRect == (session::TRect{0, 0, 639, 479}));
    // The size is an area in pixels, 5184 here, not the side length.
    EXPECT_EQ(f.ap(1).size, 72 * 72);

    Frame640 g;
    // The centres step 100 across while y cycles through 100, 150 and 200, so the points do not
    // lie on one line.
    for (int k = 0; k < 6; ++k) AddAP(g.session, 60 + 100 * k, 100 + 50 * (k % 3), 48);
    SetStackRects(g.session, 12);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            bool covered = false;
            for (int k = 1; k <= 6 && !covered; ++k) {
                const auto& r = g.ap(k).stackRect;
                covered = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
            }
            // ASSERT stops at the first gap instead of reporting up to 307200 pixels.
            ASSERT_TRUE(covered) << x << "," << y;
        }
    }
    // Each part starts as the point's rectangle grown by the margin.
    EXPECT_LE(g.ap(1).stackRect.left, g.ap(1).rect.left - 12);
}

}  // namespace
}  // namespace orvanta::stacking

namespace orvanta::stacking {
namespace {

TEST(APPlacement, SurfaceRectangleLeavesTheUncoveredBorderOut) {
    session::TFrames frames;
    // As vectors the sides compare with EXPECT_EQ and are printed when they differ.
    auto sides = [](const session::TRect& r) {
        return std::vector<std::int32_t>{r.left, r.top, r.right, r.bottom};
    };
    // Before tracking only the 16-pixel margin counts.
    EXPECT_EQ(sides(getSurfaceRect(frames, 640, 480, 20)),
              (std::vector<std::int32_t>{16, 16, 623, 463}));
    frames.surfaceScanned = true;
    // This leaves 40 columns and 10 rows uncovered, 20 and 5 a side. Neither exceeds the extra 20,
    // so the plain margin stays.
    frames.surfaceOptimalArea = {0, 0, 600, 470};
    EXPECT_EQ(sides(getSurfaceRect(frames, 640, 480, 20)),
              (std::vector<std::int32_t>{16, 16, 623, 463}));
    // A much smaller covered area narrows it, less the extra margin.
    frames.surfaceOptimalArea = {0, 0, 500, 400};
    // Uncovered are 70 columns and 40 rows a side; less 20 and plus the margin of 16 this gives 66
    // and 36, mirrored as 639 - 66 = 573 and 479 - 36 = 443.
    EXPECT_EQ(sides(getSurfaceRect(frames, 640, 480, 20)),
              (std::vector<std::int32_t>{66, 36, 573, 443}));
}

}  // namespace
}  // namespace orvanta::stacking
