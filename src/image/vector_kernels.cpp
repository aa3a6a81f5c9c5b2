/*
 * Builds two constant tables of function pointers, one filled from the plain namespace and one
 * from the sse2 namespace, and hands out one of them by reference according to a flag. Choosing
 * the table and probing the processor are separate steps: the lookup does not check that the flag
 * fits the machine, so the caller has to settle that first. Both tables are constexpr and never
 * change, so the returned reference stays valid and can be read without a lock.
 */
#include "image/vector_kernels.h"

#include <cstdlib>

namespace orvanta::image {
namespace {

// Designated initialisers, so a kernel can never land in another's slot.
#define ORVANTA_KERNEL_TABLE(ns)                                                                  \
    VectorKernels {                                                                               \
        .sumAbsDiffScaledLongint = &ns::sumAbsDiffScaledLongint,                                  \
        .sumAbsDiffScaledWord = &ns::sumAbsDiffScaledWord, .sumSingles = &ns::sumSingles,         \
        .accumulateLongint4 = &ns::accumulateLongint4, .accumulateWord4 = &ns::accumulateWord4,   \
        .sum16Words = &ns::sum16Words, .addConstSingle = &ns::addConstSingle,                     \
        .shiftWords = &ns::shiftWords, .swapShiftWords = &ns::swapShiftWords,                     \
        .expandShiftBytes = &ns::expandShiftBytes, .multiplyWordsClamp = &ns::multiplyWordsClamp, \
        .subtractConstWordsClamp = &ns::subtractConstWordsClamp,                                  \
        .subtractWordsOffsetClamp = &ns::subtractWordsOffsetClamp,                                \
        .addWordsToSingles = &ns::addWordsToSingles, .splitPosition = &ns::splitPosition,         \
        .cubicSample4x4 = &ns::cubicSample4x4, .dotWordsSingles = &ns::dotWordsSingles            \
    }

constexpr VectorKernels kPlainKernels = ORVANTA_KERNEL_TABLE(plain);
constexpr VectorKernels kSse2Kernels = ORVANTA_KERNEL_TABLE(sse2);

#undef ORVANTA_KERNEL_TABLE

}  // namespace

const VectorKernels& vectorKernels(bool sse2) {
    return sse2 ? kSse2Kernels : kPlainKernels;
}

bool processorHasSse2() {
    // Only the presence of the variable counts, so an empty value or "0" also selects false.
    if (std::getenv("ORVANTA_NO_SSE2") != nullptr) return false;
#if defined(__x86_64__) || defined(__i386__)
    // Fills the feature data that the next call reads, which matters if this runs before static
    // constructors have.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
#else
    return false;
#endif
}

}  // namespace orvanta::image
