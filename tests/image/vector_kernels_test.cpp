/*
 * Runs plain and SSE2 implementations of the same image kernels on identical inputs and compares
 * them with expected values worked out separately, mostly in double or 64-bit integers. Tests
 * reach the kernels through the tables in kForms or directly through the plain and sse2
 * namespaces. RandomData supplies repeatable inputs, and checkWriter drives the kernels that fill
 * or update a buffer. Buffer contents and cubic samples must agree bit for bit between the forms,
 * while the accumulating kernels get a tolerance because their order of addition may differ. The
 * last test changes a process-wide environment variable and puts it back.
 */
#include "image/vector_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace orvanta::image {
namespace {

// Step counts: one step, odd and even small counts, and a 640-word row.
constexpr int kStepCounts[] = {1, 2, 3, 7, 80};
// Elements after the written range that must survive every kernel.
constexpr std::size_t kGuard = 16;

struct Form {
    const char* name;
    const VectorKernels& kernels;
};
// The order matters: checkWriter stores its results by this index and compares entry 0 with entry
// 1. The names appear in the failure traces.
const Form kForms[] = {{"plain", vectorKernels(false)}, {"sse2", vectorKernels(true)}};

// Fixed-seed random inputs; every word vector starts with 0 and 65535 so the extremes are
// always exercised.
class RandomData {
public:
    // Tests seed with a base plus n, so each step count gets its own inputs and a failure repeats
    // on the next run. Every draw advances gen_, so adding or reordering calls changes the later
    // inputs of that test.
    explicit RandomData(unsigned seed) : gen_(seed) {}

    std::vector<std::uint16_t> words(std::size_t count) {
        std::uniform_int_distribution<int> dist(0, 65535);
        std::vector<std::uint16_t> v(count);
        for (auto& x : v) x = static_cast<std::uint16_t>(dist(gen_));
        // Both extremes need two elements, so a vector of one keeps its random value.
        if (count > 1) {
            v[0] = 0;
            v[1] = 65535;
        }
        return v;
    }
    std::vector<std::uint8_t> bytes(std::size_t count) {
        // The standard does not permit uniform_int_distribution over 8-bit types, so the draw is
        // made in int and narrowed afterwards.
        std::uniform_int_distribution<int> dist(0, 255);
        std::vector<std::uint8_t> v(count);
        for (auto& x : v) x = static_cast<std::uint8_t>(dist(gen_));
        return v;
    }
    // Both bounds can be drawn here, whereas floats() draws from a half-open range that starts at
    // lo and stops short of hi.
    std::vector<std::int32_t> longints(std::size_t count, std::int32_t lo, std::int32_t hi) {
        std::uniform_int_distribution<std::int32_t> dist(lo, hi);
        std::vector<std::int32_t> v(count);
        for (auto& x : v) x = dist(gen_);
        return v;
    }
    std::vector<float> floats(std::size_t count, float lo, float hi) {
        std::uniform_real_distribution<float> dist(lo, hi);
        std::vector<float> v(count);
        for (auto& x : v) x = dist(gen_);
        return v;
    }

private:
    std::mt19937 gen_;
};

// Turns a value into something that == compares exactly. For floats this is stricter than
// comparing values: 0.0f and -0.0f differ here, and a NaN equals another NaN with the same bits.
template <typename T>
auto bitsOf(T v) {
    if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<std::uint32_t>(v);
    } else {
        return static_cast<std::int64_t>(v);
    }
}

// A fill value that a stray store is unlikely to reproduce. The float one lies outside the ±10000
// range of the float buffers used below, and 0x5A5A (23130) fits both the word and the 32-bit
// element types.
template <typename T>
T guardValue() {
    if constexpr (std::is_same_v<T, float>) {
        return -12345.5f;
    } else {
        return static_cast<T>(0x5A5A);
    }
}

