/*
 * Keeps the list of alignment points: adds, removes and prunes them, lays a grid of them over the
 * bright parts of a picture, and gives each a part of the frame to stack. The points fill slots 1
 * to numAlignmentPoints, while slot 0 holds the rectangle of the latest addition. The grid marks
 * bright pixels, tests the free ones with APAcceptable, adds through AddAP and prunes once at the
 * end. A removal moves the last point into the gap, so a point's number may change with it.
 * SetStackRects belongs after the last change to the list, since a new point starts with the whole
 * frame.
 */
#include "stacking/ap_placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace orvanta::stacking {
namespace {

constexpr std::int32_t kEdgeMargin = 16;
constexpr std::int32_t kSurfaceMargin = 20;

// Takes the 1-based number as the index, so the array must have room for one entry more than the
// point limit; 0 gives the spare slot.
session::TAlignmentPoint& point(session::TFrames& frames, std::int32_t n) {
    return frames.AlignmentPoints[static_cast<std::size_t>(n)];
}

// A new point with `rect`; it stacks the whole frame until the stack rectangles are set.
void appendPoint(session::TFrames& frames, const session::TRect& rect, std::int32_t W,
                 std::int32_t H, bool overwriteEdge) {
    point(frames, 0).rect = rect;
    // The count goes up first because the new point's number equals the new count. Callers have
    // checked the limit before they come here.
    ++frames.numAlignmentPoints;
    session::TAlignmentPoint& ap = point(frames, frames.numAlignmentPoints);
    ap.rect = rect;
    // Both corners are inclusive, hence the less one.
    ap.stackRect = {0, 0, W - 1, H - 1};
    ap.scale = 1;
    ap.manual_do_not_touch_me = overwriteEdge;
}

// In the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
std::int32_t roundHalfEven(double v) {
    return static_cast<std::int32_t>(std::nearbyint(v));
}

}  // namespace

session::TRect getSurfaceRect(const session::TFrames& frames, std::int32_t W, std::int32_t H,
                              std::int32_t margin) {
    std::int32_t mx = 0;
    std::int32_t my = 0;
    // The area's right and bottom serve as its width and height, and it is taken to lie centred in
    // the frame. The margin comes off the border left over, so a larger margin gives a larger
    // rectangle.
    if (frames.surfaceScanned && frames.surfaceOptimalArea.right < W) {
        mx = std::max(0, (W - frames.surfaceOptimalArea.right) / 2 - margin);
    }
    if (frames.surfaceScanned && frames.surfaceOptimalArea.bottom < H) {
        my = std::max(0, (H - frames.surfaceOptimalArea.bottom) / 2 - margin);
    }
    // For W = 1000, a measured right of 800 and a margin of 20, mx is 200 / 2 - 20 = 80. The
    // rectangle then runs from 96 to 903, which leaves 96 columns free on either side.
    return {mx + 16, my + 16, W - mx - 17, H - my - 17};
}

bool AddAP(session::TProcessingSession& session, std::int32_t x, std::int32_t y, std::int32_t size,
           const AddAPOptions& options) {
    const bool overwriteEdge = options.overwriteEdge;
    session::TFrames& frames = session.frames;
    const std::int32_t W = session.outputWidth;
    const std::int32_t H = session.outputHeight;
    // The 40 pixels leave room for a 16 pixel margin on both sides, so the shifts below can't push
    // a point out over the opposite edge.
    if (frames.numAlignmentPoints >= session::kMaxAlignmentPoints || size > W - 40 ||
        size > H - 40) {
        return false;
    }
    // Halving drops the odd pixel: sizes 50 and 51 both give corners 25 pixels from the centre.
    const std::int32_t h = size / 2;
    const std::int32_t m = overwriteEdge ? 0 : kEdgeMargin;
    // With W = 640 and size 50, x = 10 moves to 41 so that the left side is at 16, and x = 630
    // moves to 598 so that the right side is at 623.
    if (x - h < m) {
        x = m + h;
    } else if (x + h > W - m - 1) {
        x = W - (m + h) - 1;
    }
    if (y - h < m) {
        y = m + h;
    } else if (y + h > H - m - 1) {
        y = H - (m + h) - 1;
    }
    appendPoint(frames, {x - h, y - h, x + h, y + h}, W, H, overwriteEdge);
    if (options.manuallyAdded) frames.containsManualAPs = true;
    // The new point is the last in the list, so checking that one is enough. The result stays true
    // even when the pruning takes it out again.
    if (options.draw && !overwriteEdge) PruneAlignmentPoints(session, true, options.surfaceMode);
    return true;
}

