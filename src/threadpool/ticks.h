#pragma once

#include <cstdint>

namespace orvanta::threadpool {

/// Milliseconds since the program started, from the monotonic clock. Wraps around after
/// about 24.8 days; differences of two ticks stay right across the wrap.
[[nodiscard]] std::int32_t currentTick() noexcept;

/// `later - earlier` in milliseconds, computed modulo 2^32 so a wrapped tick gives the
/// right span.
[[nodiscard]] constexpr std::int32_t tickSpan(std::int32_t earlier, std::int32_t later) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) -
                                     static_cast<std::uint32_t>(earlier));
}

}  // namespace orvanta::threadpool
