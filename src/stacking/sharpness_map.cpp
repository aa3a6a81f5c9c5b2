/*
 * Measures how much fine detail the stack of an alignment point holds around each pixel, as input
 * for blending the point stacks. BuildSharpnessMaps queues the points and hands them to parallel
 * workers, which first derive a luminance plane for colour stacks and then build the map from that
 * plane, so this order matters. A map starts as 16-bit means of the stack, shrunk when the stack
 * was resampled, then takes the difference from a sharpened copy and spreads it with a separable
 * blur. Results stay in the session's alignment points, and a worker touches only the point it was
 * given.
 */
#include "stacking/sharpness_map.h"

#include <FreeImage.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/memory_policy.h"
#include "analysis/stage_runner.h"
#include "base/log.h"
#include "image/dib.h"
#include "session/image_stack.h"
#include "threadpool/thread_job.h"

namespace orvanta::stacking {
namespace {

// The fixed 5 × 5 sharpening kernel (divisor 3).
constexpr std::array<std::array<int, 5>, 5> kSharpen = {{{0, -1, -1, -1, 0},
                                                         {-1, 1, 2, 1, -1},
                                                         {-1, 2, 3, 2, -1},
                                                         {-1, 1, 2, 1, -1},
                                                         {0, -1, -1, -1, 0}}};
// The kernel's weights add up to 3, so dividing by 3 leaves flat areas unchanged: a patch of 1000
// sums to 3000 and comes back as 1000, which gives a sharpness of 0. Changing a weight without the
// divisor would make plain brightness count as detail.
constexpr int kSharpenDivisor = 3;

// A plain 16-bit grey picture, row by row.
struct Grey {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint16_t> v;
    // There is no bounds check, so callers clamp or loop within width and height first.
    [[nodiscard]] std::uint16_t at(std::int32_t x, std::int32_t y) const {
        return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)];
    }
};

// Bicubic resize through the image library, as for the maps of drizzled stacks.
Grey resized(const Grey& in, std::int32_t width, std::int32_t height) {
    // Stays 0 × 0 when the library cannot allocate or rescale; the caller takes a zero width or
    // height as failure.
    Grey out;
    image::Dib dib(FreeImage_AllocateT(FIT_UINT16, in.width, in.height, 16));
    if (!dib || width <= 0 || height <= 0) return out;
    for (std::int32_t y = 0; y < in.height; ++y) {
        // The library keeps rows bottom-up.
        auto* row =
            reinterpret_cast<std::uint16_t*>(FreeImage_GetScanLine(dib.get(), in.height - 1 - y));
        // Rows are copied one at a time because the library pads them to multiples of four bytes:
        // 101 pixels of 16 bits fill 202 bytes but occupy 204.
        std::memcpy(row, in.v.data() + static_cast<std::size_t>(y) * in.width,
                    static_cast<std::size_t>(in.width) * sizeof(std::uint16_t));
    }
    const image::Dib scaled(FreeImage_Rescale(dib.get(), width, height, FILTER_BICUBIC));
    if (!scaled) return out;
    out.width = width;
    out.height = height;
    out.v.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint16_t*>(
            FreeImage_GetScanLine(scaled.get(), height - 1 - y));
        std::memcpy(out.v.data() + static_cast<std::size_t>(y) * width, row,
                    static_cast<std::size_t>(width) * sizeof(std::uint16_t));
    }
    return out;
}

// The sharpened value at (x, y); the picture's edge pixels stand in beyond it.
std::uint16_t sharpened(const Grey& g, std::int32_t x, std::int32_t y) {
    // At a vertical edge from 0 to 90, the first bright pixel gets column weights 5, 2 and -3 on
    // the bright side, so 4 × 90 / 3 = 120, which is 30 away from its own value. The sum can turn
    // negative on the dark side, hence the signed type and the clamp to 0 before narrowing.
    std::int64_t sum = 0;
    for (int j = 0; j < 5; ++j) {
        const std::int32_t yy = std::clamp(y + j - 2, 0, g.height - 1);
        for (int i = 0; i < 5; ++i) {
            const int k = kSharpen[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
            if (k != 0) sum += k * g.at(std::clamp(x + i - 2, 0, g.width - 1), yy);
        }
    }
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(sum / kSharpenDivisor, 0, 65535));
}

}  // namespace