bool AddDrawnAP(session::TProcessingSession& session, std::int32_t x1, std::int32_t y1,
                std::int32_t x2, std::int32_t y2) {
    session::TFrames& frames = session.frames;
    const session::TRect rect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2),
                              std::max(y1, y2)};
    // Slot 0 takes the drawn rectangle before the limit is tested, so it is recorded even when no
    // point can be added.
    point(frames, 0).rect = rect;
    if (frames.numAlignmentPoints >= session::kMaxAlignmentPoints) return false;
    appendPoint(frames, rect, session.outputWidth, session.outputHeight, false);
    frames.containsManualAPs = true;
    return true;
}

void RemoveAP(session::TFrames& frames, std::int32_t n) {
    if (n <= 0 || n > frames.numAlignmentPoints) return;
    // The order of the list carries no meaning here, so one move closes the gap. A caller that
    // removes while looping has to go from high numbers to low.
    if (frames.numAlignmentPoints > 1) {
        const session::TAlignmentPoint& last = point(frames, frames.numAlignmentPoints);
        session::TAlignmentPoint& slot = point(frames, n);
        slot.rect = last.rect;
        slot.stackRect = last.stackRect;
        slot.size = last.size;
        slot.scale = last.scale;
    }
    --frames.numAlignmentPoints;
    if (frames.numAlignmentPoints == 0) frames.containsManualAPs = false;
}

// Measures to the centre of the rectangle, in halves of a pixel where needed. Of two points
// equally far away the lower number wins, as the comparison is strict.
std::int32_t NearestAP(const session::TFrames& frames, double x, double y, double maximum) {
    std::int32_t nearest = 0;
    double best = std::numeric_limits<double>::max();
    for (std::int32_t n = 1; n <= frames.numAlignmentPoints; ++n) {
        const session::TRect& r = frames.AlignmentPoints[static_cast<std::size_t>(n)].rect;
        const double distance =
            std::hypot(x - (r.left + r.right) / 2.0, y - (r.top + r.bottom) / 2.0);
        if (distance < best && distance < maximum) {
            best = distance;
            nearest = n;
        }
    }
    return nearest;
}

void ClearAPs(session::TFrames& frames) {
    // The records stay where they are; a slot counts as a point only up to this number, and later
    // additions overwrite it.
    frames.numAlignmentPoints = 0;
    frames.containsManualAPs = false;
}

bool APAcceptable(std::int32_t w, std::int32_t h, std::int32_t x, std::int32_t y, std::int32_t s,
                  const std::vector<std::uint8_t>& map, bool circleTest, bool darknessTest) {
    const auto at = [&map, w](std::int32_t px, std::int32_t py) {
        return map[static_cast<std::size_t>(py) * static_cast<std::size_t>(w) +
                   static_cast<std::size_t>(px)] != 0;
    };
    // The ring has a sample every 10 degrees on the circle that just fits into the square. Samples
    // beyond the picture are taken from its nearest edge pixel.
    constexpr int kRing = 36;
    std::array<int, kRing> ring{};
    const double radius = s / 2.0;
    for (int k = 0; k < kRing; ++k) {
        const double angle = k * 10.0 * std::numbers::pi / 180.0;
        const std::int32_t px = std::clamp(roundHalfEven(x + std::cos(angle) * radius), 0, w - 1);
        const std::int32_t py = std::clamp(roundHalfEven(y + std::sin(angle) * radius), 0, h - 1);
        ring[static_cast<std::size_t>(k)] = at(px, py) ? 1 : 0;
    }
    // A lone sample different from both neighbours is noise.
    std::array<int, kRing> smooth{};
    for (int k = 0; k < kRing; ++k) {
        // Adding kRing - 1 instead of subtracting 1 keeps the index positive, so sample 0 has 35
        // as its neighbour.
        const int votes = ring[static_cast<std::size_t>((k + kRing - 1) % kRing)] +
                          ring[static_cast<std::size_t>(k)] +
                          ring[static_cast<std::size_t>((k + 1) % kRing)];
        smooth[static_cast<std::size_t>(k)] = votes >= 2 ? 1 : 0;
    }
    int longestBright = 0;
    int longestDark = 0;
    int run = 0;
    int previous = -1;
    // Two rounds are walked so that a run across the seam from 35 to 0 is counted whole. A ring of
    // one value reaches 73, but then the other value's longest run is 0.
    for (int step = 0; step < 2 * kRing + 1; ++step) {
        const int v = smooth[static_cast<std::size_t>(step % kRing)];
        run = v == previous ? run + 1 : 1;
        previous = v;
        if (v == 1) {
            longestBright = std::max(longestBright, run);
        } else {
            longestDark = std::max(longestDark, run);
        }
    }
    const std::int32_t half = s / 2;
    std::int64_t bright = 0;
    std::int64_t dark = 0;
    for (std::int32_t py = std::max(0, y - half); py <= std::min(h - 1, y + half); ++py) {
        for (std::int32_t px = std::max(0, x - half); px <= std::min(w - 1, x + half); ++px) {
            if (at(px, py)) {
                ++bright;
            } else {
                ++dark;
            }
        }
    }
    // A limb shows as one long dark arc facing a bright one: at least 19 dark samples in a row and
    // at least 10 bright. 20 dark and 16 bright are refused, 27 dark and 9 bright pass.
    if (circleTest && longestDark > kRing / 2 && longestBright > kRing / 4) return false;
    // For s = 50 the square has 51 × 51 = 2601 pixels; 650 dark ones pass (1950 < 1951), 651 are
    // refused (1953 >= 1950).
    if (darknessTest && 3 * dark >= bright) return false;
    return true;
}

