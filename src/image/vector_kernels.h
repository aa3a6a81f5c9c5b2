#pragma once

#include <array>
#include <cstdint>

namespace orvanta::image {

/// A sample position split for the cubic sampler: integer parts (truncated toward zero),
/// fractions, and the power vectors (f, f², f³, 0) of both fractions.
struct TSplitPosition {
    std::int32_t ix = 0;
    std::int32_t iy = 0;
    float fx = 0.0f;
    float fy = 0.0f;
    std::array<float, 4> powersX{};
    std::array<float, 4> powersY{};
};

/// The 3 × 4 cubic basis: rows for t³, t² and t.
using TCubicBasis = std::array<std::array<float, 4>, 3>;

// Every kernel runs exactly n ≥ 1 vector steps over raw row pointers and relies on the
// row padding of the image types. A lane accumulator `acc` is four floats: lane k receives
// elements k, k + 4, k + 8, ... Float-to-integer rounding is to nearest, ties to even;
// clamping to 0..65535 happens before rounding. The plain loops define the results: the
// SSE2 forms of the summing kernels split each lane's sum over several registers, so their
// float sums may differ in the last places; every other kernel agrees bit for bit.
#define ORVANTA_VECTOR_KERNELS_DECLARATIONS                                                    \
    void sumAbsDiffScaledLongint(const std::int32_t* a, const std::int32_t* b, const float* s, \
                                 float* acc, int n);                                           \
    void sumAbsDiffScaledWord(const std::uint16_t* a, const std::uint16_t* b, const float* s,  \
                              float* acc, int n);                                              \
    float sumSingles(const float* p, int n, int rest);                                         \
    void accumulateLongint4(const std::int32_t* p, float* acc, int n);                         \
    void accumulateWord4(const std::uint16_t* p, float* acc, int n);                           \
    void sum16Words(const std::uint16_t* p, std::int32_t* out, int n);                         \
    void addConstSingle(float* p, float x, int n);                                             \
    void shiftWords(const std::uint16_t* src, std::uint16_t* dst, int n, int k);               \
    void swapShiftWords(const std::uint16_t* src, std::uint16_t* dst, int n, int k);           \
    void expandShiftBytes(const std::uint8_t* src, std::uint16_t* dst, int n, int k);          \
    void multiplyWordsClamp(std::uint16_t* w, const float* f, int n, std::int32_t maxv);       \
    void subtractConstWordsClamp(std::uint16_t* w, float x, int n);                            \
    void subtractWordsOffsetClamp(std::uint16_t* w, const std::uint16_t* d, int n,             \
                                  std::int32_t k);                                             \
    void addWordsToSingles(float* acc, const std::uint16_t* w, int n);                         \
    TSplitPosition splitPosition(float x, float y);                                            \
    float cubicSample4x4(const std::uint16_t* const* rows, const TSplitPosition& position,     \
                         const TCubicBasis& basis);                                            \
    float dotWordsSingles(const std::uint16_t* w, const float* kern, int n);

/// The plain loops: they define the results.
namespace plain {
ORVANTA_VECTOR_KERNELS_DECLARATIONS
}

/// The SSE2 forms (plain loops on processors without SSE2).
namespace sse2 {
ORVANTA_VECTOR_KERNELS_DECLARATIONS
}

#undef ORVANTA_VECTOR_KERNELS_DECLARATIONS

/// The one dispatch point: the kernel set chosen by the program's SSE2 flag.
struct VectorKernels {
    decltype(&plain::sumAbsDiffScaledLongint) sumAbsDiffScaledLongint;
    decltype(&plain::sumAbsDiffScaledWord) sumAbsDiffScaledWord;
    decltype(&plain::sumSingles) sumSingles;
    decltype(&plain::accumulateLongint4) accumulateLongint4;
    decltype(&plain::accumulateWord4) accumulateWord4;
    decltype(&plain::sum16Words) sum16Words;
    decltype(&plain::addConstSingle) addConstSingle;
    decltype(&plain::shiftWords) shiftWords;
    decltype(&plain::swapShiftWords) swapShiftWords;
    decltype(&plain::expandShiftBytes) expandShiftBytes;
    decltype(&plain::multiplyWordsClamp) multiplyWordsClamp;
    decltype(&plain::subtractConstWordsClamp) subtractConstWordsClamp;
    decltype(&plain::subtractWordsOffsetClamp) subtractWordsOffsetClamp;
    decltype(&plain::addWordsToSingles) addWordsToSingles;
    decltype(&plain::splitPosition) splitPosition;
    decltype(&plain::cubicSample4x4) cubicSample4x4;
    decltype(&plain::dotWordsSingles) dotWordsSingles;
};

[[nodiscard]] const VectorKernels& vectorKernels(bool sse2);

/// Whether this processor runs the SSE2 forms. False when the environment variable
/// ORVANTA_NO_SSE2 is set, so a run can force the plain path.
[[nodiscard]] bool processorHasSse2();

}  // namespace orvanta::image