void LuminanceFromRG(session::TImageStack& stack) {
    // A stack whose planes have fewer rows than its height is left untouched, since the loop below
    // would read past them.
    if (stack.R.rows() < stack.height || stack.G.rows() < stack.height ||
        stack.pixels.rows() < stack.height) {
        return;
    }
    for (std::int32_t y = 0; y < stack.height; ++y) {
        const session::TPixelStack* r = stack.R[y];
        const session::TPixelStack* g = stack.G[y];
        session::TPixelStack* out = stack.pixels[y];
        for (std::int32_t x = 0; x < stack.width; ++x) {
            // Both the sum and the weight are combined, so I / c remains a weighted mean: red 90
            // and green 120, each with weight 1, give 330 / 3 = 110.
            out[x].I = r[x].I + 2.0f * g[x].I;
            out[x].c = r[x].c + 2.0f * g[x].c;
        }
    }
}

void BuildSharpnessMap(session::TProcessingSession& session, std::int32_t apNr,
                       const SharpnessOptions& options) {
    // Points are numbered from 1 here, and the number is used directly as the index.
    session::TAlignmentPoint& ap = session.frames.AlignmentPoints[static_cast<std::size_t>(apNr)];
    const std::int32_t w = ap.result.width;
    const std::int32_t h = ap.result.height;
    if (w == 0 || h == 0 || ap.result.pixels.rows() < h) {
        LogMessage("Oops, Sharpness map can not be made for AP: " + std::to_string(apNr) +
                   " width: " + std::to_string(w) + " height: " + std::to_string(h));
        return;
    }
    Grey grey;
    grey.width = w;
    grey.height = h;
    grey.v.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            const session::TPixelStack& p = ap.result.pixels[y][x];
            // Stack pixels hold a weighted sum and its weight, so the mean is their quotient. A
            // pixel that no frame reached has weight 0 and becomes 0 instead of dividing by zero.
            grey.v[static_cast<std::size_t>(y) * w + x] =
                p.c > 0.0f ? static_cast<std::uint16_t>(std::clamp(
                                 std::nearbyint(static_cast<double>(p.I) / p.c), 0.0, 65535.0))
                           : 0;
        }
    }
    // A scale below 1 is treated as 1 to keep the division valid. The division drops the
    // remainder, so a stack 605 wide at scale 3 gives a map 201 wide.
    const std::int32_t s = std::max(options.scale, 1);
    if (options.resampled) grey = resized(grey, w / s, h / s);
    // Also catches a failed resize; the point's map is then left as it was.
    if (grey.width == 0 || grey.height == 0) return;

    session::TSharpnessMap& map = ap.sharpnessMap;
    // A map that is already large enough is reused without clearing. When it has to grow it takes
    // the full stack size, so after a resize the picture fills just its top-left part and the
    // loops run over the picture's size, not the map's.
    if (map.pixels.rows() < grey.height || map.pixels.rowLength() < grey.width) {
        session::SetSharpnessMapSize(map, w, h);
    }
    for (std::int32_t y = 0; y < grey.height; ++y) {
        for (std::int32_t x = 0; x < grey.width; ++x) {
            map.pixels[y][x] = static_cast<float>(
                std::abs(static_cast<int>(sharpened(grey, x, y)) - grey.at(x, y)));
        }
    }

    // Separable smoothing, unnormalised; the two outermost rows and columns never count.
    if (options.smoothing == nullptr || options.smoothing->empty()) return;
    const image::TKernel1D& k = *options.smoothing;
    // The kernel is one-sided: k[0] weighs the centre and k[d] both neighbours at distance d. With
    // three entries, cell 10 gathers cells 8 to 12 with weights k[2], k[1], k[0], k[1], k[2].
    const auto L = static_cast<std::int32_t>(k.size());
    const std::int32_t mapWidth = map.width;
    const std::int32_t tw = grey.width;
    const std::int32_t th = grey.height;
    // The horizontal result goes to a separate buffer so that the vertical pass can overwrite the
    // map in place while still reading unblurred columns.
    std::vector<float> t(static_cast<std::size_t>(tw) * static_cast<std::size_t>(th), 0.0f);
    for (std::int32_t r = 0; r < th; ++r) {
        const float* row = map.pixels[r];
        for (std::int32_t x = 0; x < tw; ++x) {
            float sum = 0.0f;
            for (std::int32_t i = std::max(2, x - L + 1); i <= std::min(x + L - 1, mapWidth - 3);
                 ++i) {
                sum += row[i] * k[static_cast<std::size_t>(std::abs(x - i))];
            }
            t[static_cast<std::size_t>(r) * tw + x] = sum;
        }
    }
    for (std::int32_t r = 0; r < th; ++r) {
        float* row = map.pixels[r];
        for (std::int32_t x = 0; x < tw; ++x) {
            float sum = 0.0f;
            // Near the top and bottom fewer rows contribute and nothing makes up for the missing
            // weight, so values fall off there. With fewer than five rows the range is empty and
            // the whole map becomes 0.
            for (std::int32_t i = std::max(2, r - L + 1); i <= std::min(r + L - 1, th - 3); ++i) {
                sum += t[static_cast<std::size_t>(i) * tw + x] *
                       k[static_cast<std::size_t>(std::abs(r - i))];
            }
            row[x] = sum;
        }
    }
}

