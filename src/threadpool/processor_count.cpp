/*
 * Chooses the default worker count in a function that depends only on its arguments; a wrapper
 * feeds it the environment and hardware values and caches the result.
 */
#include "threadpool/processor_count.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace orvanta::threadpool {

int processorCountFrom(const char* numberOfProcessorsEnv, unsigned hardwareConcurrency) noexcept {
    if (numberOfProcessorsEnv != nullptr) {
        const char* end = numberOfProcessorsEnv + std::strlen(numberOfProcessorsEnv);
        int value = 0;
        const auto [next, error] = std::from_chars(numberOfProcessorsEnv, end, value, 10);
        // The whole text must parse: "8" gives 8, while "8x", " 8", "+8", "0" or an overflowing
        // number falls through to the hardware count.
        if (error == std::errc{} && next == end && value > 0) return value;
    }
    // Linux sets no such variable: the hardware count is the normal case, not a fallback to 1.
    if (hardwareConcurrency == 0) return 1;
    return hardwareConcurrency > static_cast<unsigned>(INT_MAX)
               ? INT_MAX
               : static_cast<int>(hardwareConcurrency);
}

int processorCount() {
    // Initialised once even under concurrent first calls; later changes to the variable have no
    // effect.
    static const int count = processorCountFrom(std::getenv("NUMBER_OF_PROCESSORS"),
                                                std::thread::hardware_concurrency());
    return count;
}

}  // namespace orvanta::threadpool
