// The alignment of the points: 200 points of size 72 over 250 frames of a 400 × 400
// working frame (buffered cut-outs of a textured target with a smooth local distortion),
// with and without the fine stage, with 1 and 2 jobs: point alignments per second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "analysis/ordering.h"
#include "bench_support.h"
#include "stacking/ap_placement.h"
#include "stacking/block_align.h"
#include "stacking/map_align.h"
#include "support/pipeline_fixture.h"
#include "support/synthetic_texture.h"

namespace {

// Times point alignment on frames generated in memory, with no recording behind them. One fixture,
// built on first use and shared by the four argument sets, holds 250 distorted frames, an
// undistorted one after them that becomes the reference, and 200 points. Each set writes its job
// count and fine-stage switch into the shared settings before the timed loop, so nothing carries
// over from the set before.
constexpr int kSize = 400;
constexpr int kFrames = 250;
constexpr int kPointSize = 72;

// Samples the texture at (x - sx, y - sy), so the content appears moved by (sx, sy). In x a
// per-frame offset from -0.5 to 0.48 pixel joins a wave of 0.9 pixel; in y there is only a wave of
// 0.8 pixel. Over the frame w * x runs from 0 to pi, half a period. A negative k gives no shift at
// all.
void fill(orvanta::image::TImgWord& img, int k) {
    orvanta::image::setSizeImgWord(img, kSize, kSize, true);
    const double w = 2.0 * std::numbers::pi / (2.0 * kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double sx = k < 0 ? 0.0 : 0.02 * (k % 50) - 0.5 + 0.9 * std::sin(w * x + k);
            const double sy = k < 0 ? 0.0 : 0.8 * std::cos(w * y + 2 * k);
            img.pixels[y][x] = static_cast<std::uint16_t>(
                std::lround(orvanta::testing::sinusoidTexture(x - sx, y - sy)));
        }
    }
}

// One session with every frame buffered, made once.
orvanta::testing::PipelineFixture& fixture() {
    static const std::unique_ptr<orvanta::testing::PipelineFixture> f = [] {
        auto made = std::make_unique<orvanta::testing::PipelineFixture>();
        orvanta::session::TProcessingSession& session = made->session;
        session.outputWidth = session.outputHeight = kSize;
        session.SetFrameCount(kFrames, true);
        // One item more than there are frames: index kFrames holds the undistorted image that the
        // reference is built from.
        session.frames.items = std::vector<orvanta::session::TFrameInformation>(kFrames + 1);
        for (int k = 0; k < kFrames; ++k) {
            auto& frame = session.frames.items[static_cast<std::size_t>(k)];
            fill(frame.img, k);
            frame.width = frame.height = kSize;
            frame.imgAvailableWidth = frame.imgAvailableHeight = kSize;
            // Falls from 1000 to 751, so no two frames tie when they are sorted.
            frame.quality = 1000.0 - k;
        }
        fill(session.frames.items[kFrames].img, -1);
        orvanta::stacking::BuildSquaredFrame(session.frames.items[kFrames].img, kSize, kSize,
                                             session.frames.reference, kSize, kSize);
        orvanta::analysis::SortFrames(session.frames);
        // Ranks count from 0, so 249 takes in all 250 frames.
        session.maxRank = kFrames - 1;
        made->settings.localQuality = false;
        // A 14 × 14 grid, 200 with the last row's extra points.
        for (int i = 0; i < 200; ++i) {
            // x runs from 52 to 364 and y from 52 to 360; points 196 to 199 start a fifteenth row.
            // The steps of 24 and 22 are far below the point size, so neighbours overlap.
            orvanta::stacking::AddAP(session, 52 + 24 * (i % 14), 52 + 22 * (i / 14), kPointSize);
        }
        orvanta::stacking::SetStackRects(session, 12);
        return made;
    }();
    return *f;
}

void BM_AlignPoints(benchmark::State& state) {
    // Fetched before the loop, so that building the frames is not timed.
    orvanta::testing::PipelineFixture& f = fixture();
    f.settings.multithreading = static_cast<std::int32_t>(state.range(0));
    f.settings.RefineSuperPixel = state.range(1) != 0;
    std::int64_t alignments = 0;
    for (auto _ : state) {
        f.session.processing = true;
        if (!orvanta::stacking::AlignPoints(f.pipeline)) state.SkipWithError("cancelled");
        f.session.processing = false;
        // With all 200 points placed, one pass adds 200 * 250 = 50000.
        alignments += static_cast<std::int64_t>(f.session.frames.numAlignmentPoints) * kFrames;
    }
    state.counters["alignments/s"] =
        benchmark::Counter(static_cast<double>(alignments), benchmark::Counter::kIsRate);
}

// Runs during static initialisation, so the benchmark is registered before main starts. Wall time
// is used because the main thread's CPU time would miss work done on other threads.
// withFixedIterations is applied last, so a count from the environment replaces the 3.
[[maybe_unused]] const bool kRegistered = [] {
    orvanta::bench::withFixedIterations(
        benchmark::RegisterBenchmark("BM_AlignPoints", BM_AlignPoints)
            ->ArgNames({"jobs", "refine"})
            ->Args({1, 1})
            ->Args({2, 1})
            ->Args({1, 0})
            ->Args({2, 0})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3));
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
