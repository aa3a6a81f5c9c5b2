// Plain loops against their SSE2 forms, each run over every row of one 640 × 480 frame.
// The pair of each kernel sorts together: BM_<kernel>/plain and BM_<kernel>/sse2.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "bench_support.h"
#include "image/array2d.h"
#include "image/vector_kernels.h"

namespace orvanta::image {
namespace {

// Compares each vector kernel's plain and SSE2 forms on identical rows. While the program starts,
// every kernel is registered twice with the same body, which receives the chosen kernel table and
// one shared frame of random data. The frame is built when the first benchmark runs, outside the
// timed loop. Each body covers the frame once and hands a result to keep, so that the work can't
// be optimised away. The width must stay a multiple of 16, because the bodies pass whole groups of
// 4, 8 or 16 values and handle no remainder.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Random rows in padded arrays, as the image records hold them.
struct Frame {
    T2DWordArray wordsA;
    T2DWordArray wordsB;
    // Output of the copying kernels and scratch space for the in-place ones; the constructor
    // allocates it but writes no values.
    T2DWordArray wordsOut;
    T2DLongintArray longintsA;
    T2DLongintArray longintsB;
    T2DSingleArray singles;
    T2DSingleArray factors;
    T2DByteArray bytes;
    T2DLongintArray sums;

    Frame() {
        // The fixed seed gives every run of the program the same data.
        std::mt19937 gen(1);
        std::uniform_int_distribution<int> word(0, 65535);
        std::uniform_int_distribution<int> byte(0, 255);
        // Factors above 1 let products pass the word range: 65535 * 1.1 is about 72088, so the
        // clamp has work to do.
        std::uniform_real_distribution<float> factor(0.9f, 1.1f);
        for (auto* a : {&wordsA, &wordsB, &wordsOut}) a->allocate(kHeight, kWidth);
        for (auto* a : {&longintsA, &longintsB, &sums}) a->allocate(kHeight, kWidth);
        singles.allocate(kHeight, kWidth);
        factors.allocate(kHeight, kWidth);
        bytes.allocate(kHeight, kWidth);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                wordsA[y][x] = static_cast<std::uint16_t>(word(gen));
                wordsB[y][x] = static_cast<std::uint16_t>(word(gen));
                // The largest value, 65535 * 16 = 1048560, equals the largest sum of 16 words. It
                // fits 32 bits and is below 2^24, so a float holds it exactly.
                longintsA[y][x] = word(gen) * 16;
                longintsB[y][x] = word(gen) * 16;
                singles[y][x] = static_cast<float>(word(gen));
                factors[y][x] = factor(gen);
                bytes[y][x] = static_cast<std::uint8_t>(byte(gen));
            }
        }
    }
};

// Built on the first call and shared by all benchmarks, so what one kernel writes is still there
// for the next.
Frame& frame() {
    static Frame f;
    return f;
}

const float kScale[4] = {1.01f, 0.99f, 1.02f, 0.98f};

using Body = void (*)(const VectorKernels&, Frame&);

void registerPair(const char* name, Body body) {
    for (const bool sse2 : {false, true}) {
        const std::string full = std::string("BM_") + name + (sse2 ? "/sse2" : "/plain");
        auto* benchmark =
            benchmark::RegisterBenchmark(full.c_str(), [body, sse2](benchmark::State& state) {
                // The table and the frame are fetched before the loop, which leaves only the
                // kernel calls and the body's own loops in the timing.
                const VectorKernels& kernels = vectorKernels(sse2);
                Frame& f = frame();
                for (auto _ : state) body(kernels, f);
                // Counts pixels, so the reported rate is pixels per second even for kernels that
                // take them in groups.
                state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
            });
        // No count is set here, so the library chooses one unless the environment fixes it.
        orvanta::bench::withFixedIterations(benchmark);
    }
}

// Takes a whole array, a total or a single output element; the compiler must then assume that the
// value is used.
template <typename T>
void keep(T&& value) {
    benchmark::DoNotOptimize(value);
}

