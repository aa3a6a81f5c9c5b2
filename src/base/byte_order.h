#pragma once

// Integers stored byte by byte in a file's order, whatever the host's: little-endian for SER
// and RIFF (AVI, WAV), big-endian for FITS. Every reader and writer of those formats uses
// these, so the byte order of a format is decided in one place.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace orvanta {

/// The byte types a file's bytes come in: std::byte, char, signed or unsigned char.
template <typename T>
concept FileByte = sizeof(T) == 1 && (std::is_same_v<T, std::byte> || std::is_integral_v<T>);

namespace byte_order_detail {

template <FileByte Byte>
constexpr std::uint64_t octet(Byte b) noexcept {
    if constexpr (std::is_same_v<Byte, std::byte>) {
        return std::to_integer<std::uint8_t>(b);
    } else {
        return static_cast<std::uint8_t>(b);
    }
}

template <FileByte Byte>
constexpr Byte toByte(std::uint64_t value) noexcept {
    return static_cast<Byte>(static_cast<std::uint8_t>(value & 0xFF));
}

template <std::size_t N, FileByte Byte>
constexpr std::uint64_t loadLittle(const Byte* p) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < N; ++i) value |= octet(p[i]) << (8 * i);
    return value;
}

template <std::size_t N, FileByte Byte>
constexpr std::uint64_t loadBig(const Byte* p) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < N; ++i) value = (value << 8) | octet(p[i]);
    return value;
}

template <std::size_t N, FileByte Byte>
constexpr void storeLittle(Byte* p, std::uint64_t value) noexcept {
    for (std::size_t i = 0; i < N; ++i) p[i] = toByte<Byte>(value >> (8 * i));
}

template <std::size_t N, FileByte Byte>
constexpr void storeBig(Byte* p, std::uint64_t value) noexcept {
    for (std::size_t i = 0; i < N; ++i) p[i] = toByte<Byte>(value >> (8 * (N - 1 - i)));
}

template <std::size_t N, typename Container>
void appendLittle(Container& out, std::uint64_t value) {
    using Byte = typename Container::value_type;
    for (std::size_t i = 0; i < N; ++i) out.push_back(toByte<Byte>(value >> (8 * i)));
}

}  // namespace byte_order_detail

/// The unsigned integer stored low byte first at `p`. A signed field is read by casting
/// the result to the signed type of its width.
template <FileByte Byte>
[[nodiscard]] constexpr std::uint16_t loadLE16(const Byte* p) noexcept {
    return static_cast<std::uint16_t>(byte_order_detail::loadLittle<2>(p));
}
template <FileByte Byte>
[[nodiscard]] constexpr std::uint32_t loadLE32(const Byte* p) noexcept {
    return static_cast<std::uint32_t>(byte_order_detail::loadLittle<4>(p));
}
template <FileByte Byte>
[[nodiscard]] constexpr std::uint64_t loadLE64(const Byte* p) noexcept {
    return byte_order_detail::loadLittle<8>(p);
}

/// The unsigned integer stored high byte first at `p`.
template <FileByte Byte>
[[nodiscard]] constexpr std::uint16_t loadBE16(const Byte* p) noexcept {
    return static_cast<std::uint16_t>(byte_order_detail::loadBig<2>(p));
}
template <FileByte Byte>
[[nodiscard]] constexpr std::uint32_t loadBE32(const Byte* p) noexcept {
    return static_cast<std::uint32_t>(byte_order_detail::loadBig<4>(p));
}

/// Stores `value` low byte first at `p`.
template <FileByte Byte>
constexpr void storeLE16(Byte* p, std::uint16_t value) noexcept {
    byte_order_detail::storeLittle<2>(p, value);
}
template <FileByte Byte>
constexpr void storeLE32(Byte* p, std::uint32_t value) noexcept {
    byte_order_detail::storeLittle<4>(p, value);
}
template <FileByte Byte>
constexpr void storeLE64(Byte* p, std::uint64_t value) noexcept {
    byte_order_detail::storeLittle<8>(p, value);
}

/// Stores `value` high byte first at `p`.
template <FileByte Byte>
constexpr void storeBE32(Byte* p, std::uint32_t value) noexcept {
    byte_order_detail::storeBig<4>(p, value);
}

/// Appends `value` low byte first to a container of bytes (std::string, std::vector of
/// bytes).
template <typename Container>
void appendLE16(Container& out, std::uint16_t value) {
    byte_order_detail::appendLittle<2>(out, value);
}
template <typename Container>
void appendLE32(Container& out, std::uint32_t value) {
    byte_order_detail::appendLittle<4>(out, value);
}
template <typename Container>
void appendLE64(Container& out, std::uint64_t value) {
    byte_order_detail::appendLittle<8>(out, value);
}

}  // namespace orvanta
