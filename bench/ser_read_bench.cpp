// Reading every frame of a 1000-frame 640 × 480 SER recording as mono, 8-bit and 16-bit,
// against a plain read() of the same bytes in frame-sized pieces. Both read from the page
// cache.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "image/image_types.h"
#include "image/vector_kernels.h"
#include "sources/tiny_avi.h"
#include "support/ser_fixture.h"

namespace {

// Times decoding a whole SER recording into a mono image against fetching the same frame bytes
// with pread, so the gap between the two rates is the cost of the reader itself. Both benchmarks
// get their file from recording(), which fills it with one pseudo-random frame repeated, and both
// report frames per second. A static initialiser registers them before main starts.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 1000;

// The cast comes first so the product is computed in size_t: 307200 bytes at depth 8, 614400 at
// 16.
std::size_t frameBytes(int depth) {
    return static_cast<std::size_t>(kWidth) * kHeight * (depth > 8 ? 2 : 1);
}

// The recording of 8-bit or 12-bit (in 16-bit samples) frames, as cameras write them.
std::filesystem::path recording(int depth) {
    static const orvanta::bench::RecordingFolder folder("orvanta-ser-bench");
    return folder.file("bench" + std::to_string(depth) + ".ser", [depth](std::ofstream& out) {
        std::string frame(frameBytes(depth), '\0');
        std::uint32_t seed = 12345;
        for (char& c : frame) {
            // The fixed seed makes the frame the same on every run; the top byte is taken because
            // the low bits of such a generator repeat after short cycles.
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        if (depth > 8) {
            // Odd bytes are the high halves of little-endian samples, so clearing their top four
            // bits keeps each sample within 12 bits, at most 4095.
            for (std::size_t i = 1; i < frame.size(); i += 2) frame[i] &= 0x0F;
        }
        out << orvanta::testing::serFile({.width = kWidth,
                                          .height = kHeight,
                                          .pixelDepth = depth == 8 ? 8 : 12,
                                          .frameCount = kFrames},
                                         "");
        for (int k = 0; k < kFrames; ++k) out << frame;
    });
}

void BM_SerReadMono(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    const bool sse2 = state.range(1) != 0;
    // Without SSE2 on the processor, the sse2:1 rows run with the same setting as the sse2:0 rows.
    orvanta::sources::TTinyAvi avi(sse2 && orvanta::image::processorHasSse2());
    if (!avi.Open(recording(depth), 0, kFrames)) {
        state.SkipWithError("cannot open the recording");
        return;
    }
    orvanta::image::TImgWord img;
    for (auto _ : state) {
        for (int k = 0; k < kFrames; ++k) {
            if (!avi.getFrame(k, img, false)) state.SkipWithError("frame not read");
        }
        benchmark::DoNotOptimize(img.pixels.data());
    }
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

void BM_RawRead(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    const std::size_t bytes = frameBytes(depth);
    std::vector<char> buffer(bytes);
    const int fd = ::open(recording(depth).c_str(), O_RDONLY);
    for (auto _ : state) {
        for (int k = 0; k < kFrames; ++k) {
            // Frame data starts 178 bytes in; at 8 bits frame 2 is at 178 + 2 × 307200 = 614578.
            const auto offset = static_cast<off_t>(178 + static_cast<std::size_t>(k) * bytes);
            if (::pread(fd, buffer.data(), bytes, offset) != static_cast<ssize_t>(bytes)) {
                state.SkipWithError("short read");
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

[[maybe_unused]] const bool kRegistered = [] {
    using orvanta::bench::withFixedIterations;
    // Args fill state.range in order: bits is range(0), sse2 is range(1). The value 16 selects
    // two-byte samples holding 12-bit data.
    withFixedIterations(benchmark::RegisterBenchmark("BM_SerReadMono", BM_SerReadMono)
                            ->ArgNames({"bits", "sse2"})
                            ->Args({8, 1})
                            ->Args({8, 0})
                            ->Args({16, 1})
                            ->Args({16, 0})
                            ->Unit(benchmark::kMillisecond));
    withFixedIterations(benchmark::RegisterBenchmark("BM_RawRead", BM_RawRead)
                            ->ArgNames({"bits"})
                            ->Arg(8)
                            ->Arg(16)
                            ->Unit(benchmark::kMillisecond));
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
