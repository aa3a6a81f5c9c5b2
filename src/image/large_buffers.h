#pragma once

#include <cstddef>

namespace orvanta::image {

/// Memory for large pixel buffers: carved out of big mappings backed by huge pages where
/// the kernel offers them, and reused when freed. Touching fresh memory 4 KiB page by page
/// is what a frame-sized buffer costs most (on virtual machines by far the most); a frame
/// table of cut-outs fills whole huge pages instead. A mapping goes back to the system as
/// soon as nothing in it is in use (one empty mapping is kept for the next buffer).
///
/// Thread-safe. The memory is zeroed when first handed out; a reused block keeps its old
/// contents, so callers that need zeros clear it.
namespace large_buffers {

/// Buffers from this many bytes on come from here.
inline constexpr std::size_t kMinimumBytes = 128 * 1024;

/// A block of at least `bytes` bytes, aligned to 64 bytes; nullptr when the system refuses
/// (the caller then uses the heap).
[[nodiscard]] void* acquire(std::size_t bytes) noexcept;
/// Gives back a block `acquire` returned for the same `bytes`.
void release(void* block, std::size_t bytes) noexcept;

/// Bytes mapped for large buffers, in use or free.
[[nodiscard]] std::size_t mappedBytes() noexcept;

}  // namespace large_buffers
}  // namespace orvanta::image