// Runs a writing kernel in both forms on `initial` followed by guard elements. Each form
// must match `expected` at every written element and leave the guard alone; the two forms
// must agree bit for bit.
template <typename T, typename Run, typename Expected>
void checkWriter(const std::vector<T>& initial, Run run, Expected expected) {
    std::vector<T> results[2];
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(kForms[f].name);
        // Several kernels update their buffer in place, so each form starts from a fresh copy of
        // `initial`; otherwise the second form would work on the output of the first.
        std::vector<T> buffer = initial;
        buffer.resize(initial.size() + kGuard, guardValue<T>());
        run(kForms[f].kernels, buffer.data());
        for (std::size_t i = 0; i < initial.size(); ++i) {
            // `expected` gets only the index, so for in-place kernels it has to read the caller's
            // untouched input and not this buffer. The loop stops at the first mismatch to keep
            // one wrong kernel from flooding the log.
            const T want = expected(i);
            if (bitsOf(buffer[i]) != bitsOf(want)) {
                ADD_FAILURE() << "element " << i << ": got " << +buffer[i] << ", want " << +want;
                break;
            }
        }
        // With n = 1 and a word kernel, elements 0 to 7 are output and 8 to 23 must still hold the
        // guard value.
        for (std::size_t i = initial.size(); i < buffer.size(); ++i) {
            if (bitsOf(buffer[i]) != bitsOf(guardValue<T>())) {
                ADD_FAILURE() << "wrote past its steps at element " << i;
                break;
            }
        }
        results[f] = std::move(buffer);
    }
    // Compares whole buffers, guard included. The per-form trace has ended by now, so the message
    // names both forms itself.
    EXPECT_TRUE(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(T)) ==
                0)
        << "plain and sse2 differ";
}

// Rounds in the current rounding mode, by default ties to even: 0.5 gives 0 and 1.5 gives 2. The
// caller must clamp to 0..65535 first, because converting a double outside the range of the word
// type is undefined.
std::uint16_t roundedWord(double v) {
    return static_cast<std::uint16_t>(std::nearbyint(v));
}

