#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

inline void putLittleEndian32(std::string& out, std::size_t offset, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

/// A SER file: the 178-byte header followed by `payload`.
inline std::string serFile(const SerHeaderFields& h, const std::string& payload) {
    std::string out(178, '\0');
    std::memcpy(out.data(), "ORVANTA-TEST--", 14);
    putLittleEndian32(out, 18, h.colorId);
    putLittleEndian32(out, 22, h.littleEndian);
    putLittleEndian32(out, 26, h.width);
    putLittleEndian32(out, 30, h.height);
    putLittleEndian32(out, 34, h.pixelDepth);
    putLittleEndian32(out, 38, h.frameCount);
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
    for (int v : samples) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    }
    return out;
}

}  // namespace orvanta::testing
