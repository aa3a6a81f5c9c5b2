#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/program_lock.h"

namespace orvanta::session {

struct TWorkFrame {
    std::int32_t frameNr = 0;
};
struct TWorkAP {
    std::int32_t AP = 0;
};
struct TWorkMAPStack {
    std::int32_t frameNr = 0;
    std::int32_t ap = 0;
    /// The pair's place among the pairs of its point, in queue order.
    std::int32_t turn = 0;
};

/// A queue of work items shared by the jobs of one parallel stage: `count` items, handed
/// out from `position` on under the program-wide lock.
template <typename Item>
struct TThreadWorkQueue {
    std::int32_t count = 0;
    std::int32_t position = 0;
    std::vector<Item> items;

    void fill(std::vector<Item> newItems) {
        items = std::move(newItems);
        count = static_cast<std::int32_t>(items.size());
        position = 0;
    }
    /// The next item to do, or nothing when no work is left.
    [[nodiscard]] std::optional<Item> take() {
        std::lock_guard guard(programLock());
        if (position >= count) return std::nullopt;
        return items[static_cast<std::size_t>(position++)];
    }
};

using TThreadWorkQueuePerFrame = TThreadWorkQueue<TWorkFrame>;
using TThreadWorkQueuePerRow = TThreadWorkQueue<std::int32_t>;
using TThreadWorkQueuePerAP = TThreadWorkQueue<TWorkAP>;

/// (frame, point) pairs of the stacking stage, with per frame the number of pairs that
/// need it and the number done, so a frame's images can be released when it is done.
struct TThreadWorkQueuePerFrameAp : TThreadWorkQueue<TWorkMAPStack> {
    std::vector<std::int32_t> APsFinished;
    std::vector<std::int32_t> APsTotal;
    /// Per point, the number of its pairs added to its stack (or passed over) so far, under
    /// the point's lock: frames go into a point's stack in queue order.
    std::vector<std::int32_t> turnsDone;
    /// 1 once the frame's unblurred image was read for this pass (frames blurred for the
    /// analysis are read again once).
    std::vector<std::uint8_t> frameAvailable;
};

}  // namespace orvanta::session
