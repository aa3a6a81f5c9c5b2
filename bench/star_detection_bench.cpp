// Star detection on one 640 × 480 frame of 150 stars on a noisy sky (8-bit levels in 16-bit
// samples, as an 8-bit recording is read): the whole of `Engage`, and the size measure alone.

#include <benchmark/benchmark.h>

#include <random>

#include "bench_support.h"
#include "startrack/star_trek.h"
#include "support/synthetic_stars.h"

namespace {

using namespace orvanta;

// The noise generator starts from a fixed seed, so the noise is the same on each call and from run
// to run.
image::TImgWord noisyField() {
    const auto stars = testing::scatterStars(640, 480, 150, 20.0, 12.0, 15.0, 200.0, 7);
    image::TImgWord img = testing::renderStars(640, 480, stars, 1.4, 8.0);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 1.5);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // Rounding and clamping come before the scaling, as noise can push a dark pixel below
            // 0. A sum of 37.4 becomes level 37, stored as 9472; level 255 gives 65280, which
            // still fits 16 bits.
            const double v =
                std::clamp(std::nearbyint(img.pixels[y][x] + noise(random)), 0.0, 255.0);
            img.pixels[y][x] = static_cast<std::uint16_t>(v * 256.0);
        }
    return img;
}

void BM_Engage(benchmark::State& state) {
    const image::TImgWord img = noisyField();
    startrack::TStarTrek trek(1);
    std::int64_t stars = 0;
    for (auto _ : state) stars += trek.Engage(img, 0, startrack::kMaxStarsPerFrame);
    // The mean number of detections per call; the lower bound of 1 keeps the division defined when
    // no iteration ran.
    state.counters["stars/frame"] =
        static_cast<double>(stars) /
        static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StarSize(benchmark::State& state) {
    const image::TImgWord img = noisyField();
    startrack::TStarTrek trek(1);
    trek.Engage(img, 0, startrack::kMaxStarsPerFrame);
    const startrack::TStars& stars = trek.stars(0);
    // One iteration measures the whole star list, so the time is per frame, not per star.
    // Detection ran once before the loop and is not timed.
    for (auto _ : state) {
        for (std::int32_t i = 0; i < stars.count; ++i) {
            const startrack::TStar& s = stars.items[static_cast<std::size_t>(i)];
            benchmark::DoNotOptimize(
                startrack::starSize(img, s.x, s.y, startrack::roundEven(s.background_mean)));
        }
    }
}

// The initialiser runs before main, so both benchmarks are registered by the time BENCHMARK_MAIN
// looks for them.
[[maybe_unused]] const bool kRegistered = [] {
    using orvanta::bench::withFixedIterations;
    withFixedIterations(
        benchmark::RegisterBenchmark("BM_Engage", BM_Engage)->Unit(benchmark::kMicrosecond));
    withFixedIterations(
        benchmark::RegisterBenchmark("BM_StarSize", BM_StarSize)->Unit(benchmark::kMicrosecond));
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
