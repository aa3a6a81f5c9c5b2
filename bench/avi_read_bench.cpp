// Reading every frame of a 1000-frame 640 × 480 AVI recording as mono, Y800 and YUY2,
// against a plain read() of the same frame chunks. Both read from the page cache.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "image/image_types.h"
#include "image/vector_kernels.h"
#include "sources/tiny_avi.h"
#include "support/avi_fixture.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 1000;

std::size_t frameBytes(const std::string& format) {
    return static_cast<std::size_t>(kWidth) * kHeight * (format == "YUY2" ? 2 : 1);
}

// The recording of random frames in `format`, made on first use.
std::filesystem::path recording(const std::string& format) {
    static const orvanta::bench::RecordingFolder folder("orvanta-avi-bench");
    return folder.file("bench_" + format + ".avi", [&format](std::ofstream& out) {
        std::string frame(frameBytes(format), '\0');
        std::uint32_t seed = 777;
        for (char& c : frame) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(16 + (seed >> 24) % 220);
        }
        out << orvanta::testing::aviFile({.compression = format,
                                          .bitCount = format == "YUY2" ? 16 : 8,
                                          .width = kWidth,
                                          .height = kHeight,
                                          .frames = std::vector<std::string>(kFrames, frame)});
    });
}

const char* formatOf(const benchmark::State& state) {
    return state.range(0) == 0 ? "Y800" : "YUY2";
}

void BM_AviReadMono(benchmark::State& state) {
    orvanta::sources::TTinyAvi avi(orvanta::image::processorHasSse2());
    if (!avi.Open(recording(formatOf(state)), 0, kFrames) || avi.numFrames() != kFrames) {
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

void BM_AviRawRead(benchmark::State& state) {
    const std::string format = formatOf(state);
    // The file without frames ends with an empty "movi" list and an empty index, so its size
    // is where the first frame's data lie; chunks follow each other with 8-byte headers.
    const std::size_t firstFrame =
        orvanta::testing::aviFile({.compression = format, .width = kWidth, .height = kHeight})
            .size();
    const std::size_t bytes = frameBytes(format);
    std::vector<char> buffer(bytes);
    const int fd = ::open(recording(format).c_str(), O_RDONLY);
    for (auto _ : state) {
        for (int k = 0; k < kFrames; ++k) {
            const auto offset =
                static_cast<off_t>(firstFrame + static_cast<std::size_t>(k) * (bytes + 8));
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
    for (auto* b : {benchmark::RegisterBenchmark("BM_AviReadMono", BM_AviReadMono),
                    benchmark::RegisterBenchmark("BM_AviRawRead", BM_AviRawRead)}) {
        orvanta::bench::withFixedIterations(
            b->ArgName("yuy2")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond));
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
