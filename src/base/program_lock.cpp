/*
 * Creates one recursive mutex on the first call and returns it to every caller.
 */
#include "base/program_lock.h"

namespace orvanta {

std::recursive_mutex& programLock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace orvanta
