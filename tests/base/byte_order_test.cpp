#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvanta {
namespace {

// Bytes with the top bit set catch a sign extension of char on the way in.
constexpr std::array<std::uint8_t, 8> kBytes{0x01, 0x82, 0x03, 0xF4, 0x05, 0x86, 0x07, 0xF8};

TEST(ByteOrder, LoadsInFileOrder) {
    EXPECT_EQ(loadLE16(kBytes.data()), 0x8201u);
    EXPECT_EQ(loadLE32(kBytes.data()), 0xF4038201u);
    EXPECT_EQ(loadLE64(kBytes.data()), 0xF8078605F4038201u);
    EXPECT_EQ(loadBE16(kBytes.data()), 0x0182u);
    EXPECT_EQ(loadBE32(kBytes.data()), 0x018203F4u);

    // The same through every byte type a reader holds.
    std::array<char, 8> chars{};
    std::array<std::byte, 8> bytes{};
    for (std::size_t i = 0; i < kBytes.size(); ++i) {
        chars[i] = static_cast<char>(kBytes[i]);
        bytes[i] = std::byte{kBytes[i]};
    }
    EXPECT_EQ(loadLE32(chars.data()), 0xF4038201u);
    EXPECT_EQ(loadLE64(bytes.data()), 0xF8078605F4038201u);
    EXPECT_EQ(loadBE32(bytes.data()), 0x018203F4u);
    // Signed fields are the unsigned value cast to their width.
    EXPECT_EQ(static_cast<std::int32_t>(loadLE32(chars.data())), -201096703);
}

TEST(ByteOrder, StoresAndAppendsRoundTrip) {
    std::array<char, 8> out{};
    storeLE64(out.data(), 0xF8078605F4038201u);
    EXPECT_EQ(loadLE64(out.data()), 0xF8078605F4038201u);
    EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 0x01);
    storeLE32(out.data() + 4, 0x11223344u);
    EXPECT_EQ(loadLE32(out.data()), 0xF4038201u);  // the bytes before stay as they were
    EXPECT_EQ(static_cast<std::uint8_t>(out[4]), 0x44);
    storeLE16(out.data(), 0xBEEF);
    EXPECT_EQ(loadLE16(out.data()), 0xBEEFu);
    storeBE32(out.data(), 0x3F800000u);  // 1.0f, as a FITS file stores it
    EXPECT_EQ(static_cast<std::uint8_t>(out[0]), 0x3F);
    EXPECT_EQ(loadBE32(out.data()), 0x3F800000u);

    std::string text;
    appendLE16(text, 0x0201);
    appendLE32(text, 0x06050403u);
    appendLE64(text, 0x0E0D0C0B0A090807u);
    std::vector<std::uint8_t> bytes;
    appendLE16(bytes, 0x0201);
    appendLE32(bytes, 0x06050403u);
    appendLE64(bytes, 0x0E0D0C0B0A090807u);
    ASSERT_EQ(text.size(), 14u);
    ASSERT_EQ(bytes.size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<std::size_t>(text[i]), i + 1);
        EXPECT_EQ(bytes[i], i + 1);
    }
}

}  // namespace
}  // namespace orvanta