TEST(VectorKernelsTest, LaneAccumulatorsAgreeAndMatchTheirDefinition) {
    for (const int n : kStepCounts) {
        SCOPED_TRACE("n = " + std::to_string(n));
        // One step handles four elements, one per lane, so element i belongs to lane i % 4.
        const auto count = static_cast<std::size_t>(4 * n);
        RandomData data(100 + n);
        // Exact-size inputs, so the address sanitizer sees any read past 4n elements.
        const auto wa = data.words(count);
        const auto wb = data.words(count);
        // Magnitudes up to 1000000 stay below 2^24, so converting these integers to float is exact
        // and adds no error of its own to the comparison.
        const auto la = data.longints(count, -1000000, 1000000);
        const auto lb = data.longints(count, -1000000, 1000000);
        // A different factor for each lane makes a kernel that mixes up its lanes give a wrong
        // sum.
        const float scale[4] = {1.0f, 0.5f, 1.75f, 0.001f};
        // The accumulators begin with nonzero values, so a kernel that overwrites them instead of
        // adding to them fails.
        const auto start = data.floats(4, 0.0f, 1000.0f);

        struct Case {
            const char* name;
            std::function<void(const VectorKernels&, float*)> run;
            // Gives what element i adds to its lane, in double. Only the scaled kernels use the
            // lane number, to pick their factor; the factor applies to the first input and not to
            // the second.
            std::function<double(std::size_t i, int lane)> term;
        };
        const Case cases[] = {
            {"sumAbsDiffScaledLongint",
             [&](const VectorKernels& k, float* acc) {
                 k.sumAbsDiffScaledLongint(la.data(), lb.data(), scale, acc, n);
             },
             [&](std::size_t i, int lane) {
                 return std::fabs(double(float(la[i])) * scale[lane] - double(float(lb[i])));
             }},
            {"sumAbsDiffScaledWord",
             [&](const VectorKernels& k, float* acc) {
                 k.sumAbsDiffScaledWord(wa.data(), wb.data(), scale, acc, n);
             },
             [&](std::size_t i, int lane) {
                 return std::fabs(double(wa[i]) * scale[lane] - double(wb[i]));
             }},
            {"accumulateLongint4",
             [&](const VectorKernels& k, float* acc) { k.accumulateLongint4(la.data(), acc, n); },
             [&](std::size_t i, int) { return double(float(la[i])); }},
            {"accumulateWord4",
             [&](const VectorKernels& k, float* acc) { k.accumulateWord4(wa.data(), acc, n); },
             [&](std::size_t i, int) { return double(wa[i]); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            float results[2][4];
            for (int f = 0; f < 2; ++f) {
                std::copy(start.begin(), start.end(), results[f]);
                c.run(kForms[f].kernels, results[f]);
            }
            for (int lane = 0; lane < 4; ++lane) {
                double want = start[lane];
                double magnitude = std::fabs(want);
                // Walks one lane: for n = 2 and lane 1 it visits elements 1 and 5.
                for (std::size_t i = lane; i < count; i += 4) {
                    want += c.term(i, lane);
                    // The tolerance follows the sum of absolute values, not the result. Signed
                    // inputs can cancel to a small total while the rounding error still grows with
                    // the size of the terms.
                    magnitude += std::fabs(c.term(i, lane));
                }
                // Float sums of up to 81 terms, added in another order by each form: a few
                // units in the last place of the total.
                for (int f = 0; f < 2; ++f) {
                    EXPECT_NEAR(results[f][lane], want, 1e-5 * magnitude + 1e-6)
                        << kForms[f].name << " lane " << lane;
                }
            }
        }
    }
}

TEST(VectorKernelsTest, SumSinglesAndDotWordsSinglesAgreeAndMatchTheirDefinition) {
    for (const int n : kStepCounts) {
        SCOPED_TRACE("n = " + std::to_string(n));
        RandomData data(200 + n);
        // sumSingles takes n groups of four plus 0 to 3 trailing floats, so the input holds
        // exactly 4n + rest elements. For n = 2 and rest = 3 that is 11.
        for (int rest = 0; rest <= 3; ++rest) {
            SCOPED_TRACE("rest = " + std::to_string(rest));
            const auto p = data.floats(static_cast<std::size_t>(4 * n + rest), -1000.0f, 1000.0f);
            const float plainSum = plain::sumSingles(p.data(), n, rest);
            const float sse2Sum = sse2::sumSingles(p.data(), n, rest);
            double want = 0.0;
            double magnitude = 0.0;
            for (const float x : p) {
                want += x;
                magnitude += std::fabs(x);
            }
            EXPECT_NEAR(plainSum, want, 2e-5 * magnitude);
            EXPECT_NEAR(sse2Sum, want, 2e-5 * magnitude);
        }

        // A step of dotWordsSingles covers eight word and float pairs, twice as many as a step of
        // sumSingles, so n = 80 covers 640 pairs.
        const auto w = data.words(static_cast<std::size_t>(8 * n));
        const auto kern = data.floats(static_cast<std::size_t>(8 * n), -1.0f, 1.0f);
        const float plainDot = plain::dotWordsSingles(w.data(), kern.data(), n);
        const float sse2Dot = sse2::dotWordsSingles(w.data(), kern.data(), n);
        double want = 0.0;
        double magnitude = 0.0;
        for (std::size_t i = 0; i < w.size(); ++i) {
            want += double(w[i]) * kern[i];
            magnitude += std::fabs(double(w[i]) * kern[i]);
        }
        EXPECT_NEAR(plainDot, want, 2e-5 * magnitude);
        EXPECT_NEAR(sse2Dot, want, 2e-5 * magnitude);
    }
}

// Values chosen so that any other order of the float additions gives another answer. The
// plain loops define the order; the vector forms may add within a lane in another one.
TEST(VectorKernelsTest, SumsAddInTheDefinedLaneOrder) {
    {
        const VectorKernels& form = vectorKernels(false);
        // (1e8 + −1e8) + (1 + 1) = 2, whereas lanes 0 + 1 first would lose both ones.
        const float lanes[4] = {1e8f, 1.0f, -1e8f, 1.0f};
        // Floats near 1e8 are 8 apart, so adding 1 to 1e8 leaves it unchanged. The exact
        // comparison therefore depends on the large values cancelling before the ones are added to
        // them.
        EXPECT_EQ(form.sumSingles(lanes, 1, 0), 2.0f);

        // n = 1, rest = 3: exactly the seven floats, never the eighth.
        const float seven[8] = {1, 2, 4, 8, 16, 32, 64, 1000};
        // The partial sums are small integers that float holds exactly, so the answer is exact in
        // any order. Including the eighth value would give 1127.
        EXPECT_EQ(form.sumSingles(seven, 1, 3), 127.0f);

        // dotWordsSingles adds, per lane, elements k, k + 4, k + 8, k + 12 in that order.
        // Lane 0 (1e8, −1e8, 1, 0) gives 0 if the low halves of both steps come first;
        // lane 1 (1e8, 0, 1, −1e8) gives 1 if each step adds its high half first. The
        // defined order gives 1 + 0.
        const std::uint16_t ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        // Entries left at zero keep lanes 2 and 3 out of the total. In the defined order lane 0
        // runs 1e8, 0, 1, 1, and lane 1 runs 1e8, 1e8, 1e8, 0, losing its 1 beside 1e8.
        float kern[16] = {};
        kern[0] = 1e8f;
        kern[4] = -1e8f;
        kern[8] = 1.0f;
        kern[1] = 1e8f;
        kern[9] = 1.0f;
        kern[13] = -1e8f;
        EXPECT_EQ(form.dotWordsSingles(ones, kern, 2), 1.0f);
    }
}

TEST(VectorKernelsTest, WritingKernelsMatchTheirDefinitionAndStayInTheirSteps) {
    for (const int n : kStepCounts) {
        SCOPED_TRACE("n = " + std::to_string(n));
        // Word kernels take eight elements per step and float kernels four. sum16Words reads
        // sixteen words per step and writes one 32-bit sum, hence the separate src16 input.
        const auto words = static_cast<std::size_t>(8 * n);
        const auto quads = static_cast<std::size_t>(4 * n);
        RandomData data(300 + n);
        const auto w = data.words(words);
        const auto d = data.words(words);
        const auto src16 = data.words(16 * static_cast<std::size_t>(n));
        const auto bytes = data.bytes(words);
        const auto factors = data.floats(words, 0.0f, 2.5f);
        const auto singles = data.floats(quads, -1e4f, 1e4f);
        // Starting content for the kernels that only write. It differs from the guard value, and
        // an element a kernel skips keeps 0x1111 and shows up as a mismatch unless that is also
        // its expected value.
        const std::vector<std::uint16_t> blank(words, 0x1111);

        // At k = 15 only the lowest bit survives, as the top bit of the result, and at k = 16 each
        // word must become 0.
        for (const int k : {0, 4, 15, 16}) {
            SCOPED_TRACE("shiftWords k = " + std::to_string(k));
            checkWriter(
                blank,
                [&](const VectorKernels& v, std::uint16_t* out) {
                    v.shiftWords(w.data(), out, n, k);
                },
                [&](std::size_t i) {
                    // Widened to 64 bits because a word promotes to int, where 65535 << 16 would
                    // not fit. The remainder then keeps the low 16 bits.
                    return static_cast<std::uint16_t>((std::uint64_t{w[i]} << k) % 65536);
                });
        }
        for (const int k : {0, 3}) {
            SCOPED_TRACE("swapShiftWords k = " + std::to_string(k));
            checkWriter(
                blank,
                [&](const VectorKernels& v, std::uint16_t* out) {
                    v.swapShiftWords(w.data(), out, n, k);
                },
                [&](std::size_t i) {
                    // The bytes are swapped before the shift: 0x1234 becomes 0x3412, and k = 3
                    // then gives 0x1A090, stored as 0xA090.
                    const std::uint64_t swapped = (w[i] & 0xFFu) * 256u + (w[i] >> 8);
                    return static_cast<std::uint16_t>((swapped << k) % 65536);
                });
        }
        // A byte shifted by 8 still fits in a word; by 9 it loses its top bit, so 0xFF becomes
        // 0xFE00.
        for (const int k : {0, 8, 9}) {
            SCOPED_TRACE("expandShiftBytes k = " + std::to_string(k));
            checkWriter(
                blank,
                [&](const VectorKernels& v, std::uint16_t* out) {
                    v.expandShiftBytes(bytes.data(), out, n, k);
                },
                [&](std::size_t i) {
                    return static_cast<std::uint16_t>((std::uint64_t{bytes[i]} << k) % 65536);
                });
        }
        // 70000 lets results above 65535 through, so only their low 16 bits are stored.
        for (const std::int32_t maxv : {65535, 70000}) {
            SCOPED_TRACE("multiplyWordsClamp maxv = " + std::to_string(maxv));
            checkWriter(
                w,
                [&](const VectorKernels& v, std::uint16_t* inout) {
                    v.multiplyWordsClamp(inout, factors.data(), n, maxv);
                },
                [&](std::size_t i) {
                    // The product is formed in float on purpose: a double product could fall on
                    // the other side of a rounding tie and miss the exact match. Factors reach
                    // almost 2.5, so large words exceed both limits. With maxv 70000 a clamped
                    // result is stored as 4464.
                    const float product = static_cast<float>(w[i]) * factors[i];
                    const double clamped = std::min(product, static_cast<float>(maxv));
                    return static_cast<std::uint16_t>(
                        static_cast<std::int64_t>(std::nearbyint(clamped)) & 0xFFFF);
                });
        }
        // Subtracting 0.5 or 1.5 puts each unclamped difference on a rounding tie. With -1000.5
        // large words pass the upper limit, and with 70000 each result clamps to 0.
        for (const float x : {-1000.5f, 0.5f, 1.5f, 30000.25f, 70000.0f}) {
            SCOPED_TRACE("subtractConstWordsClamp x = " + std::to_string(x));
            checkWriter(
                w,
                [&](const VectorKernels& v, std::uint16_t* inout) {
                    v.subtractConstWordsClamp(inout, x, n);
                },
                [&](std::size_t i) {
                    const float diff = static_cast<float>(w[i]) - x;
                    return roundedWord(std::clamp(diff, 0.0f, 65535.0f));
                });
        }
        // The extreme offsets must neither overflow nor wrap.
        for (const std::int32_t k : {std::numeric_limits<std::int32_t>::min(), -70000, -1000, 0,
                                     1000, 131072, std::numeric_limits<std::int32_t>::max()}) {
            SCOPED_TRACE("subtractWordsOffsetClamp k = " + std::to_string(k));
            checkWriter(
                w,
                [&](const VectorKernels& v, std::uint16_t* inout) {
                    v.subtractWordsOffsetClamp(inout, d.data(), n, k);
                },
                [&](std::size_t i) {
                    // Computed in 64 bits, since adding a word to the largest 32-bit offset would
                    // overflow. An offset of -70000 sends any pair of words to 0, and 131072 sends
                    // any pair to 65535, as even 0 + 131072 - 65535 is 65537.
                    const std::int64_t v = std::int64_t{w[i]} + k - d[i];
                    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
                });
        }
        {
            SCOPED_TRACE("sum16Words");
            checkWriter(
                std::vector<std::int32_t>(static_cast<std::size_t>(n), -1),
                [&](const VectorKernels& v, std::int32_t* out) {
                    v.sum16Words(src16.data(), out, n);
                },
                [&](std::size_t k) {
                    // Sixteen words add up to at most 1048560, well within 32 bits. The output
                    // starts at -1, which no sum can equal, so an unwritten element is noticed.
                    std::int32_t sum = 0;
                    for (std::size_t i = 16 * k; i < 16 * k + 16; ++i) sum += src16[i];
                    return sum;
                });
        }
        {
            SCOPED_TRACE("addConstSingle");
            checkWriter(
                singles,
                [&](const VectorKernels& v, float* inout) { v.addConstSingle(inout, 0.375f, n); },
                [&](std::size_t i) { return singles[i] + 0.375f; });
        }
        {
            SCOPED_TRACE("addWordsToSingles");
            checkWriter(
                singles,
                [&](const VectorKernels& v, float* inout) {
                    v.addWordsToSingles(inout, w.data(), n);
                },
                [&](std::size_t i) { return singles[i] + static_cast<float>(w[i]); });
        }
    }
}

TEST(VectorKernelsTest, ClampAndShiftEdgeCases) {
    // One input word and the word it must become. The shift and swap cases pass the same pointer
    // as source and destination, so those kernels must also work in place.
    struct Case {
        const char* name;
        std::function<void(const VectorKernels&, std::uint16_t*)> run;
        std::uint16_t input;
        std::uint16_t expected;
    };
    const std::uint16_t zeros[8] = {};
    const std::uint16_t twenties[8] = {20, 20, 20, 20, 20, 20, 20, 20};
    const auto factor = [](float f) { return std::vector<float>(8, f); };
    const auto f2_5 = factor(2.5f), f0_5 = factor(0.5f), f1_05 = factor(1.05f), f2 = factor(2.0f);
    const Case cases[] = {
        {"offset clamps below: 10 + 0 - 20",
         [&](const VectorKernels& k, std::uint16_t* w) {
             k.subtractWordsOffsetClamp(w, twenties, 1, 0);
         },
         10, 0},
        {"offset clamps above: 65000 + 1000 - 0",
         [&](const VectorKernels& k, std::uint16_t* w) {
             k.subtractWordsOffsetClamp(w, zeros, 1, 1000);
         },
         65000, 65535},
        {"1 - 0.5 rounds to even 0",
         [](const VectorKernels& k, std::uint16_t* w) { k.subtractConstWordsClamp(w, 0.5f, 1); }, 1,
         0},
        {"2 - 0.5 rounds to even 2",
         [](const VectorKernels& k, std::uint16_t* w) { k.subtractConstWordsClamp(w, 0.5f, 1); }, 2,
         2},
        {"0 - 0.4 clamps to 0",
         [](const VectorKernels& k, std::uint16_t* w) { k.subtractConstWordsClamp(w, 0.4f, 1); }, 0,
         0},
        {"65535 + 0.6 clamps before rounding",
         [](const VectorKernels& k, std::uint16_t* w) { k.subtractConstWordsClamp(w, -0.6f, 1); },
         65535, 65535},
        {"shift 0x0FFF by 4",
         [](const VectorKernels& k, std::uint16_t* w) { k.shiftWords(w, w, 1, 4); }, 0x0FFF,
         0xFFF0},
        {"shift 0x1FFF by 4 loses the top bit",
         [](const VectorKernels& k, std::uint16_t* w) { k.shiftWords(w, w, 1, 4); }, 0x1FFF,
         0xFFF0},
        {"swap 0x1234",
         [](const VectorKernels& k, std::uint16_t* w) { k.swapShiftWords(w, w, 1, 0); }, 0x1234,
         0x3412},
        {"swap 0x1234 then shift by 4",
         [](const VectorKernels& k, std::uint16_t* w) { k.swapShiftWords(w, w, 1, 4); }, 0x1234,
         0x4120},
        {"1 x 2.5 rounds to even 2",
         [&](const VectorKernels& k, std::uint16_t* w) {
             // This case and the next check ties in both directions: 2.5 goes down to 2 and 1.5
             // goes up to 2. Rounding half up would give 3 here.
             k.multiplyWordsClamp(w, f2_5.data(), 1, 65535);
         },
         1, 2},
        {"3 x 0.5 rounds to even 2",
         [&](const VectorKernels& k, std::uint16_t* w) {
             k.multiplyWordsClamp(w, f0_5.data(), 1, 65535);
         },
         3, 2},
        {"60000 x 2 clamps to maxv",
         [&](const VectorKernels& k, std::uint16_t* w) {
             k.multiplyWordsClamp(w, f2.data(), 1, 65535);
         },
         60000, 65535},
        {"65535 x 1.05 under maxv 70000 keeps the low 16 bits of 68812",
         [&](const VectorKernels& k, std::uint16_t* w) {
             // The product is about 68811.75, below maxv, so it is rounded to 68812 and not
             // clamped; the stored word is 3276.
             k.multiplyWordsClamp(w, f1_05.data(), 1, 70000);
         },
         65535, 68812 - 65536},
    };
    for (const Case& c : cases) {
        for (const Form& form : kForms) {
            SCOPED_TRACE(std::string(c.name) + ", " + form.name);
            std::uint16_t w[8];
            // The eight words of the single step are alike, so the expected value is checked at
            // each position of the step.
            std::fill(std::begin(w), std::end(w), c.input);
            c.run(form.kernels, w);
            for (const std::uint16_t v : w) EXPECT_EQ(v, c.expected);
        }
    }
}

TEST(VectorKernelsTest, SplitPositionTruncatesTowardZero) {
    struct Case {
        float x, y;
        std::int32_t ix, iy;
        float fx, fy;
    };
    // Truncation leaves the fraction with the sign of the input: -1.5 splits into -1 and -0.5,
    // where rounding down would give -2 and 0.5. The inputs are exact in binary, which allows
    // comparison without a tolerance.
    const Case cases[] = {
        {3.25f, 7.5f, 3, 7, 0.25f, 0.5f},
        {-1.5f, 0.75f, -1, 0, -0.5f, 0.75f},
        {100.0f, 2.125f, 100, 2, 0.0f, 0.125f},
    };
    for (const Case& c : cases) {
        for (const Form& form : kForms) {
            SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + form.name);
            const TSplitPosition s = form.kernels.splitPosition(c.x, c.y);
            EXPECT_EQ(s.ix, c.ix);
            EXPECT_EQ(s.iy, c.iy);
            EXPECT_EQ(s.fx, c.fx);
            EXPECT_EQ(s.fy, c.fy);
            // The powers run f, f squared, f cubed, and the fourth slot must be zero. For -0.5
            // that is -0.5, 0.25, -0.125, 0.
            EXPECT_EQ(s.powersX, (std::array<float, 4>{c.fx, c.fx * c.fx, c.fx * c.fx * c.fx, 0}));
            EXPECT_EQ(s.powersY, (std::array<float, 4>{c.fy, c.fy * c.fy, c.fy * c.fy * c.fy, 0}));
        }
    }
}

// Rows hold the weights of the cubic, square and linear terms, in that order; the constant term is
// the second sample and has no row. With s = 0.5 the first row is -0.5, 1.5, -1.5, 0.5. Each row
// sums to 0, so equal samples produce no correction.
TCubicBasis catmullRom() {
    const float s = 0.5f;
    return {{{-s, 2 - s, s - 2, s}, {2 * s, s - 3, 3 - 2 * s, -s}, {-s, 0, s, 0}}};
}

// The separable cubic in double: the value the float evaluation approximates.
double cubicReference(const std::uint16_t patch[4][4], double fx, double fy) {
    const TCubicBasis b = catmullRom();
    // Interpolates between p[1] and p[2]: f = 0 returns p[1] and f = 1 returns p[2], while p[0]
    // and p[3] only shape the curve.
    const auto cubic = [&](const double p[4], double f) {
        double d[3];
        for (int j = 0; j < 3; ++j) {
            d[j] = b[j][0] * p[0] + b[j][1] * p[1] + b[j][2] * p[2] + b[j][3] * p[3];
        }
        return p[1] + f * d[2] + f * f * d[1] + f * f * f * d[0];
    };
    // Each row is reduced along x first, and the four results are then interpolated along y.
    double q[4];
    for (int r = 0; r < 4; ++r) {
        const double p[4] = {double(patch[r][0]), double(patch[r][1]), double(patch[r][2]),
                             double(patch[r][3])};
        q[r] = cubic(p, fx);
    }
    return cubic(q, fy);
}

TEST(VectorKernelsTest, CubicSampleAgreesAcrossFormsAndMatchesTheSpline) {
    const TCubicBasis basis = catmullRom();
    RandomData data(400);
    // Two floats per case, x then y. They are positive, so the split fractions lie from 0 up to
    // but not including 1, the span the spline covers.
    const auto positions = data.floats(2 * 200, 2.0f, 60.0f);
    for (int c = 0; c < 200; ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        std::uint16_t patch[4][4];
        for (auto& r : patch) {
            // words() puts the extremes first, so each random row begins 0, 65535 and only its
            // last two columns vary.
            const auto w = data.words(4);
            std::copy(w.begin(), w.end(), r);
        }
        // Patch 1 is constant and patch 2 a ramp: the spline reproduces both.
        if (c == 1) {
            for (auto& r : patch) std::fill(std::begin(r), std::end(r), 1234);
        }
        if (c == 2) {
            for (int r = 0; r < 4; ++r) {
                for (int m = 0; m < 4; ++m)
                    patch[r][m] = static_cast<std::uint16_t>(1000 + 300 * m + 70 * r);
            }
        }
        const std::uint16_t* rows[4] = {patch[0], patch[1], patch[2], patch[3]};
        // Both samplers get the same split position, so a difference between them can only come
        // from the sampling itself.
        const TSplitPosition s = plain::splitPosition(positions[2 * c], positions[2 * c + 1]);
        const float plainValue = plain::cubicSample4x4(rows, s, basis);
        const float sse2Value = sse2::cubicSample4x4(rows, s, basis);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(plainValue), std::bit_cast<std::uint32_t>(sse2Value))
            << plainValue << " vs " << sse2Value;
        EXPECT_NEAR(plainValue, cubicReference(patch, s.fx, s.fy), 0.05);
        if (c == 1) {
            EXPECT_EQ(plainValue, 1234.0f);
        }
        if (c == 2) {
            // Fractions count from row and column 1, hence the added ones. With fx = 0.5 and fy =
            // 0 the ramp gives 1000 + 450 + 70 = 1520.
            EXPECT_NEAR(plainValue, 1000 + 300 * (1 + s.fx) + 70 * (1 + s.fy), 0.01);
        }
    }
}

