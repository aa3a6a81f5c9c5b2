#include "base/thread_scratch.h"

namespace orvanta {
namespace {

// A plain pointer: nothing to register when a thread first touches it.
thread_local ThreadScratch* scopedScratch = nullptr;

}  // namespace

ThreadScratchScope::ThreadScratchScope() {
    scopedScratch = &scratch_;
}

ThreadScratchScope::~ThreadScratchScope() {
    scopedScratch = nullptr;
}

ThreadScratch& threadScratch() {
    if (scopedScratch != nullptr) return *scopedScratch;
    thread_local ThreadScratch own;
    return own;
}

}  // namespace orvanta