std::int32_t PlaceAPsInGrid(session::TProcessingSession& session, const image::RgbBitmap& shown,
                            const GridOptions& options) {
    session::TFrames& frames = session.frames;
    if (options.replace) ClearAPs(frames);
    // Taken after the clearing, so a replaced grid is counted from 0.
    const std::int32_t before = frames.numAlignmentPoints;
    const std::int32_t t = options.minBright;
    const std::int32_t s = options.apSize;
    const double f = options.surfaceMode ? 1.2 : 1.1;
    const std::int32_t w = shown.width;
    const std::int32_t h = shown.height;
    if (w <= 0 || h <= 0) return 0;
    const auto index = [w](std::int32_t x, std::int32_t y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
               static_cast<std::size_t>(x);
    };
    // Two maps are needed: candidate loses pixels as points claim their surroundings, while
    // coverage keeps the brightness that APAcceptable judges. With one map, placed points would
    // look like dark areas.
    std::vector<std::uint8_t> candidate(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::vector<std::uint8_t> coverage(candidate.size());

    session::TRect allowed =
        getSurfaceRect(frames, session.outputWidth, session.outputHeight, kSurfaceMargin);
    // The inset is a quarter of the size, not half, so a centre may be allowed whose square still
    // reaches past the rectangle; the surface pruning at the end decides about those.
    allowed.left += s / 4;
    allowed.top += s / 4;
    allowed.right -= s / 4;
    allowed.bottom -= s / 4;
    for (std::int32_t y = 1; y < h - 2; ++y) {
        for (std::int32_t x = 1; x < w - 2; ++x) {
            if (x <= allowed.left || x >= allowed.right || y <= allowed.top ||
                y >= allowed.bottom) {
                continue;
            }
            // Averages the second channel over 3 × 3 pixels, so a single hot or dark pixel hardly
            // moves the level.
            std::int32_t sum = 0;
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) sum += shown.pixel(x + dx, y + dy)[1];
            }
            const std::int32_t b = roundHalfEven(sum / 9.0);
            // Both limits are exclusive. Levels of 245 and more stay 0 in the maps too, so nearly
            // saturated areas count as dark in the acceptance tests.
            if (t < b && b < 245) {
                candidate[index(x, y)] = 1;
                coverage[index(x, y)] = 255;
            }
        }
    }

    // Matches the range in which AddAP leaves a centre alone when picture and working frame have
    // the same size, so grid points stay where they were tested.
    const std::int32_t p = s / 2 + 16;
    // A little more than half the size, so neighbouring squares overlap: size 60 gives 33, or 36
    // in surface mode.
    const std::int32_t spacing = roundHalfEven(f * s / 2.0);
    for (std::int32_t y = p; y <= h - p - 1; ++y) {
        for (std::int32_t x = p; x <= w - p - 1; ++x) {
            if (candidate[index(x, y)] == 0) continue;
            // A refused pixel frees few others from testing: spacing 33 gives radius 1, which
            // clears just the pixel itself, and 44 gives 2, which clears its 3 × 3. An accepted
            // one clears the whole spacing.
            std::int32_t radius = std::min(spacing / 20, 2);
            if (APAcceptable(w, h, x, y, s, coverage, options.circleTest, options.darknessTest)) {
                AddAP(session, x, y, s, {.surfaceMode = options.surfaceMode});
                radius = spacing;
            }
            // Everything within the radius is spoken for.
            for (std::int32_t i = std::max(0, y - radius); i <= std::min(h - 2, y + radius); ++i) {
                for (std::int32_t j = std::max(0, x - radius); j <= std::min(w - 2, x + radius);
                     ++j) {
                    const double dx = j - x;
                    const double dy = i - y;
                    if (dx * dx + dy * dy < static_cast<double>(radius) * radius) {
                        candidate[index(j, i)] = 0;
                    }
                }
            }
        }
    }
    PruneAlignmentPoints(session, false, options.surfaceMode);
    // The pruning looks at older points as well, so this is the net change of the list.
    return frames.numAlignmentPoints - before;
}

