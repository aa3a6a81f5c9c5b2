#pragma once

#include <mutex>

namespace orvanta {

/// The program-wide lock: it serialises log lines, the memory query, frame reads from the
/// frame-source manager, taking items from the stages' work queues and sums over all
/// frames. Re-entrant, because a holder may log.
std::recursive_mutex& programLock();

}  // namespace orvanta
