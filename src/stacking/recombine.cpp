/*
 * Merges the stacks of the single alignment points into one final stack. Each output pixel first
 * gets an owner, the nearest or the sharpest point covering it, and a 1 is written into that
 * point's mask; the masks are then blurred so that neighbouring points fade into each other, and a
 * mask-weighted sum of the points' mean values fills the final stack. The order matters, because
 * the owner step only writes ones into masks cleared beforehand, and the sum reads whatever the
 * blur leaves. Rows and points are handed to worker threads through the session's queues, while
 * the final sum runs on the calling thread.
 */
#include "stacking/recombine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "analysis/memory_policy.h"
#include "analysis/stage_runner.h"
#include "base/log.h"
#include "image/blur.h"
#include "image/color_code.h"
#include "session/image_stack.h"
#include "threadpool/thread_job.h"

namespace orvanta::stacking {
namespace {

// All four edges are inclusive: a rectangle from 10 to 19 covers ten columns, and 19 still counts
// as inside.
bool holds(const session::TRect& r, std::int32_t x, std::int32_t y) {
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

std::string fourDecimals(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", seconds);
    return text;
}

// Handles one output row per call. It writes only that row of the ownership map and the matching
// row of each mask, so workers on different rows never touch the same cell.
class OwnerWorker {
public:
    OwnerWorker(analysis::Pipeline& pipeline, bool useNearest, std::int32_t filter,
                TSubStackMap* map)
        : nearest(useNearest), scale(filter), substacks(map), pipeline_(pipeline) {}

    void operator()(std::int32_t row) {
        session::TProcessingSession& session = pipeline_.session;
        session::TFrames& frames = session.frames;
        const std::int32_t s = session.stackScale;
        const std::int32_t width = session.finalStack.width;
        const std::int32_t points = frames.numAlignmentPoints;
        // Found once per row, so that the owner search at each column tests only points whose
        // rectangle reaches this row.
        const std::vector<std::int32_t> candidates = rowCandidates(frames, row, s, scale);
        std::int32_t* owners = (*substacks)[row];
        for (std::int32_t column = 0; column < width; ++column) {
            const std::int32_t owner = nearest ? NearestOwner(frames, column, row, s, candidates)
                                               : SharpestOwner(frames, column, row, s, candidates);
            // The owner searches return 0 for "no point", which the map stores as -1, the value it
            // was filled with.
            owners[column] = owner >= 1 ? owner : -1;
            if (owner < 1 || owner > points) continue;
            session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(owner)];
            // Mask cells are counted in output pixels from the rectangle's corner: with top = 10
            // and s = 3, row 34 is mask row 34 - 30 = 4.
            const std::int32_t my = row - ap.stackRect.top * s;
            const std::int32_t mx = column - ap.stackRect.left * s;
            // The column is checked against the width of the point's result, so the mask must be
            // at least that wide.
            if (my >= 0 && my < ap.mask.rows() && mx >= 0 && mx < ap.result.width) {
                ap.mask[my][mx] = 1.0f;
            }
        }
        ++session.progressCounter;
    }

    bool nearest;
    // The scale a point must have to own pixels, or -1 for no restriction; the output scale s
    // comes from the session instead.
    std::int32_t scale;
    TSubStackMap* substacks;

private:
    analysis::Pipeline& pipeline_;
};

// Blurs one point's mask per call. Each point is queued once, so its mask can be changed in place
// without a lock.
class MaskBlurWorker {
public:
    MaskBlurWorker(analysis::Pipeline& pipeline, std::int32_t radius, const image::TKernel1D* k)
        : blurradius(radius), smoothKernel(k), pipeline_(pipeline) {}

    void operator()(const session::TWorkAP& item) {
        session::TProcessingSession& session = pipeline_.session;
        session::TAlignmentPoint& ap =
            session.frames.AlignmentPoints[static_cast<std::size_t>(item.AP)];
        if (ap.initialized) BlurMask(ap.mask, ap.result.width, ap.result.height, *smoothKernel);
        ++session.progressCounter;
    }

