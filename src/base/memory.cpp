/*
 * Turns the kernel's text files under /proc and /sys into byte counts and merges them into one
 * pair of figures. The parsers take text, not paths, and return nothing when a number is missing
 * or unreadable, which leaves the choice of a fallback to `memoryUsage`. There the available
 * figure starts from what the system reports and can only shrink, first to the cgroup's room and
 * then to the address space left.
 */
#include "base/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "base/program_lock.h"

namespace orvanta {
namespace {

constexpr std::uint64_t kUserSpaceBytes = std::uint64_t{1} << 47;

// A file that cannot be opened gives empty text, which the parsers turn into "nothing". It is read
// to its end, because files under /proc report a size of 0.
std::string readSmallFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text;
}

// Parsing stops at the first character that is not a digit, so "  2048 kB" gives 2048, while
// "max", a minus sign or an overflowing number gives nothing.
std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    text.remove_prefix(first);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> parseMemAvailable(std::string_view meminfo) {
    constexpr std::string_view key = "MemAvailable:";
    const auto at = meminfo.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const auto kib = parseUnsigned(meminfo.substr(at + key.size()));
    if (!kib) return std::nullopt;
    // The kernel counts in units of 1024 bytes: 2048 becomes 2097152.
    return *kib * 1024;
}

std::optional<std::uint64_t> parseStatmResident(std::string_view statm, std::uint64_t pageSize) {
    // Fields: size resident shared text lib data dt, in pages.
    const auto space = statm.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto pages = parseUnsigned(statm.substr(space + 1));
    if (!pages) return std::nullopt;
    return *pages * pageSize;
}

std::optional<std::uint64_t> cgroupRoom(std::string_view memoryMax,
                                        std::string_view memoryCurrent) {
    const auto limit = parseUnsigned(memoryMax);
    const auto current = parseUnsigned(memoryCurrent);
    if (!limit || !current) return std::nullopt;  // "max" or unreadable: no limit
    // Usage can stand above the limit; without the comparison the unsigned difference would wrap
    // to a huge figure.
    return *limit > *current ? *limit - *current : 0;
}

std::uint64_t highestDataAddress() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return std::min<std::uint64_t>(limit.rlim_cur, kUserSpaceBytes);
    }
    return kUserSpaceBytes;
}

MemoryFigures memoryUsage() {
    std::lock_guard guard(programLock());
    MemoryFigures figures;
    const long pageSize = sysconf(_SC_PAGESIZE);
    figures.used = parseStatmResident(readSmallFile("/proc/self/statm"),
                                      pageSize > 0 ? static_cast<std::uint64_t>(pageSize) : 4096)
                       .value_or(0);
    // An unreadable system figure starts at the top of user space, so the minimums below decide
    // alone.
    std::uint64_t available =
        parseMemAvailable(readSmallFile("/proc/meminfo")).value_or(kUserSpaceBytes);
    // A container's memory limit is what really bounds us there.
    if (const auto room = cgroupRoom(readSmallFile("/sys/fs/cgroup/memory.max"),
                                     readSmallFile("/sys/fs/cgroup/memory.current"))) {
        available = std::min(available, *room);
    }
    const std::uint64_t addressRoom = highestDataAddress();
    // Needs `figures.used` from above, and stops at 0 for the same reason as `cgroupRoom`.
    available = std::min(available, addressRoom > figures.used ? addressRoom - figures.used : 0);
    figures.available = available;
    return figures;
}

}  // namespace orvanta
