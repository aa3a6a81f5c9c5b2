#include "image/large_buffers.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace orvanta::image::large_buffers {
namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kRegionBytes = 64 * 1024 * 1024;
// Blocks are whole multiples of this, so a freed block fits the next buffer of its size.
constexpr std::size_t kGranule = 64 * 1024;

std::size_t roundUp(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

// One mapping: bump allocation from its start, freed blocks kept by size.
struct Region {
    std::uintptr_t base = 0;
    std::size_t size = 0;
    std::size_t used = 0;
    std::size_t live = 0;  // blocks handed out and not given back
    std::map<std::size_t, std::vector<std::uintptr_t>> free;
};

class Pool {
public:
    void* acquire(std::size_t bytes) {
        const std::size_t size = roundUp(bytes, kGranule);
        std::lock_guard guard(mutex_);
        for (auto& [base, region] : regions_) {
            auto it = region.free.find(size);
            if (it != region.free.end() && !it->second.empty()) {
                const std::uintptr_t block = it->second.back();
                it->second.pop_back();
                ++region.live;
                return reinterpret_cast<void*>(block);
            }
        }
        for (auto& [base, region] : regions_) {
            if (region.size - region.used >= size) return bump(region, size);
        }
        Region* region = map(std::max(kRegionBytes, roundUp(size, kHugePage)));
        return region == nullptr ? nullptr : bump(*region, size);
    }

    void release(void* block, std::size_t bytes) {
        const std::size_t size = roundUp(bytes, kGranule);
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        std::lock_guard guard(mutex_);
        auto it = regions_.upper_bound(address);
        if (it == regions_.begin()) return;
        --it;
        Region& region = it->second;
        region.free[size].push_back(address);
        if (--region.live > 0) return;
        // An empty mapping goes back to the system, except one kept for the next buffer,
        // so that a buffer freed and made again per frame does not map afresh every time.
        if (spare_ != 0 && spare_ != region.base) {
            auto old = regions_.find(spare_);
            if (old != regions_.end()) unmap(old);
        }
        spare_ = region.base;
        region.used = 0;
        region.free.clear();
    }

    std::size_t mapped() {
        std::lock_guard guard(mutex_);
        std::size_t total = 0;
        for (const auto& [base, region] : regions_) total += region.size;
        return total;
    }

private:
    void* bump(Region& region, std::size_t size) {
        const std::uintptr_t block = region.base + region.used;
        region.used += size;
        ++region.live;
        if (region.base == spare_) spare_ = 0;
        return reinterpret_cast<void*>(block);
    }

    Region* map(std::size_t size) {
        // Over-allocate by one huge page so the region can start on a huge-page boundary.
        void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (raw == MAP_FAILED) return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t base = roundUp(start, kHugePage);
        if (base > start) munmap(raw, base - start);
        const std::uintptr_t end = start + size + kHugePage;
        if (end > base + size) munmap(reinterpret_cast<void*>(base + size), end - (base + size));
#ifdef MADV_HUGEPAGE
        // Advice only: without huge pages the region works as ordinary memory.
        (void)madvise(reinterpret_cast<void*>(base), size, MADV_HUGEPAGE);
#endif
        Region& region = regions_[base];
        region.base = base;
        region.size = size;
        return &region;
    }

    void unmap(std::map<std::uintptr_t, Region>::iterator it) {
        munmap(reinterpret_cast<void*>(it->second.base), it->second.size);
        regions_.erase(it);
    }

    std::mutex mutex_;
    std::map<std::uintptr_t, Region> regions_;  // by base address
    std::uintptr_t spare_ = 0;                  // the empty region kept, 0 for none
};

// Never destroyed: buffers of static objects may be freed after it would have been.
union Holder {
    Pool pool;
    Holder() : pool() {}
    ~Holder() {}
};

Pool& pool() {
    static Holder holder;
    return holder.pool;
}

}  // namespace

void* acquire(std::size_t bytes) noexcept {
    try {
        return pool().acquire(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void release(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    try {
        pool().release(block, bytes);
    } catch (const std::bad_alloc&) {
        // The block stays out of use; its region stays mapped.
    }
}

std::size_t mappedBytes() noexcept {
    return pool().mapped();
}

}  // namespace orvanta::image::large_buffers
