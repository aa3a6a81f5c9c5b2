#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvanta {

/// Memory figures in bytes. "used" is the working set of this process; "available" is the
/// smaller of the memory the system can still give and the address-space room left.
struct MemoryFigures {
    std::uint64_t used = 0;
    std::uint64_t available = 0;
};

/// Reads the figures under the program-wide lock. When a figure cannot be read it is what
/// the system reports (0 for an unreadable one); no error is raised.
[[nodiscard]] MemoryFigures memoryUsage();

/// The highest amount of address space available to the program's data: the address-space
/// limit of the process, or the 47-bit user space of x86-64 Linux without one.
[[nodiscard]] std::uint64_t highestDataAddress();

// Parsers of the kernel's text files, exposed for tests.
/// "MemAvailable:" of /proc/meminfo, in bytes.
[[nodiscard]] std::optional<std::uint64_t> parseMemAvailable(std::string_view meminfo);
/// The resident pages of /proc/self/statm times the page size, in bytes.
[[nodiscard]] std::optional<std::uint64_t> parseStatmResident(std::string_view statm,
                                                              std::uint64_t pageSize);
/// The room left under a cgroup limit ("max" means none), in bytes.
[[nodiscard]] std::optional<std::uint64_t> cgroupRoom(std::string_view memoryMax,
                                                      std::string_view memoryCurrent);

}  // namespace orvanta
