#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvanta::testing {

/// A wait that is still unmet after this is taken for a hang, never for a slow machine: it
/// only keeps a broken build from blocking the run. Tests wait for events, not for time.
inline constexpr std::chrono::seconds kHangGuard{600};
/// The guard of the desktop program's waits (QTest::qWaitFor), milliseconds: long enough
/// for the sanitizer build on a loaded machine to deliver the event waited for.
inline constexpr int kGuiGuardMs = 120000;

/// Waits until `condition` holds. With `progress` (a measure that moves while the awaited
/// work goes on: reports printed, bytes logged), a wait fails early only when the measure
/// stood still for `stall`; a busy machine that is slow but working does not fail it.
template <typename Measure = int>
bool waitFor(const std::function<bool()>& condition, const std::function<Measure()>& progress = {},
             std::chrono::seconds stall = std::chrono::seconds(180)) {
    using Clock = std::chrono::steady_clock;
    const auto guard = Clock::now() + kHangGuard;
    auto moved = Clock::now();
    Measure last = progress ? progress() : Measure{};
    while (!condition()) {
        const auto now = Clock::now();
        if (now > guard) return false;
        if (progress) {
            if (const Measure current = progress(); current != last) {
                last = current;
                moved = now;
            } else if (now - moved > stall) {
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace orvanta::testing
