// The buffering and analysis stage on a 1000-frame 640 × 480 8-bit SER recording with a
// 400 × 400 output, with 1 and 2 jobs: frames per second and the peak resident memory.
// With buffering (the default) every cut-out stays in memory; without, each is freed at
// once, which shows what first touching that memory costs.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <climits>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "analysis/pipeline.h"
#include "app/driver.h"
#include "app/open_recording.h"
#include "bench_support.h"
#include "session/processing_session.h"
#include "sources/tiny_avi.h"
#include "support/recording_host.h"
#include "support/ser_fixture.h"
#include "support/synthetic_planet.h"
#include "threadpool/main_thread_queue.h"

namespace {

// Runs the buffering and analysis stage through the same driver on a generated recording, once for
// each pair of job count and buffering mode. The recording is written on first use and already
// read once before timing starts, so disk speed stays out of the figures. Every iteration builds a
// new session, source, pipeline and driver with the timer paused, then times one run of the
// driver.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 1000;

// Twenty variants of the planet (blur and position) in turn, so that no two neighbouring
// frames are alike.
std::filesystem::path recording() {
    // Static, so the folder lasts until the program ends and all four runs share one file. A file
    // kept through ORVANTA_BENCH_DIR is reused by name alone, so a change to the frames needs a
    // new name or an emptied folder.
    static const orvanta::bench::RecordingFolder folder("orvanta-analysis-bench");
    return folder.file("planet.ser", [](std::ofstream& out) {
        std::mt19937 random(11);
        std::vector<std::string> variants;
        for (int v = 0; v < 20; ++v) {
            // As 4 and 5 share no factor, the pairs (v % 4, v % 5) differ for all 20 variants. For
            // v = 7 the centre is (329, 236) and the blur 0.6.
            const auto planet = orvanta::testing::sharpPlanet(kWidth, kHeight, 320 + 3 * (v % 4),
                                                              240 - 2 * (v % 5), 150);
            variants.push_back(orvanta::testing::eightBitSamples(
                orvanta::testing::blurred(planet, 0.3 * (v % 5)), 2.0, random));
        }
        // The header announces all 1000 frames but gets an empty payload; the frames are streamed
        // after it, which avoids holding some 307 MB in one string.
        out << orvanta::testing::serFile(
            {.width = kWidth, .height = kHeight, .pixelDepth = 8, .frameCount = kFrames}, "");
        for (int k = 0; k < kFrames; ++k) out << variants[static_cast<std::size_t>(k % 20)];
    });
}

void BM_Analysis(benchmark::State& state) {
    // Bound before any run, to the thread that will call the driver.
    orvanta::threadpool::mainThreadQueue().bindToCurrentThread();
    const std::filesystem::path file = recording();
    for (auto _ : state) {
        state.PauseTiming();
        orvanta::session::TSessionSettings settings;
        settings.multithreading = static_cast<std::int32_t>(state.range(0));
        // The output size has to be in the settings before recordingOpened receives them.
        settings.rememberSize = true;
        settings.prefWidth = 400;
        settings.prefHeight = 400;
        settings.buffering = static_cast<std::int32_t>(state.range(1));
        orvanta::session::TProcessingSession session;
        orvanta::sources::TTinyAvi source(true);
        std::vector<orvanta::calibration::DeadPixel> deadPixels;
        orvanta::testing::RecordingHost host;
        if (!source.Open(file, 0, INT_MAX)) {
            state.SkipWithError("cannot open the recording");
            return;
        }
        source.addMovieFile(file.string(), 0, source.numFrames());
        orvanta::app::recordingOpened(session, settings, source);
        orvanta::analysis::Pipeline pipeline{session, settings, source, deadPixels, host, true};
        orvanta::app::ProcessingDriver driver(pipeline);
        // Only the run and the end of the iteration are timed. The session and its buffers are
        // destroyed at the closing brace with the timer running, so releasing them counts too.
        state.ResumeTiming();
        driver.Process(true);
        if (driver.halted()) state.SkipWithError("the run halted");
    }
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
    // ru_maxrss is in kilobytes on Linux and is the high-water mark of the whole process. It never
    // falls, so a later run also carries the peak of the runs before it; select a single run to
    // read its own peak.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The buffered sets come first, then the unbuffered ones, each with 1 and 2 jobs. Three iterations
// apply unless the environment fixes another count.
[[maybe_unused]] const bool kRegistered = [] {
    orvanta::bench::withFixedIterations(benchmark::RegisterBenchmark("BM_Analysis", BM_Analysis)
                                            ->ArgNames({"jobs", "buffering"})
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