void PruneAlignmentPoints(session::TProcessingSession& session, bool onlyLast, bool surfaceMode) {
    session::TFrames& frames = session.frames;
    if (!surfaceMode || !frames.surfaceScanned) return;
    const session::TRect R =
        getSurfaceRect(frames, session.outputWidth, session.outputHeight, kSurfaceMargin);
    const std::int32_t last = frames.numAlignmentPoints;
    const std::int32_t first = onlyLast ? last : 1;
    // Going downwards matters: RemoveAP fills slot n with the last point, which has been checked
    // by then. With an empty list the second condition ends the loop at once.
    for (std::int32_t n = last; n >= first && n >= 1; --n) {
        const session::TAlignmentPoint& ap = point(frames, n);
        const session::TRect& r = ap.rect;
        const bool outside =
            r.left < R.left || r.right > R.right || r.top < R.top || r.bottom > R.bottom;
        if (outside && !ap.manual_do_not_touch_me) RemoveAP(frames, n);
    }
}

void SetStackRects(session::TProcessingSession& session, std::int32_t margin) {
    session::TFrames& frames = session.frames;
    const std::int32_t W = session.outputWidth;
    const std::int32_t H = session.outputHeight;
    const std::int32_t n = frames.numAlignmentPoints;
    for (std::int32_t k = 1; k <= n; ++k) {
        session::TAlignmentPoint& ap = point(frames, k);
        const session::TRect& r = ap.rect;
        ap.stackRect = {std::max(0, r.left - margin), std::max(0, r.top - margin),
                        std::min(r.right + margin, W - 1), std::min(r.bottom + margin, H - 1)};
        ap.size = (r.right - r.left) * (r.bottom - r.top);
    }
    if (n <= 0 || W <= 0 || H <= 0) return;

    // Marks pixels still in need of a point with 1. Building it comes after the first pass because
    // it reads the stack rectangles set there.
    std::vector<std::uint8_t> uncovered(static_cast<std::size_t>(W) * static_cast<std::size_t>(H),
                                        1);
    const auto cover = [&uncovered, W, H](std::int32_t left, std::int32_t top, std::int32_t right,
                                          std::int32_t bottom) {
        for (std::int32_t y = std::max(top, 0); y <= std::min(bottom, H - 1); ++y) {
            for (std::int32_t x = std::max(left, 0); x <= std::min(right, W - 1); ++x) {
                uncovered[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) +
                          static_cast<std::size_t>(x)] = 0;
            }
        }
    };
    for (std::int32_t k = 1; k <= n; ++k) {
        const session::TRect& sr = point(frames, k).stackRect;
        // The outer 10 pixels of a stack rectangle don't count as covered, so pixels there are
        // still assigned to their nearest point.
        cover(sr.left + 10, sr.top + 10, sr.right - 10, sr.bottom - 10);
    }
    // A pixel no point covers goes to the point whose rectangle is nearest.
    for (std::int32_t y = 0; y < H; ++y) {
        for (std::int32_t x = 0; x < W; ++x) {
            if (uncovered[static_cast<std::size_t>(y) * static_cast<std::size_t>(W) +
                          static_cast<std::size_t>(x)] == 0) {
                continue;
            }
            std::int64_t best = std::numeric_limits<std::int64_t>::max();
            std::int32_t nearest = 0;
            for (std::int32_t k = 1; k <= n; ++k) {
                const session::TRect& r = point(frames, k).rect;
                // Distance to the rectangle shrunk by 10 pixels: with left = 100, x = 95 gives 15,
                // x = 109 gives 1 and x = 110 gives 0. It uses rect rather than the growing
                // stackRect, so a point that has grown doesn't attract further pixels by it.
                const std::int64_t fx =
                    x - 10 < r.left ? r.left - x + 10 : (r.right < x + 10 ? x - r.right + 10 : 0);
                const std::int64_t fy =
                    y - 10 < r.top ? r.top - y + 10 : (r.bottom < y + 10 ? y - r.bottom + 10 : 0);
                const std::int64_t d = fx * fx + fy * fy;
                if (d < best) {
                    best = d;
                    nearest = k;
                }
            }
            if (best <= 0) continue;
            session::TRect& sr = point(frames, nearest).stackRect;
            // Growth goes 10 pixels past the pixel, within the frame: x = 95 with left = 100 moves
            // left to 85.
            if (x < sr.left) sr.left = std::max(0, x - 10);
            if (sr.right < x) sr.right = std::min(x + 10, W - 1);
            if (y < sr.top) sr.top = std::max(0, y - 10);
            if (sr.bottom < y) sr.bottom = std::min(y + 10, H - 1);
            // Marks the whole grown rectangle, this time without the inset, so the pixels that
            // follow skip the search over all points.
            cover(sr.left, sr.top, sr.right, sr.bottom);
        }
    }
}

}  // namespace orvanta::stacking