[[maybe_unused]] const bool kRegistered = [] {
    registerPair("sumAbsDiffScaledLongint", [](const VectorKernels& k, Frame& f) {
        // Four running sums, carried across all rows; each row adds kWidth / 4 = 160 groups of
        // four.
        float acc[4] = {};
        for (int y = 0; y < kHeight; ++y) {
            k.sumAbsDiffScaledLongint(f.longintsA[y], f.longintsB[y], kScale, acc, kWidth / 4);
        }
        keep(acc);
    });
    registerPair("sumAbsDiffScaledWord", [](const VectorKernels& k, Frame& f) {
        float acc[4] = {};
        for (int y = 0; y < kHeight; ++y) {
            k.sumAbsDiffScaledWord(f.wordsA[y], f.wordsB[y], kScale, acc, kWidth / 4);
        }
        keep(acc);
    });
    registerPair("sumSingles", [](const VectorKernels& k, Frame& f) {
        float total = 0.0f;
        for (int y = 0; y < kHeight; ++y) total += k.sumSingles(f.singles[y], kWidth / 4, 0);
        keep(total);
    });
    registerPair("accumulateLongint4", [](const VectorKernels& k, Frame& f) {
        float acc[4] = {};
        for (int y = 0; y < kHeight; ++y) k.accumulateLongint4(f.longintsA[y], acc, kWidth / 4);
        keep(acc);
    });
    registerPair("accumulateWord4", [](const VectorKernels& k, Frame& f) {
        float acc[4] = {};
        for (int y = 0; y < kHeight; ++y) k.accumulateWord4(f.wordsA[y], acc, kWidth / 4);
        keep(acc);
    });
    registerPair("sum16Words", [](const VectorKernels& k, Frame& f) {
        // 640 / 16 = 40 groups in each row.
        for (int y = 0; y < kHeight; ++y) k.sum16Words(f.wordsA[y], f.sums[y], kWidth / 16);
        keep(f.sums[0][0]);
    });
    registerPair("dotWordsSingles", [](const VectorKernels& k, Frame& f) {
        float total = 0.0f;
        for (int y = 0; y < kHeight; ++y) {
            total += k.dotWordsSingles(f.wordsA[y], f.factors[y], kWidth / 8);
        }
        keep(total);
    });
    registerPair("addConstSingle", [](const VectorKernels& k, Frame& f) {
        // Works in place, so the values in singles keep changing from one iteration to the next.
        // Benchmarks run in registration order by default, so sumSingles above reads the rows
        // before this kernel and the next one alter them.
        for (int y = 0; y < kHeight; ++y) k.addConstSingle(f.singles[y], 0.5f, kWidth / 4);
        keep(f.singles[0][0]);
    });
    registerPair("addWordsToSingles", [](const VectorKernels& k, Frame& f) {
        for (int y = 0; y < kHeight; ++y)
            k.addWordsToSingles(f.singles[y], f.wordsA[y], kWidth / 4);
        keep(f.singles[0][0]);
    });
    registerPair("shiftWords", [](const VectorKernels& k, Frame& f) {
        for (int y = 0; y < kHeight; ++y) k.shiftWords(f.wordsA[y], f.wordsOut[y], kWidth / 8, 4);
        keep(f.wordsOut[0][0]);
    });
    registerPair("swapShiftWords", [](const VectorKernels& k, Frame& f) {
        for (int y = 0; y < kHeight; ++y) {
            k.swapShiftWords(f.wordsA[y], f.wordsOut[y], kWidth / 8, 4);
        }
        keep(f.wordsOut[0][0]);
    });
    registerPair("expandShiftBytes", [](const VectorKernels& k, Frame& f) {
        for (int y = 0; y < kHeight; ++y) {
            // A byte shifted up by 8 bits still fits a word: 255 * 256 = 65280.
            k.expandShiftBytes(f.bytes[y], f.wordsOut[y], kWidth / 8, 8);
        }
        keep(f.wordsOut[0][0]);
    });
    // The in-place kernels work on a scratch frame, so the inputs stay as they were.
    registerPair("multiplyWordsClamp", [](const VectorKernels& k, Frame& f) {
        // Each iteration goes on from the previous result, since wordsOut is not refilled between
        // them.
        for (int y = 0; y < kHeight; ++y) {
            k.multiplyWordsClamp(f.wordsOut[y], f.factors[y], kWidth / 8, 65535);
        }
        keep(f.wordsOut[0][0]);
    });
    registerPair("subtractConstWordsClamp", [](const VectorKernels& k, Frame& f) {
        for (int y = 0; y < kHeight; ++y)
            k.subtractConstWordsClamp(f.wordsOut[y], 0.5f, kWidth / 8);
        keep(f.wordsOut[0][0]);
    });
    registerPair("subtractWordsOffsetClamp", [](const VectorKernels& k, Frame& f) {
        for (int y = 0; y < kHeight; ++y) {
            k.subtractWordsOffsetClamp(f.wordsOut[y], f.wordsB[y], kWidth / 8, 1000);
        }
        keep(f.wordsOut[0][0]);
    });
    // The two cubic-sampler kernels run once per interior pixel.
    registerPair("splitPosition", [](const VectorKernels& k, Frame&) {
        // With ix and iy as the whole parts, the total comes to about 169 million, well within 32
        // bits.
        std::int32_t total = 0;
        for (int y = 2; y < kHeight - 2; ++y) {
            for (int x = 2; x < kWidth - 2; ++x) {
                const TSplitPosition s = k.splitPosition(x + 0.3f, y + 0.7f);
                total += s.ix + s.iy;
            }
        }
        keep(total);
    });
    registerPair("cubicSample4x4", [](const VectorKernels& k, Frame& f) {
        // Split once, outside the loops, so that only the sampling is measured. The fractions are
        // the same for every pixel, while the rows below decide which pixels are read.
        const TSplitPosition s = k.splitPosition(10.3f, 20.7f);
        // The cubic, square and linear coefficients of the Catmull-Rom spline. Each row adds up to
        // 0, so a flat area gains nothing from these terms.
        const TCubicBasis basis = {
            {{-0.5f, 1.5f, -1.5f, 0.5f}, {1.0f, -2.5f, 2.0f, -0.5f}, {-0.5f, 0.0f, 0.5f, 0.0f}}};
        float total = 0.0f;
        // The 4 × 4 block reaches from one pixel before (x, y) to two after. At the last position,
        // x = 637 and y = 477, it ends at 639 and 479, the frame's edge.
        for (int y = 2; y < kHeight - 2; ++y) {
            for (int x = 2; x < kWidth - 2; ++x) {
                const std::uint16_t* rows[4] = {f.wordsA[y - 1] + x - 1, f.wordsA[y] + x - 1,
                                                f.wordsA[y + 1] + x - 1, f.wordsA[y + 2] + x - 1};
                total += k.cubicSample4x4(rows, s, basis);
            }
        }
        keep(total);
    });
    return true;
}();

}  // namespace
}  // namespace orvanta::image

BENCHMARK_MAIN();
