#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"

namespace orvanta::testing {

/// The fields of a SER header that tests set; the rest stays zero.
struct SerHeaderFields {
    std::int32_t colorId = 0;
    std::int32_t littleEndian = 0;
    std::int32_t width = 4;
    std::int32_t height = 2;
    std::int32_t pixelDepth = 8;
    std::int32_t frameCount = 1;
    std::string observer{};
    std::string instrument{};
    std::string telescope{};
};

/// A SER file: the 178-byte header followed by `payload`.
inline std::string serFile(const SerHeaderFields& h, const std::string& payload) {
    std::string out(178, '\0');
    std::memcpy(out.data(), "ORVANTA-TEST--", 14);
    storeLE32(out.data() + 18, static_cast<std::uint32_t>(h.colorId));
    storeLE32(out.data() + 22, static_cast<std::uint32_t>(h.littleEndian));
    storeLE32(out.data() + 26, static_cast<std::uint32_t>(h.width));
    storeLE32(out.data() + 30, static_cast<std::uint32_t>(h.height));
    storeLE32(out.data() + 34, static_cast<std::uint32_t>(h.pixelDepth));
    storeLE32(out.data() + 38, static_cast<std::uint32_t>(h.frameCount));
    std::memcpy(out.data() + 42, h.observer.data(), std::min<std::size_t>(h.observer.size(), 40));
    std::memcpy(out.data() + 82, h.instrument.data(),
                std::min<std::size_t>(h.instrument.size(), 40));
    std::memcpy(out.data() + 122, h.telescope.data(),
                std::min<std::size_t>(h.telescope.size(), 40));
    return out + payload;
}

/// 8-bit samples as a payload.
inline std::string bytesOf(const std::vector<int>& samples) {
    std::string out;
    for (int v : samples) out += static_cast<char>(v & 0xFF);
    return out;
}

/// 16-bit samples as a payload, low byte first.
inline std::string wordsOf(const std::vector<int>& samples) {
    std::string out;
    for (int v : samples) appendLE16(out, static_cast<std::uint16_t>(v));
    return out;
}

}  // namespace orvanta::testing