TEST(VectorKernelsTest, DispatchAndProcessorCheck) {
    EXPECT_EQ(vectorKernels(false).dotWordsSingles, &plain::dotWordsSingles);
    EXPECT_EQ(vectorKernels(true).dotWordsSingles, &sse2::dotWordsSingles);
    EXPECT_EQ(vectorKernels(true).cubicSample4x4, &sse2::cubicSample4x4);

    const char* saved = std::getenv("ORVANTA_NO_SSE2");
    // The text is copied before setenv runs, because changing the variable may invalidate the
    // pointer getenv returned.
    const std::string savedValue = saved ? saved : "";
    ::setenv("ORVANTA_NO_SSE2", "1", 1);
    // The variable has to be consulted on each call: a result remembered from here would fail the
    // check after unsetenv on x86-64, where SSE2 is part of the base instruction set.
    EXPECT_FALSE(processorHasSse2());
    ::unsetenv("ORVANTA_NO_SSE2");
#if defined(__x86_64__)
    EXPECT_TRUE(processorHasSse2());
#endif
    // If the variable was not set at the start, the unsetenv above has already restored that
    // state. The EXPECT checks do not leave the test on failure, so this line is still reached.
    if (saved) ::setenv("ORVANTA_NO_SSE2", savedValue.c_str(), 1);
}

}  // namespace
}  // namespace orvanta::image