bool BuildSharpnessMaps(analysis::Pipeline& pipeline, std::int32_t jobs,
                        const SharpnessOptions& options) {
    session::TProcessingSession& session = pipeline.session;
    const auto start = std::chrono::steady_clock::now();
    std::vector<session::TWorkAP> points;
    // Filled before the stage starts, as the workers draw their points from this queue.
    for (std::int32_t ap = 1; ap <= session.frames.numAlignmentPoints; ++ap) points.push_back({ap});
    session.apQueue.fill(std::move(points));
    pipeline.host.setStageState(session::Stage::map1, session::StageState::running);
    // The options are copied, but they still point to the caller's smoothing kernel, which must
    // live until the stage has ended.
    const auto mapPoint = [&session, options](const session::TWorkAP& item) {
        session::TAlignmentPoint& ap =
            session.frames.AlignmentPoints[static_cast<std::size_t>(item.AP)];
        // Has to come before the map, which reads the luminance plane. It also runs for a single
        // point, where no map is built.
        if (ap.result.rgb) LuminanceFromRG(ap.result);
        if (session.frames.numAlignmentPoints > 1) BuildSharpnessMap(session, item.AP, options);
        ++session.progressCounter;
    };
    const bool done = analysis::runQueueStage(
        pipeline, jobs, session.frames.numAlignmentPoints, session.apQueue,
        [&mapPoint] { return mapPoint; }, {.onPoll = [&pipeline] {
            // Buffered frames are given up before the maps run short of memory.
            analysis::ReleaseBufferedFramesWhenShort(
                pipeline, 300.0, "Trying to clear memory from BuildSharpnessMapForEachAP");
        }});
    // On cancellation some points may already have new maps while others keep their old ones, so
    // the caller must not go on to recombine.
    if (!done) {
        analysis::reportStageCancelled(pipeline.host, session::Stage::map1);
        return false;
    }
    analysis::reportStageDone(pipeline.host, session::Stage::map1, start,
                              "Done BuildSharpnessMapForEachAP2 ");
    pipeline.host.setStageState(session::Stage::map1, session::StageState::done);
    return true;
}

}  // namespace orvanta::stacking
