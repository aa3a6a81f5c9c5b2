#include "threadpool/ticks.h"

#include <chrono>

namespace orvanta::threadpool {
namespace {

std::chrono::steady_clock::time_point programStart() noexcept {
    static const auto start = std::chrono::steady_clock::now();
    return start;
}

// Fixes the start during static initialisation, not at the first job.
[[maybe_unused]] const auto kStartFixed = programStart();

}  // namespace

std::int32_t currentTick() noexcept {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - programStart());
    // Truncation to 32 bits is the wrap-around of the millisecond tick.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(elapsed.count()));
}

}  // namespace orvanta::threadpool
