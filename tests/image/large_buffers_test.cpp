#include "image/large_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "image/array2d.h"

namespace orvanta::image {
namespace {

TEST(LargeBuffers, BlocksAreDistinctReusedAndTheirMappingsGoBack) {
    const std::size_t before = large_buffers::mappedBytes();
    constexpr std::size_t kBytes = 320 * 1024;
    std::vector<void*> blocks;
    std::set<std::uintptr_t> addresses;
    // More than one mapping's worth, so several mappings are made.
    for (int i = 0; i < 400; ++i) {
        void* block = large_buffers::acquire(kBytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
        std::memset(block, i & 0xFF, kBytes);  // every byte of it is usable
        blocks.push_back(block);
        addresses.insert(reinterpret_cast<std::uintptr_t>(block));
    }
    EXPECT_EQ(addresses.size(), blocks.size());
    // An empty mapping kept from earlier arrays may serve the first blocks.
    EXPECT_GE(large_buffers::mappedBytes(), 400 * kBytes);
    // Overlapping blocks would have overwritten each other's fill.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[kBytes - 1], i & 0xFF);
    }

    // A freed block serves the next buffer of its size.
    large_buffers::release(blocks[7], kBytes);
    EXPECT_EQ(large_buffers::acquire(kBytes), blocks[7]);

    for (void* block : blocks) large_buffers::release(block, kBytes);
    // Only one empty mapping is kept.
    EXPECT_LE(large_buffers::mappedBytes(), before + 64u * 1024 * 1024);
}

TEST(LargeBuffers, ArraysFromReusedMemoryStartAtZero) {
    Array2D<std::uint16_t> a;
    a.allocate(400, 400);
    a.fill(0x1234);
    const std::uint16_t* first = a.data();
    a.release();
    Array2D<std::uint16_t> b;
    b.allocate(400, 400);
    if (b.data() != first) GTEST_SKIP() << "the buffer came from the heap";
    for (int y = 0; y < b.rows(); ++y) {
        for (int x = 0; x < b.rowLength(); ++x) ASSERT_EQ(b[y][x], 0) << x << "," << y;
    }
    // A moved array takes its buffer along and leaves an empty one.
    Array2D<std::uint16_t> c(std::move(b));
    EXPECT_EQ(c.data(), first);
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): the state after a move is the point
    EXPECT_EQ(b.data(), nullptr);
}

}  // namespace
}  // namespace orvanta::image
