/*
 * Adds the chosen frames into one image stack per alignment point, each shifted by the offset
 * measured there. StackingRun has BuildStackQueue list the frame and point pairs; StackWorker
 * reads the frame, waits for its turn at the point and calls the stacking function that fits
 * colour type and scale. Stack cells hold a weighted sum `I` and a weight `c`, so their mean is I
 * / c. StackingRun adds to the sums already there; EndStatisticsPass clears them between passes
 * and keeps what clipping needs. With shift compensation, the points' mean offsets must be set
 * before a run.
 */
#include "stacking/map_stack.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/frame_cache.h"
#include "analysis/memory_policy.h"
#include "analysis/ordering.h"
#include "analysis/stage_runner.h"
#include "base/log.h"
#include "base/thread_scratch.h"
#include "image/color_code.h"
#include "image/rotation.h"
#include "session/image_stack.h"
#include "threadpool/thread_job.h"

namespace orvanta::stacking {
namespace {

// The calling thread's block of horizontally interpolated rows, kept between points.
struct InterpolationBlock {
    std::vector<float> values;
};

// Nearest integer, halves to even (the default rounding mode).
std::int64_t roundEven(double v) {
    // `nearbyint` follows the current rounding mode, so the default mode is a precondition: 0.5
    // gives 0, 1.5 gives 2 and 2.5 gives 2.
    return static_cast<std::int64_t>(std::nearbyint(v));
}

// The whole pixels an offset can reach in either direction: both 1.2 and -1.2 give 2.
std::int64_t ceilAbs(double v) {
    return static_cast<std::int64_t>(std::ceil(std::abs(v)));
}

// A point's stack is at least this much memory; below it the frames buffered for analysis
// are given up first.
constexpr double kStackReserveMB = 300.0;

// Dividing `I` by `c` later gives the weighted mean, so cells that received different total
// weights stay comparable.
void addSample(session::TPixelStack& cell, float value, float weight) {
    cell.I += value * weight;
    cell.c += weight;
}

// The source range a point's stack can receive from: its rectangle widened by the offset,
// within the frame.
struct SourceRange {
    // Inclusive at both ends; a range with x1 < x0 or y1 < y0 is empty and the loops over it do
    // nothing.
    std::int64_t x0, x1, y0, y1;
};
// The range is generous, because the offset widens it on both sides: with left 100 and dx -1.2 it
// starts at 98, although the shift goes one way only. Callers must still test every target cell
// against the stack's bounds.
SourceRange sourceRange(const StackGeometry& g, std::int32_t W, std::int32_t H) {
    return {std::max<std::int64_t>(0, g.stackRect.left - ceilAbs(g.dx)),
            std::min<std::int64_t>(W - 1, g.stackRect.right + ceilAbs(g.dx)),
            std::max<std::int64_t>(0, g.stackRect.top - ceilAbs(g.dy)),
            std::min<std::int64_t>(H - 1, g.stackRect.bottom + ceilAbs(g.dy))};
}

}  // namespace

std::int32_t outputScale(std::int32_t drizzle) noexcept {
    switch (drizzle) {
        case session::kDrizzle15:
        case session::kDrizzle30:
            return 3;
        case session::kResample20:
            return 2;
        default:
            return 1;
    }
}

// A frame outside `align` counts as not moved, yet the mean is still subtracted from it. With
// compensation an offset of 2.3 at a mean of 0.4 becomes 1.9, so the point's stack is centred on
// its mean position. `avgAlignX` and `avgAlignY` must hold means here, not the sums kept during
// alignment.
std::pair<double, double> GetAPOffset(const session::TAlignmentPoint& ap, std::int32_t frame,
                                      bool compensate) {
    double dx = 0.0;
    double dy = 0.0;
    if (frame >= 0 && static_cast<std::size_t>(frame) < ap.align.size()) {
        dx = ap.align[static_cast<std::size_t>(frame)].x;
        dy = ap.align[static_cast<std::size_t>(frame)].y;
    }
    if (compensate) {
        dx -= ap.avgAlignX;
        dy -= ap.avgAlignY;
    }
    return {dx, dy};
}

// Spreads one source pixel, a square `q` pixels wide, over cells of 1 / `a` pixel, weighting each
// cell by the area covered. For q 0.4, a 3 and dx 0.3, a * dx is 0.9, so cx is 1.1 and the square
// spans 0.5 to 1.7: column 1 gets 1.0 and column 2 gets 0.2. Only the rounding remainder of the
// offset enters, so one footprint serves all pixels of a frame at a point.
session::TAffectedPixels MakeFootprint(double q, std::int32_t a, double dx, double dy) {
    session::TAffectedPixels footprint;
    const double cx = static_cast<double>(roundEven(a * dx)) - a * dx + 1.0;
    const double cy = static_cast<double>(roundEven(a * dy)) - a * dy + 1.0;
    const double half = q * a / 2.0;
    // At scale 3 a source pixel owns cells 0 to 2 and its centre is cell 1. At scale 1 there is
    // just cell 0, so the list is shifted back by one.
    const std::int32_t t = a == 1 ? 1 : 0;
    // The centre lies between 0.5 and 1.5. The widest square used here, 3.6 cells, then reaches
    // from -1.3 to 3.3, which this range covers.
    for (std::int32_t i = -2; i <= 4; ++i) {
        const double oy =
            std::max(0.0, std::min(cy + half, i + 0.5) - std::max(cy - half, i - 0.5));
        for (std::int32_t j = -2; j <= 4; ++j) {
            const double ox =
                std::max(0.0, std::min(cx + half, j + 0.5) - std::max(cx - half, j - 0.5));
            const double w = ox * oy;
            if (w > 0.0) {
                footprint.list[static_cast<std::size_t>(footprint.count++)] = {
                    j - t, i - t, static_cast<float>(w)};
            }
        }
    }
    return footprint;
}

// Returns 0 for red, 1 for green and 2 for blue, the order of `planes` in StackDrizzle. `u` is the
// sensor column and `v` the sensor row; the parity test also holds for negative values.
std::int32_t bayerPlane(std::int32_t colorType, std::int64_t u, std::int64_t v) noexcept {
    const bool uOdd = (u & 1) != 0;
    const bool sumOdd = ((u + v) & 1) != 0;
    switch (colorType) {
        case image::kColorBayerGRBG:
            return sumOdd ? (uOdd ? 0 : 2) : 1;
        case image::kColorBayerGBRG:
            return sumOdd ? (uOdd ? 2 : 0) : 1;
        case image::kColorBayerBGGR:
            return sumOdd ? 1 : (uOdd ? 0 : 2);
        default:  // RGGB
            return sumOdd ? 1 : (uOdd ? 2 : 0);
    }
}

namespace {

// Adds one value to a stack pixel; with statistics, only a value within k spreads of the
// previous pass's mean (when clipping) and it feeds this pass's spread.
inline void addMono(session::TPixelStack& out, session::TPixelStatistics* stats, float v,
                    bool clipping, float k) {
    if (stats == nullptr) {
        out.I += v;
        out.c += 1.0f;
        return;
    }
    session::TPixelStatistics& s = *stats;
    // The bounds are strict: with mean 1000, spread 20 and k 2.5, only values between 950 and
    // 1050, both excluded, are added. A rejected value does not touch the spread either.
    if (clipping && !(std::abs(v - s.mean) < k * s.stDev)) return;
    out.I += v;
    out.c += 1.0f;
    const auto value = static_cast<std::uint16_t>(std::lround(v));
    // 0 marks "no earlier value in this pass". The spread is built from differences of successive
    // accepted values: 100, 104, 101 give 16 + 9 = 25 over a count of 2, so EndStatisticsPass
    // finds sqrt(12.5) = 3.54. The result therefore depends on the order of the frames.
    if (s.previousIntensity != 0) {
        const float d = static_cast<float>(s.previousIntensity) - static_cast<float>(value);
        s.calcStDev += d * d;
        ++s.count;
    }
    s.previousIntensity = value;
}

// The frame rows and columns whose pixels land in the stack at the whole-pixel offset.
struct MonoRange {
    // The ends are inclusive, in frame pixels; dx and dy are the rounded offset.
    std::int64_t dx, dy, x0, x1, y0, y1;
};
// Frame pixel x lands in stack column x - dx - left, so with left 100 and dx 2, frame column 102
// fills column 0. The limits keep both the read and the write in bounds, which lets the callers
// index without further tests. A point moved out of the frame yields an empty range.
MonoRange monoRange(const session::TImageStack& result, const image::TImgWord& frame,
                    const StackGeometry& g) {
    const std::int64_t dx = roundEven(g.dx);
    const std::int64_t dy = roundEven(g.dy);
    const session::TRect& r = g.stackRect;
    return {
        dx,
        dy,
        std::max<std::int64_t>(dx + r.left, 0),
        std::min<std::int64_t>({dx + r.right, frame.width - 1, dx + r.left + result.width - 1}),
        std::max<std::int64_t>(dy + r.top, 0),
        std::min<std::int64_t>({dy + r.bottom, frame.height - 1, dy + r.top + result.height - 1})};
}

// Lanczos window of three lobes.
double lanczos3(double t) {
    // The formula below would divide 0 by 0 here; 1 is its limit.
    if (t == 0.0) return 1.0;
    if (std::abs(t) >= 3.0) return 0.0;
    const double a = std::numbers::pi * t;
    return 3.0 * std::sin(a) * std::sin(a / 3.0) / (a * a);
}

}  // namespace

// `fraction` lies in [0, 1), and tap t stands at source position t - 2, so the sample falls
// between taps 2 and 3. A fraction of 0 puts practically all weight on tap 2; 0.5 weighs taps 2
// and 3 alike.
std::array<float, kSubPixelTaps> subPixelWeights(double fraction) {
    std::array<double, kSubPixelTaps> w{};
    double sum = 0.0;
    for (std::size_t t = 0; t < w.size(); ++t) {
        w[t] = lanczos3(static_cast<double>(t) - 2.0 - fraction);
        sum += w[t];
    }
    std::array<float, kSubPixelTaps> out{};
    // The cut-off window does not sum to exactly 1; dividing by the sum keeps the brightness of an
    // even area unchanged.
    for (std::size_t t = 0; t < w.size(); ++t) out[t] = static_cast<float>(w[t] / sum);
    return out;
}

// Stacks at the offset rounded to whole pixels, with weight 1 per value. The caller holds the
// point's lock, since the cells are shared by all frames.
void StackMono(session::TImageStack& result, const image::TImgWord& frame, const StackGeometry& g,
               float k) {
    const MonoRange m = monoRange(result, frame, g);
    const session::TRect& r = g.stackRect;
    // `k` also selects the mode: above 0.4 values are measured, above 0.6 they are clipped as
    // well. So 0.5 only gathers statistics, while 2.5 clips against the mean and spread of the
    // pass before. The row test finds stacks that were set up without statistics.
    const bool statistics = k > 0.4f && result.statistics.rows() >= result.height;
    const bool clipping = statistics && k > 0.6f;
    for (std::int64_t y = m.y0; y <= m.y1; ++y) {
        const std::uint16_t* in = frame.pixels[static_cast<int>(y)];
        const auto ty = static_cast<int>(y - m.dy - r.top);
        session::TPixelStack* out = result.pixels[ty];
        session::TPixelStatistics* stats = statistics ? result.statistics[ty] : nullptr;
        for (std::int64_t x = m.x0; x <= m.x1; ++x) {
            const std::uint16_t v = in[x];
            // A value of 0 means no data; counting it would darken the mean.
            if (v == 0) continue;
            const auto tx = static_cast<std::size_t>(x - m.dx - r.left);
            addMono(out[tx], stats != nullptr ? &stats[tx] : nullptr, v, clipping, k);
        }
    }
}

// Resamples the frame at the exact offset in two passes, rows first and then columns, which costs
// 6 + 6 products per pixel where a direct sum would take 36. Target cells, statistics and clipping
// follow StackMono.
void StackMonoSubPixel(session::TImageStack& result, const image::TImgWord& frame,
                       const StackGeometry& g, float k) {
    const MonoRange m = monoRange(result, frame, g);
    // An empty range must stop here: a negative row or column count would become a huge size in
    // `resize`.
    if (m.x1 < m.x0 || m.y1 < m.y0) return;
    const session::TRect& r = g.stackRect;
    const bool statistics = k > 0.4f && result.statistics.rows() >= result.height;
    const bool clipping = statistics && k > 0.6f;
    // Every pixel of the point has the same fraction, so the weights are found once; the
    // taps of a pixel are its nearest source pixel -2..+3 after the fraction's floor.
    const double fx = g.dx - static_cast<double>(m.dx);
    const double fy = g.dy - static_cast<double>(m.dy);
    // The remainder after rounding can be negative, and the floor moves it into [0, 1). An offset
    // of 2.3 gives whole part 2, floor 0 and fraction 0.3; -0.3 gives whole part 0, floor -1 and
    // fraction 0.7.
    const auto bx = static_cast<std::int64_t>(std::floor(fx));
    const auto by = static_cast<std::int64_t>(std::floor(fy));
    const std::array<float, kSubPixelTaps> wx = subPixelWeights(fx - static_cast<double>(bx));
    const std::array<float, kSubPixelTaps> wy = subPixelWeights(fy - static_cast<double>(by));
    const std::int64_t cols = m.x1 - m.x0 + 1;
    // The column pass needs two rows above and three below the range, so 64 output rows take 69
    // block rows.
    const std::int64_t rows = m.y1 - m.y0 + 1 + kSubPixelTaps - 1;
    const std::int64_t W = frame.width;
    const std::int64_t H = frame.height;
    // Horizontal pass into a scratch block, clamping taps at the frame's border.
    std::vector<float>& block = threadScratch<InterpolationBlock>().values;
    // The block may still hold values of an earlier call. The pass below writes all rows * cols
    // entries, so none of them is read.
    block.resize(static_cast<std::size_t>(rows * cols));
    const std::int64_t left = m.x0 + bx - 2;
    // When no tap can leave the frame, the inner loop goes without a clamp per tap. The result is
    // the same either way.
    const bool inside = left >= 0 && m.x1 + bx + 3 <= W - 1;
    for (std::int64_t i = 0; i < rows; ++i) {
        // Rows beyond the frame's edge repeat the edge row.
        const std::int64_t y = std::clamp<std::int64_t>(m.y0 + by - 2 + i, 0, H - 1);
        const std::uint16_t* in = frame.pixels[static_cast<int>(y)];
        float* dst = block.data() + i * cols;
        if (inside) {
            const std::uint16_t* src = in + left;
            for (std::int64_t c = 0; c < cols; ++c) {
                float sum = 0.0f;
                for (std::size_t t = 0; t < kSubPixelTaps; ++t)
                    sum += wx[t] * static_cast<float>(src[c + static_cast<std::int64_t>(t)]);
                dst[c] = sum;
            }
        } else {
            for (std::int64_t c = 0; c < cols; ++c) {
                float sum = 0.0f;
                for (std::size_t t = 0; t < kSubPixelTaps; ++t) {
                    const std::int64_t x =
                        std::clamp<std::int64_t>(left + c + static_cast<std::int64_t>(t), 0, W - 1);
                    sum += wx[t] * static_cast<float>(in[x]);
                }
                dst[c] = sum;
            }
        }
    }
    // Vertical pass; a pixel whose nearest source pixel holds no data adds nothing, as in
    // whole-pixel stacking.
    for (std::int64_t y = m.y0; y <= m.y1; ++y) {
        const std::uint16_t* in = frame.pixels[static_cast<int>(y)];
        const auto ty = static_cast<int>(y - m.dy - r.top);
        session::TPixelStack* out = result.pixels[ty];
        session::TPixelStatistics* stats = statistics ? result.statistics[ty] : nullptr;
        // The block starts two rows above the first output row's floor position, so row y - y0 is
        // tap 0 of output row y and tap t lies t rows further down.
        const float* src = block.data() + (y - m.y0) * cols;
        for (std::int64_t c = 0; c < cols; ++c) {
            const std::int64_t x = m.x0 + c;
            if (in[x] == 0) continue;
            float v = 0.0f;
            for (std::size_t t = 0; t < kSubPixelTaps; ++t)
                v += wy[t] * src[static_cast<std::int64_t>(t) * cols + c];
            // The window has negative lobes, so the sum can go below 0 or above the 16-bit range
            // next to sharp edges. addMono converts the value to 16 bits and relies on this limit.
            v = std::clamp(v, 0.0f, 65535.0f);
            const auto tx = static_cast<std::size_t>(x - m.dx - r.left);
            addMono(out[tx], stats != nullptr ? &stats[tx] : nullptr, v, clipping, k);
        }
    }
}

// `footprint` must come from MakeFootprint with the same offset and scale as `g`, because the two
// roundings complete each other. For row 110, top 100, dy 0.3 and scale 3 the base cell is
// round(29.1) = 29; the footprint's cells 1 and 2 then fill rows 30 and 31 around the true centre
// of 30.1.
void StackDrizzle(session::TImageStack& result, const image::TImgWord& frame,
                  const StackGeometry& g, const session::TAffectedPixels& footprint) {
    const SourceRange src = sourceRange(g, frame.width, frame.height);
    const double s = g.scale;
    const bool bayer = image::isBayer(g.colorType) && result.rgb;
    session::TAAPixelStack* planes[3] = {&result.R, &result.G, &result.B};
    const std::int64_t width = result.width;
    const std::int64_t height = result.height;
    for (std::int64_t y = src.y0; y <= src.y1; ++y) {
        const std::uint16_t* in = frame.pixels[static_cast<int>(y)];
        const std::int64_t cy0 = roundEven((static_cast<double>(y) - g.dy - g.stackRect.top) * s);
        for (std::int64_t x = src.x0; x <= src.x1; ++x) {
            const std::uint16_t v = in[x];
            if (v == 0) continue;
            const std::int64_t cx0 =
                roundEven((static_cast<double>(x) - g.dx - g.stackRect.left) * s);
            // The colour pattern is fixed to the sensor, while x and y count from the working
            // frame's corner. Without the sensor offset, a frame cut out at an odd position would
            // swap colours.
            session::TAAPixelStack* plane =
                bayer ? planes[bayerPlane(g.colorType, x + g.sensorX, y + g.sensorY)] : nullptr;
            for (std::int32_t n = 0; n < footprint.count; ++n) {
                const session::TAffectedPixel& cell = footprint.list[static_cast<std::size_t>(n)];
                const std::int64_t tx = cx0 + cell.x2;
                const std::int64_t ty = cy0 + cell.y2;
                // Both the widened source range and the footprint can reach past the stack's edge.
                if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
                // Every pixel goes into the common stack, but on Bayer data also into the one
                // plane of its own colour.
                addSample(result.pixels[static_cast<int>(ty)][tx], v, cell.fraction);
                if (plane != nullptr)
                    addSample((*plane)[static_cast<int>(ty)][tx], v, cell.fraction);
            }
        }
    }
}

// Writes 2 × 2 cells per source pixel, interpolated at the pixel and half a pixel further on. The
// factor 2 is fixed here and `g.scale` is not read, so the stack must have been allocated at scale
// 2.
void StackResample(session::TImageStack& result, const image::TImgWord& frame,
                   const StackGeometry& g) {
    const SourceRange src = sourceRange(g, frame.width, frame.height);
    const std::int64_t width = result.width;
    const std::int64_t height = result.height;
    // Two pixels are left out along each edge to give the cubic sampling its neighbours: a frame
    // of 480 rows contributes rows 2 to 477.
    for (std::int64_t y = std::max<std::int64_t>(src.y0, 2);
         y <= std::min<std::int64_t>(src.y1, frame.height - 3); ++y) {
        const std::uint16_t* in = frame.pixels[static_cast<int>(y)];
        const std::int64_t e = roundEven((static_cast<double>(y) - g.dy - g.stackRect.top) * 2.0);
        for (std::int64_t x = std::max<std::int64_t>(src.x0, 2);
             x <= std::min<std::int64_t>(src.x1, frame.width - 3); ++x) {
            if (in[x] == 0) continue;
            // The offset takes effect to the nearest half pixel only. With dx 0.3, column 10 from
            // the left edge goes to round(19.4) = 19; the remaining 0.4 of a cell is not
            // interpolated.
            const std::int64_t h =
                roundEven((static_cast<double>(x) - g.dx - g.stackRect.left) * 2.0);
            for (std::int32_t sy = 0; sy < 2; ++sy) {
                const std::int64_t ty = e + sy;
                if (ty < 0 || ty >= height) continue;
                for (std::int32_t sx = 0; sx < 2; ++sx) {
                    const std::int64_t tx = h + sx;
                    if (tx < 0 || tx >= width) continue;
                    const std::uint16_t value = image::cubicSampleVector(
                        frame, static_cast<float>(x) + 0.5f * static_cast<float>(sx),
                        static_cast<float>(y) + 0.5f * static_cast<float>(sy));
                    addSample(result.pixels[static_cast<int>(ty)][tx], value, 1.0f);
                }
            }
        }
    }
}

// Stacks the three colour planes from `colour`; `frame` only supplies the size of the working
// frame. Values of 0 are counted here, unlike in the other stacking functions, and `result.pixels`
// is not touched.
void StackRGB(session::TImageStack& result, const image::TImgWord& frame,
              const image::TImgWordRGB& colour, const StackGeometry& g) {
    if (!result.rgb) return;
    const SourceRange src = sourceRange(g, frame.width, frame.height);
    const std::int32_t s = g.scale;
    // Sub-cell weights of a 3 × 3 cell: centre, edges, corners.
    auto weight = [s](std::int32_t cx, std::int32_t cy) {
        // At scales other than 3, all cells weigh the same.
        if (s != 3) return 1.0f;
        const int edges = (cx != 1 ? 1 : 0) + (cy != 1 ? 1 : 0);
        // The nine weights add up to 1 + 4 × 0.6111 + 4 × 0.3889 = 5. Where frames overlap with
        // different shifts, a cell thus follows most the frame whose pixel centre lies on it.
        return edges == 0 ? 1.0f : edges == 1 ? 0.6111f : 0.3889f;
    };
    const std::int64_t width = result.width;
    const std::int64_t height = result.height;
    for (std::int64_t y = src.y0; y <= src.y1; ++y) {
        // The colour image is in sensor coordinates, so the working frame may reach past its edge;
        // those rows and columns add nothing.
        const std::int64_t v = y + g.sensorY;
        if (v < 0 || v >= colour.height) continue;
        const std::int64_t ty0 = roundEven((static_cast<double>(y) - g.dy - g.stackRect.top) * s);
        const std::uint16_t* rIn = colour.R.pixels[static_cast<int>(v)];
        const std::uint16_t* gIn = colour.G.pixels[static_cast<int>(v)];
        const std::uint16_t* bIn = colour.B.pixels[static_cast<int>(v)];
        for (std::int64_t x = src.x0; x <= src.x1; ++x) {
            const std::int64_t u = x + g.sensorX;
            if (u < 0 || u >= colour.width) continue;
            const std::int64_t tx0 =
                roundEven((static_cast<double>(x) - g.dx - g.stackRect.left) * s);
            for (std::int32_t cy = 0; cy < s; ++cy) {
                const std::int64_t ty = ty0 + cy;
                if (ty < 0 || ty >= height) continue;
                for (std::int32_t cx = 0; cx < s; ++cx) {
                    const std::int64_t tx = tx0 + cx;
                    if (tx < 0 || tx >= width) continue;
                    const float w = weight(cx, cy);
                    addSample(result.R[static_cast<int>(ty)][tx], rIn[u], w);
                    addSample(result.G[static_cast<int>(ty)][tx], gIn[u], w);
                    addSample(result.B[static_cast<int>(ty)][tx], bIn[u], w);
                }
            }
        }
    }
}

// Turns the sums of one pass into the mean and spread that addMono clips against in the next, then
// clears the sums. It must run between two passes and not after the last, since it empties the
// stack.
void EndStatisticsPass(session::TImageStack& stack) {
    const bool statistics = stack.statistics.rows() >= stack.height;
    for (std::int32_t y = 0; y < stack.height && y < stack.pixels.rows(); ++y) {
        session::TPixelStack* row = stack.pixels[y];
        for (std::int32_t x = 0; x < stack.width; ++x) {
            // A cell that got no value in this pass keeps its earlier mean and spread.
            if (statistics && row[x].c > 0.0f) {
                session::TPixelStatistics& s = stack.statistics[y][x];
                s.mean = row[x].I / row[x].c;
                // A positive sum implies a count of at least 1, so the division is defined. With
                // no difference measured, the old spread stays.
                if (s.calcStDev > 0.0f)
                    s.stDev = std::sqrt(s.calcStDev / static_cast<float>(s.count));
                s.calcStDev = 0.0f;
                // Otherwise the first value of the next pass would be compared with the last one
                // of this pass.
                s.previousIntensity = 0;
                s.count = 0;
            }
            row[x] = {};
        }
    }
    // The colour planes start again too, so the final pass alone makes the stack.
    if (stack.rgb) {
        for (session::TAAPixelStack* plane : {&stack.R, &stack.G, &stack.B}) plane->fill({});
    }
}

// Replaces the points' mean offsets by means over the `N` best frames alone, so that compensation
// in GetAPOffset centres on the frames that are really stacked. It has to run after the alignment
// and before the stacking of that output.
void PointMeansForOutput(session::TProcessingSession& session,
                         const session::TSessionSettings& settings, std::int32_t N) {
    session::TFrames& frames = session.frames;
    for (std::int32_t p = 1; p <= frames.numAlignmentPoints; ++p) {
        session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
        double sumX = 0.0;
        double sumY = 0.0;
        std::int32_t used = 0;
        // The frames this output stacks for the point; unselected ones never count.
        const std::vector<std::int32_t> ranks = analysis::FrameRanks(frames, settings, N - 1, p);
        for (std::size_t f = 0; f < ranks.size() && f < ap.align.size(); ++f) {
            const session::TAlignInfo& info = ap.align[f];
            // A failed alignment is stored as offset 0 and would pull the mean towards 0.
            if (info.success_code == -3 || ranks[f] < 0) continue;
            sumX += info.x;
            sumY += info.y;
            ++used;
        }
        ap.avgAlignX = sumX / std::max(used, 1);
        ap.avgAlignY = sumY / std::max(used, 1);
    }
}

// Lists one item per frame and point, frame by frame, so the items of one frame follow each other
// and its image is needed for a short time only. Each item carries its turn at the point: if a
// point uses frames 0, 2 and 5, their turns are 0, 1 and 2.
void BuildStackQueue(session::TProcessingSession& session,
                     const session::TSessionSettings& settings, std::int32_t N) {
    session::TFrames& frames = session.frames;
    const std::int32_t points = frames.numAlignmentPoints;
    session.makePointLocks(points);
    session::TThreadWorkQueuePerFrameAp& queue = session.frameApQueue;
    const auto count = static_cast<std::size_t>(std::max(frames.count, 0));
    // These counters start afresh for each run: `APsTotal` and `APsFinished` tell when a frame's
    // last item is done, and `frameAvailable` marks the frames read again for stacking.
    queue.APsTotal.assign(count, 0);
    queue.APsFinished.assign(count, 0);
    queue.frameAvailable.assign(count, 0);
    // Each point's rank of every frame, found once instead of once per pair.
    std::vector<std::vector<std::int32_t>> ranks(static_cast<std::size_t>(points) + 1);
    for (std::int32_t p = 1; p <= points; ++p) {
        ranks[static_cast<std::size_t>(p)] = analysis::FrameRanks(frames, settings, N - 1, p);
    }
    std::vector<session::TWorkMAPStack> items;
    std::vector<std::int32_t> turns(static_cast<std::size_t>(points) + 1, 0);
    for (std::int32_t f = 0; f < frames.count; ++f) {
        for (std::int32_t p = 1; p <= points; ++p) {
            if (ranks[static_cast<std::size_t>(p)][static_cast<std::size_t>(f)] < 0) continue;
            items.push_back({f, p, turns[static_cast<std::size_t>(p)]++});
            ++queue.APsTotal[static_cast<std::size_t>(f)];
        }
    }
    // Index 0 is unused, as points count from 1. A turn may start once `turnsDone` of its point
    // equals it.
    queue.turnsDone.assign(static_cast<std::size_t>(points) + 1, 0);
    queue.fill(std::move(items));
}

namespace {

class StackWorker {
public:
    StackWorker(analysis::Pipeline& pipeline, float k, analysis::TImgBuffer* colourBuffer,
                std::vector<std::int32_t>* colourSlots)
        : sigmaClipping(k),
          pipeline_(pipeline),
          colourBuffer_(colourBuffer),
          colourSlots_(colourSlots) {}

