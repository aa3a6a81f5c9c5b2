// Reading every frame of a 1000-frame 640 × 480 SER recording as mono, 8-bit and 16-bit,
// against a plain read() of the same bytes in frame-sized pieces. Both read from the page
// cache: the files are written once and read once before timing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/image_types.h"
#include "image/vector_kernels.h"
#include "sources/tiny_avi.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 1000;

void putLittleEndian32(std::string& out, std::size_t offset, std::int32_t value) {
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The two recordings, made on first use and removed when the program ends. With
// ORVANTA_BENCH_DIR set they are kept there and reused by later runs (for whole-process
// timing of single benchmarks).
class Recordings {
public:
    Recordings() : keep_(std::getenv("ORVANTA_BENCH_DIR") != nullptr) {
        folder_ = keep_ ? std::filesystem::path(std::getenv("ORVANTA_BENCH_DIR"))
                        : std::filesystem::temp_directory_path() / "orvanta-ser-bench";
        std::filesystem::create_directories(folder_);
        for (const int depth : {8, 16}) {
            std::error_code error;
            if (!keep_ || !std::filesystem::exists(path(depth), error)) write(depth);
            warm(depth);
        }
    }
    ~Recordings() {
        std::error_code ignored;
        if (!keep_) std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path path(int depth) const {
        return folder_ / ("bench" + std::to_string(depth) + ".ser");
    }

private:
    void write(int depth) {
        const int bytesPerSample = depth > 8 ? 2 : 1;
        std::string header(178, '\0');
        putLittleEndian32(header, 26, kWidth);
        putLittleEndian32(header, 30, kHeight);
        putLittleEndian32(header, 34, depth == 8 ? 8 : 12);
        putLittleEndian32(header, 38, kFrames);
        std::ofstream out(path(depth), std::ios::binary);
        out << header;
        std::string frame(static_cast<std::size_t>(kWidth) * kHeight * bytesPerSample, '\0');
        std::uint32_t seed = 12345;
        for (char& c : frame) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        if (bytesPerSample == 2) {
            // 12-bit samples, as a camera writes them.
            for (std::size_t i = 1; i < frame.size(); i += 2) frame[i] &= 0x0F;
        }
        for (int k = 0; k < kFrames; ++k) out << frame;
    }
    // Reads the whole file once so that both contenders start from the page cache.
    void warm(int depth) const {
        std::ifstream in(path(depth), std::ios::binary);
        std::vector<char> chunk(1 << 20);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
        }
    }

    bool keep_;
    std::filesystem::path folder_;
};

const Recordings& recordings() {
    static const Recordings r;
    return r;
}

void BM_SerReadMono(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    const bool sse2 = state.range(1) != 0;
    orvanta::sources::TTinyAvi avi(sse2 && orvanta::image::processorHasSse2());
    if (!avi.Open(recordings().path(depth), 0, kFrames)) {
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
    const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * (depth > 8 ? 2 : 1);
    std::vector<char> buffer(frameBytes);
    const int fd = ::open(recordings().path(depth).c_str(), O_RDONLY);
    for (auto _ : state) {
        for (int k = 0; k < kFrames; ++k) {
            const auto offset = static_cast<off_t>(178 + static_cast<std::size_t>(k) * frameBytes);
            if (::pread(fd, buffer.data(), frameBytes, offset) !=
                static_cast<ssize_t>(frameBytes)) {
                state.SkipWithError("short read");
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    ::close(fd);
    state.counters["frames/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

// ORVANTA_BENCH_ITERATIONS=N runs each benchmark exactly N times (for whole-process timing).
int fixedIterations() {
    const char* text = std::getenv("ORVANTA_BENCH_ITERATIONS");
    return text != nullptr ? std::atoi(text) : 0;
}

[[maybe_unused]] const bool kRegistered = [] {
    for (auto* b : {benchmark::RegisterBenchmark("BM_SerReadMono", BM_SerReadMono)
                        ->ArgNames({"bits", "sse2"})
                        ->Args({8, 1})
                        ->Args({8, 0})
                        ->Args({16, 1})
                        ->Args({16, 0}),
                    benchmark::RegisterBenchmark("BM_RawRead", BM_RawRead)
                        ->ArgNames({"bits"})
                        ->Arg(8)
                        ->Arg(16)}) {
        b->Unit(benchmark::kMillisecond);
        if (fixedIterations() > 0) b->Iterations(fixedIterations());
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