    std::int32_t blurradius;
    // Borrowed from BlurAPMasks, whose local kernel has to outlive the workers; all of them only
    // read it.
    const image::TKernel1D* smoothKernel;

private:
    analysis::Pipeline& pipeline_;
};

// Runs one of the mask batches. Its workers do not stop on cancel: the output is finished
// once recombination has started, and the runner waits for them, so a cancel is not its
// business.
template <typename Item, typename Make>
void runMaskStage(analysis::Pipeline& pipeline, std::int32_t jobs, std::int32_t items,
                  session::TThreadWorkQueue<Item>& queue, Make make) {
    (void)analysis::runQueueStage(pipeline, jobs, items, queue, make,
                                  {.poll = std::chrono::milliseconds(5), .stopOnCancel = false});
}

}  // namespace

// Points are numbered from 1, so 0 is free to mean "none" in the owner searches. The list is in
// ascending order, which makes the lower number win when two candidates tie. The output row is
// brought back to frame pixels by dividing by s, which must not be 0.
std::vector<std::int32_t> rowCandidates(const session::TFrames& frames, std::int32_t row,
                                        std::int32_t s, std::int32_t scaleFilter) {
    std::vector<std::int32_t> candidates;
    const std::int32_t y = row / s;
    for (std::int32_t p = 1; p <= frames.numAlignmentPoints; ++p) {
        const session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
        if (y < ap.stackRect.top || y > ap.stackRect.bottom) continue;
        if (scaleFilter != -1 && ap.scale != scaleFilter) continue;
        candidates.push_back(p);
    }
    return candidates;
}

// Distances are taken in frame pixels, so all s × s output pixels of one source pixel get the same
// owner. Unlike SharpestOwner, this does not ask whether the point has data at the pixel.
std::int32_t NearestOwner(const session::TFrames& frames, std::int32_t column, std::int32_t row,
                          std::int32_t s, const std::vector<std::int32_t>& candidates) {
    const std::int32_t x = column / s;
    const std::int32_t y = row / s;
    double best = 999999.0;
    std::int32_t owner = 0;
    for (const std::int32_t p : candidates) {
        const session::TRect& r = frames.AlignmentPoints[static_cast<std::size_t>(p)].stackRect;
        if (!holds(r, x, y)) continue;
        // The centre may fall between two pixels: edges 10 and 19 give 14.5.
        const double cx = (r.left + r.right) / 2.0;
        const double cy = (r.top + r.bottom) / 2.0;
        const double distance = std::hypot(x - cx, y - cy);
        if (distance < best) {
            best = distance;
            owner = p;
        }
    }
    return owner;
}

// Takes the covering point with the highest sharpness among those that have data at this very
// pixel, and returns 0 when there is none.
std::int32_t SharpestOwner(const session::TFrames& frames, std::int32_t column, std::int32_t row,
                           std::int32_t s, const std::vector<std::int32_t>& candidates) {
    const std::int32_t x = column / s;
    const std::int32_t y = row / s;
    // Starts below 0 so that a sharpness of exactly 0 can still win, while the -1 used for cells
    // outside a map cannot.
    float best = -1.0f;
    std::int32_t owner = 0;
    for (const std::int32_t p : candidates) {
        const session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
        const session::TRect& r = ap.stackRect;
        if (!holds(r, x, y)) continue;
        const session::TSharpnessMap& map = ap.sharpnessMap;
        if (map.width == 0 || map.height == 0) continue;
        const std::int32_t ry = row - r.top * s;
        const std::int32_t rx = column - r.left * s;
        // The sharpness map has one cell per frame pixel, the result one per output pixel: with
        // top = 10 and s = 3, row 34 gives ry = 4 and my = 1.
        const std::int32_t my = ry / s;
        const std::int32_t mx = rx / s;
        const float f = my < map.pixels.rows() && mx < map.width ? map.pixels[my][mx] : -1.0f;
        if (!(f > best)) continue;
        if (ry >= ap.result.pixels.rows() || rx >= ap.result.width) continue;
        // The best value is raised only after the data check, so a sharp point with an empty pixel
        // does not shut out a less sharp one that has data.
        if (ap.result.pixels[ry][rx].c > 0.0f) {
            best = f;
            owner = p;
        }
    }
    return owner;
}

// Queues one item per output row. The map must already have that many rows, and the masks must be
// cleared, since the workers never write a 0 into them.
void BuildOwnershipMasks(analysis::Pipeline& pipeline, std::int32_t jobs, std::int32_t height,
                         bool nearest, std::int32_t scaleFilter, TSubStackMap& substacks) {
    std::vector<std::int32_t> rows(static_cast<std::size_t>(std::max(height, 0)));
    for (std::int32_t r = 0; r < height; ++r) rows[static_cast<std::size_t>(r)] = r;
    pipeline.session.rowQueue.fill(std::move(rows));
    TSubStackMap* map = &substacks;
    runMaskStage(pipeline, jobs, height, pipeline.session.rowQueue,
                 [&pipeline, nearest, scaleFilter, map] {
                     return OwnerWorker(pipeline, nearest, scaleFilter, map);
                 });
}

// A separable blur, rows first and then columns. The kernel is one half of a symmetric one: k[0]
// weighs the cell itself and k[d] both cells at distance d. With nothing to blur, too few mask
// rows or an empty kernel the mask stays as it is.
void BlurMask(image::T2DSingleArray& mask, std::int32_t width, std::int32_t height,
              const image::TKernel1D& k) {
    if (width <= 0 || height <= 0 || mask.rows() < height || k.empty()) return;
    const auto L = static_cast<std::int32_t>(k.size());
    std::vector<float> t(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // A weighted mean of the cells in reach; the plain sum where no weight reaches.
    auto blurred = [&k, L](auto&& value, std::int32_t at, std::int32_t size) {
        float sum = 0.0f;
        float weights = 0.0f;
        for (std::int32_t i = std::max(0, at - L + 1); i <= std::min(at + L - 1, size - 1); ++i) {
            const float w = k[static_cast<std::size_t>(std::abs(at - i))];
            sum += value(i) * w;
            weights += w;
        }
        // Dividing by the weights in reach keeps the borders from fading: with k = {0.5, 0.25} and
        // cells 1, 0 at the edge, the first becomes 0.5 / 0.75 = 0.667 rather than 0.5, and a mask
        // full of ones stays at 1.
        return weights > 0.0f ? sum / weights : sum;
    };
    for (std::int32_t r = 0; r < height; ++r) {
        const float* row = mask[r];
        for (std::int32_t x = 0; x < width; ++x) {
            t[static_cast<std::size_t>(r) * width + x] =
                blurred([row](std::int32_t i) { return row[i]; }, x, width);
        }
    }
    // This pass reads only the buffer t, so the mask can be overwritten while later cells are
    // still being computed.
    for (std::int32_t r = 0; r < height; ++r) {
        float* row = mask[r];
        for (std::int32_t x = 0; x < width; ++x) {
            row[x] =
                blurred([&t, width,
                         x](std::int32_t i) { return t[static_cast<std::size_t>(i) * width + x]; },
                        r, height);
        }
    }
}

// Builds the kernel once and shares it between all workers. It lives on this stack frame, which
// holds because the mask stage waits for its workers before returning.
void BlurAPMasks(analysis::Pipeline& pipeline, std::int32_t jobs, float sigma) {
    image::TKernel1D kernel;
    image::makeGaussHalfKernel(sigma, 0.01f, kernel);
    std::vector<session::TWorkAP> points;
    for (std::int32_t ap = 1; ap <= pipeline.session.frames.numAlignmentPoints; ++ap)
        points.push_back({ap});
    // Taken before the list is moved into the queue, after which its size can no longer be relied
    // on.
    const auto count = static_cast<std::int32_t>(points.size());
    pipeline.session.apQueue.fill(std::move(points));
    const auto radius = static_cast<std::int32_t>(sigma);
    const image::TKernel1D* k = &kernel;
    runMaskStage(pipeline, jobs, count, pipeline.session.apQueue,
                 [&pipeline, radius, k] { return MaskBlurWorker(pipeline, radius, k); });
}

// Reads a point's mean value at a pixel given in final-stack coordinates. Each early return hands
// back the result untouched, so a default APValue has to mean "not valid".
APValue APValueAt(const session::TAlignmentPoint& ap, std::int32_t x, std::int32_t y,
                  std::int32_t s) {
    APValue out;
    const session::TRect& r = ap.stackRect;
    if (!holds(r, x / s, y / s)) return out;
    const std::int32_t i = y - r.top * s;
    const std::int32_t j = x - r.left * s;
    const session::TImageStack& stack = ap.result;
    if (i < 0 || j < 0 || i >= stack.height || j >= stack.width || i >= stack.pixels.rows())
        return out;
    const session::TPixelStack& p = stack.pixels[i][j];
    // A pixel that received no frame data has no mean; this also keeps the division below away
    // from 0. With data, I = 600 and c = 4 give 150.
    if (!(p.c > 0.0f)) return out;
    out.valid = true;
    out.value = p.I / p.c;
    // Each colour plane has its own weight, so a pixel can have a valid overall value and still
    // lack one or more colours.
    if (stack.rgb) {
        const session::TAAPixelStack* planes[3] = {&stack.R, &stack.G, &stack.B};
        for (std::size_t n = 0; n < 3; ++n) {
            const session::TPixelStack& c = (*planes[n])[i][j];
            if (c.c > 0.0f) {
                out.colourValid[n] = true;
                out.colour[n] = c.I / c.c;
            }
        }
    }
    return out;
}

// With edge set, the tag holds one digit per direction, clockwise from the top: top and right
// alone give "_e10100000". Otherwise it is "_g" followed by the gradient scale.
std::string QualityTag(const session::TSessionSettings& settings) {
    if (settings.edge) {
        std::string tag = "_e";
        for (const bool on :
             {settings.top, settings.topright, settings.right, settings.bottomright,
              settings.bottom, settings.bottomleft, settings.left, settings.topleft})
            tag += on ? '1' : '0';
        return tag;
    }
    return "_g" + std::to_string(settings.gradientScale);
}

// With one point no owner search is needed, and scaleFilter, nearest and sigma have no effect;
// with no points nothing is added to the final stack.
void Recombine(analysis::Pipeline& pipeline, std::int32_t scaleFilter, bool nearest, float sigma,
               std::int32_t jobs) {
    using Clock = std::chrono::steady_clock;
    session::TProcessingSession& session = pipeline.session;
    session::TFrames& frames = session.frames;
    session::Host& host = pipeline.host;
    const std::int32_t s = std::max(session.stackScale, 1);
    const std::int32_t W = session.outputWidth;
    const std::int32_t H = session.outputHeight;
    const auto c0 = Clock::now();
    host.setStageState(session::Stage::map2, session::StageState::running);
    host.setProgress(session::ProgressBar::currentFile, 0, H * s);

    // The final stack and the ownership map are the large arrays of this step.
    const double megabytes =
        std::nearbyint(static_cast<double>(W) * s * H * s *
                       (frames.colorType != image::kColorGrey ? 4 : 1) * 8 * 1.1 / 1048576.0);
    // For W = H = 1000 and s = 3 in colour the estimate is 302, so the test asks for 3 × 302 + 300
    // = 1206. The work goes on even if clearing memory does not free enough.
    if (analysis::almostOutOfMemory(3 * megabytes + 300)) {
        LogMessage("Probably not enough memory, ( expect " +
                   std::to_string(static_cast<std::int64_t>(3 * megabytes)) +
                   "MB extra) solving potential memory shortage");
        analysis::SolvePotentialMemoryShortage(pipeline, {.force = true, .force_contrast = true});
        LogMessage("Let's hope enough memory was cleared?!");
    }
    session::TImageStack& finalStack = session.finalStack;
    // The merge at the end only adds to these cells, so it counts on them being 0 from here on.
    session::SetImageStackSize(finalStack, W * s, H * s, session.viewOffsetX, session.viewOffsetY,
                               {.colorType = frames.colorType});
    for (const session::Control item :
         {session::Control::saveStackAs, session::Control::sendStackTo,
          session::Control::showOutputDirectory})
        host.setControlEnabled(item, true);

    const std::int32_t points = frames.numAlignmentPoints;
    TSubStackMap substacks;
    // All three marks start equal, so the owner and blur steps are logged as 0.0000 seconds when
    // they are skipped.
    auto c1 = Clock::now();
    auto c2 = c1;
    auto c3 = c1;
    if (points > 1) {
        substacks.allocate(H * s, W * s);
        // The masks need clearing along with the map, as ones left from an earlier output would
        // let a point add to pixels it no longer owns.
        substacks.fill(-1);
        for (std::int32_t p = 1; p <= points; ++p)
            frames.AlignmentPoints[static_cast<std::size_t>(p)].mask.fill(0.0f);
        c1 = Clock::now();
        BuildOwnershipMasks(pipeline, jobs, H * s, nearest, scaleFilter, substacks);
        c2 = Clock::now();
        // Without a blur the masks stay 0 or 1, and the borders between points are hard.
        if (sigma > 0.0f) BlurAPMasks(pipeline, jobs, sigma);
        c3 = Clock::now();
    }
    if (points == 1) {
        session::TAlignmentPoint& ap = frames.AlignmentPoints[1];
        // A full mask makes the weighted mean equal to the single point's own values.
        if (ap.initialized) ap.mask.fill(1.0f);
    }
    const auto c4 = Clock::now();

    // The mask-weighted mean of the point stacks.
    for (std::int32_t p = 1; p <= points; ++p) {
        const session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
        if (!ap.initialized) continue;
        // Not split among threads: rectangles of different points may overlap, so two points can
        // add to the same output pixel.
        for (std::int32_t i = 0; i < ap.result.height && i < ap.mask.rows(); ++i) {
            const std::int32_t y = i + ap.stackRect.top * s;
            if (y < 0 || y >= finalStack.height) continue;
            const float* mask = ap.mask[i];
            for (std::int32_t j = 0; j < ap.result.width; ++j) {
                const float m = mask[j];
                // Only cells the mask reaches count, which after the blur includes pixels owned by
                // a neighbouring point.
                if (!(m > 0.0f)) continue;
                const std::int32_t x = j + ap.stackRect.left * s;
                if (x < 0 || x >= finalStack.width) continue;
                const APValue v = APValueAt(ap, x, y, s);
                if (!v.valid) continue;
                session::TPixelStack& out = finalStack.pixels[y][x];
                // I / c of the final stack is the blended value, so the masks need not add up to
                // 1. Values 100 and 200 with masks 0.75 and 0.25 give I = 125, c = 1; if the
                // second point has no data there, I = 75 and c = 0.75 still give 100.
                out.I += v.value * m;
                out.c += m;
                if (!finalStack.rgb) continue;
                session::TAAPixelStack* planes[3] = {&finalStack.R, &finalStack.G, &finalStack.B};
                for (std::size_t n = 0; n < 3; ++n) {
                    if (!v.colourValid[n]) continue;
                    session::TPixelStack& c = (*planes[n])[y][x];
                    c.I += v.colour[n] * m;
                    // Weights are summed per plane, so a point lacking one colour does not pull
                    // that colour's mean down.
                    c.c += m;
                }
            }
        }
    }
    const auto c5 = Clock::now();
    auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    LogMessage("Done BuildSharpStackMap2 ", true);
    // This first span covers the memory check, the sizing of the final stack and, with several
    // points, the clearing of map and masks.
    LogMessage("  c1-c0: " + fourDecimals(seconds(c0, c1)) + " seconds");
    LogMessage("  c2-c1: " + fourDecimals(seconds(c1, c2)) + " seconds");
    LogMessage("  c3-c2: " + fourDecimals(seconds(c2, c3)) + " seconds");
    LogMessage("  c4-c3: " + fourDecimals(seconds(c3, c4)) + " seconds");
    LogMessage("  c5-c4: " + fourDecimals(seconds(c4, c5)) + " seconds");
    LogMessage("  total  " + fourDecimals(seconds(c0, c5)) + " seconds");
}

}  // namespace orvanta::stacking