    // Handles one pair in steps: allocate the point's stack if needed, read the frame, get a
    // colour slot, stack in turn, release the frame after its last pair. Each step takes its own
    // lock and gives it up before the next, so reading one frame does not hold up points that
    // other jobs work on.
    void operator()(const session::TWorkMAPStack& item) {
        session::TProcessingSession& session = pipeline_.session;
        session::TFrames& frames = session.frames;
        const session::TSessionSettings& settings = pipeline_.settings;
        const std::int32_t s = session.stackScale;
        const bool bayer = image::isBayer(frames.colorType);
        const std::int32_t f = item.frameNr;
        const std::int32_t p = item.ap;
        session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
        session::TFrameInformation& frame = frames.items[static_cast<std::size_t>(f)];
        {
            std::lock_guard guard(session.pointLock(p));
            // The first item to reach a point creates its stack; later items and later passes find
            // it and add to it.
            if (!ap.initialized) allocate(ap, s);
        }
        const auto index = static_cast<std::size_t>(f);
        std::vector<std::uint8_t>& reread = session.frameApQueue.frameAvailable;
        bool usable = false;
        std::int32_t slot = -1;
        {
            // A frame blurred for the analysis is read again, once, for stacking.
            std::lock_guard guard(session.frameLock(f));
            const bool blurred = frame.vertical_blurred || frame.horizontal_blurred;
            const bool force = blurred && reread[index] == 0;
            usable = analysis::PrepareImg(pipeline_, f, {.force_reread = force});
            // Marked only after a read that worked, so a failure leaves the next item of this
            // frame free to force the read again.
            if (usable && force) reread[index] = 1;
        }
        if (usable && colourBuffer_ != nullptr) {
            // Every slot may be taken by frames other jobs still stack: wait for one.
            while ((slot = colourBuffer_->PrepareImg(pipeline_, f)) == -1 && session.processing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // A negative slot, after a cancel for example, means there is no colour image to stack
            // from.
            usable = slot >= 0;
        }
        {
            std::unique_lock guard(session.pointLock(p));
            // Float sums depend on the order of their terms: frames go into a point's
            // stack in queue order whichever job read them, so that the stacks do not
            // depend on the thread count.
            waitForTurn(guard, p, item.turn);
            if (usable) stack(p, f, frame, slot, s, bayer, settings);
            // The turn is counted even if the frame could not be used; otherwise all later turns
            // of this point would wait for it until a cancel.
            ++session.frameApQueue.turnsDone[static_cast<std::size_t>(p)];
        }
        session.pointChanged(p).notify_all();
        {
            std::lock_guard guard(session.frameLock(f));
            // The slot is remembered per frame, because the item that finishes last has to release
            // it, whichever job that is.
            if (slot >= 0) (*colourSlots_)[index] = slot;
            // Counted under the frame's lock, so exactly one item sees the total reached, and no
            // other item of the frame still needs the image.
            if (++session.frameApQueue.APsFinished[index] >= session.frameApQueue.APsTotal[index]) {
                // The unblurred image is not kept as if it were the analysed one.
                analysis::CheckFreeImg(pipeline_, f,
                                       reread[index] != 0 ? analysis::FrameRelease::forceFree
                                                          : analysis::FrameRelease::byPolicy);
                if ((*colourSlots_)[index] >= 0) colourBuffer_->FreeImg((*colourSlots_)[index]);
            }
        }
        ++session.progressCounter;
    }

    // The clipping limit in spreads, passed to the mono stacking functions as `k`; the setting of
    // the same name decides whether statistics are allocated.
    float sigmaClipping;

private:
    // Until the pairs of point `p` before `turn` are done; a cancel ends the wait. The caller
    // holds the point's lock.
    void waitForTurn(std::unique_lock<std::mutex>& guard, std::int32_t p, std::int32_t turn) {
        session::TProcessingSession& session = pipeline_.session;
        // A reference, so each turn of the loop sees the current count. Waiting gives up the
        // point's lock, which lets the job with the earlier turn get in and raise it.
        const std::int32_t& done = session.frameApQueue.turnsDone[static_cast<std::size_t>(p)];
        while (done != turn && session.processing) {
            // Cancelling clears `processing` without a signal here: look again now and then.
            session.pointChanged(p).wait_for(guard, std::chrono::milliseconds(10));
        }
    }

    void allocate(session::TAlignmentPoint& ap, std::int32_t s) {
        session::TProcessingSession& session = pipeline_.session;
        const session::TRect& r = ap.stackRect;
        // `stackRect` includes its right and bottom edges, hence the + 1: columns 100 to 163 at
        // scale 3 give 192 cells.
        const std::int32_t w = (r.right - r.left + 1) * s;
        const std::int32_t h = (r.bottom - r.top + 1) * s;
        session::SetImageStackSize(ap.result, w, h, session.viewOffsetX, session.viewOffsetY,
                                   {.colorType = session.frames.colorType,
                                    .withStatistics = pipeline_.settings.sigmaClipping != 0});
        // Mask rows are rounded up to a multiple of four: 193 becomes 196.
        ap.mask.allocate(h, (w + 3) & ~3);
        session::SetSharpnessMapSize(ap.sharpnessMap, w, h);
        analysis::ReleaseBufferedFramesWhenShort(pipeline_, kStackReserveMB);
        ap.initialized = true;
    }

    // The caller holds the point's lock.
    void stack(std::int32_t p, std::int32_t f, const session::TFrameInformation& frame,
               std::int32_t slot, std::int32_t s, bool bayer,
               const session::TSessionSettings& settings) {
        session::TProcessingSession& session = pipeline_.session;
        session::TAlignmentPoint& ap = session.frames.AlignmentPoints[static_cast<std::size_t>(p)];
        StackGeometry g;
        g.scale = s;
        g.stackRect = ap.stackRect;
        std::tie(g.dx, g.dy) = GetAPOffset(ap, f, settings.compensateSubPixelShift);
        // Working-frame column 0 lies half an output width left of the rounded centre, moved by
        // the view offset. With `cogX` 640.4, no view offset and a width of 400, `sensorX` is 440.
        g.sensorX = static_cast<std::int32_t>(roundEven(frame.cogX)) + session.viewOffsetX -
                    session.outputWidth / 2;
        g.sensorY = static_cast<std::int32_t>(roundEven(frame.cogY)) + session.viewOffsetY -
                    session.outputHeight / 2;
        g.colorType = session.frames.colorType;
        // The order of the cases matters. A colour slot wins at any scale, grey data at scale 1
        // goes to one of the mono functions, and scale 2 is resampled even for Bayer data. What
        // remains is scale 3, or Bayer data at scale 1, where values are spread by area.
        if (slot >= 0) {
            StackRGB(ap.result, frame.img, colourBuffer_->rgb(slot), g);
        } else if (!bayer && s == 1 && settings.subPixelStacking) {
            StackMonoSubPixel(ap.result, frame.img, g, sigmaClipping);
        } else if (!bayer && s == 1) {
            StackMono(ap.result, frame.img, g, sigmaClipping);
        } else if (s == 2) {
            StackResample(ap.result, frame.img, g);
        } else {
            // Each Bayer pixel feeds just one colour plane, so its square is wider, 1.2 pixels or
            // 3.6 cells, to leave fewer cells of a plane empty. Grey data uses 0.4 pixels, or 1.2
            // cells, which keeps more detail.
            const session::TAffectedPixels footprint =
                s == 3 ? MakeFootprint(bayer ? 1.2 : 0.4, 3, g.dx, g.dy)
                       : MakeFootprint(1.0, 1, g.dx, g.dy);
            StackDrizzle(ap.result, frame.img, g, footprint);
        }
    }

    analysis::Pipeline& pipeline_;
    // Null unless the recording is RGB; the worker then takes no slots.
    analysis::TImgBuffer* colourBuffer_;
    // The colour buffer slot of every frame, released after the frame's last item.
    std::vector<std::int32_t>* colourSlots_;
};

}  // namespace

// Runs one pass over the best `N` frames and returns after its jobs have ended. The sums of an
// earlier pass stay in the stacks, so for several passes EndStatisticsPass has to be applied to
// every point in between.
bool StackingRun(analysis::Pipeline& pipeline, std::int32_t N, float k, std::int32_t jobs) {
    session::TProcessingSession& session = pipeline.session;
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<analysis::TImgBuffer> colourBuffer;
    if (image::isRGB(session.frames.colorType)) {
        colourBuffer = std::make_unique<analysis::TImgBuffer>(pipeline.source.getWidth(),
                                                              pipeline.source.getHeight(), false);
    }
    // Must come before the stage starts, which takes its item count and its work from this queue.
    BuildStackQueue(session, pipeline.settings, N);
    analysis::TImgBuffer* buffer = colourBuffer.get();
    // -1 stands for a frame without a slot, which the last item of the frame then does not
    // release.
    std::vector<std::int32_t> colourSlots(
        static_cast<std::size_t>(std::max(session.frames.count, 0)), -1);
    std::vector<std::int32_t>* slots = &colourSlots;
    // A frame keeps its colour slot until its last point is stacked, and a job may wait for
    // a point's earlier frame: with fewer jobs than slots, that frame always finds one.
    if (buffer != nullptr) jobs = std::min(jobs, analysis::TImgBuffer::bufferSize - 1);
    const bool done = analysis::runQueueStage(
        pipeline, jobs, session.frameApQueue.count, session.frameApQueue,
        [&pipeline, k, buffer, slots] { return StackWorker(pipeline, k, buffer, slots); });
    // The workers held plain pointers to this buffer, so it is given back only once the stage has
    // returned, whether finished or cancelled.
    colourBuffer.reset();
    if (!done) {
        analysis::reportStageCancelled(pipeline.host, session::Stage::stack);
        return false;
    }
    analysis::reportStageDone(pipeline.host, session::Stage::stack, start,
                              "Done MAPStackingThreads2 ");
    return true;
}

}  // namespace orvanta::stacking
