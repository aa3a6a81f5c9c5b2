#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvanta::sources {

inline constexpr std::size_t kSerHeaderSize = 178;

/// The fixed header at the start of a SER file; integers little-endian.
struct TSerHeader {
    std::array<char, 14> FileID{};
    std::int32_t LuID = 0;
    std::int32_t ColorID = 0;
    std::int32_t LittleEndian = 0;
    std::int32_t ImageWidth = 0;
    std::int32_t ImageHeight = 0;
    std::int32_t PixelDepth = 0;
    std::int32_t FrameCount = 0;
    std::array<char, 40> Observer{};
    std::array<char, 40> Instrument{};
    std::array<char, 40> Telescope{};
    std::int64_t DateTime = 0;
    std::int64_t DateTime_UTC = 0;
};

/// A camera value that the header's text fields did not carry. Consumers treat any value
/// not above kSerValueAbsentBelow as absent.
inline constexpr double kSerValueAbsent = -10000000.0;
inline constexpr double kSerValueAbsentBelow = -1000000.0;

/// Camera data that capture programs write into the header's text fields.
struct TSerHeaderExtension {
    std::string CameraVendor;
    std::string CameraType;
    double CameraTemperature = kSerValueAbsent;  // °C
    double fps = kSerValueAbsent;
    double gamma = kSerValueAbsent;
    double gain = kSerValueAbsent;
    double exp = kSerValueAbsent;  // ms
    double black = kSerValueAbsent;
    double sharp = kSerValueAbsent;
};

/// The header from its 178 bytes.
[[nodiscard]] TSerHeader decodeSerHeader(std::span<const std::byte, kSerHeaderSize> bytes);

/// The bytes of one frame as the header describes it; INT64_MAX for a size that fits in no
/// file (a hostile header).
[[nodiscard]] std::int64_t serFrameBytes(const TSerHeader& header) noexcept;

/// The value of `key` in `text`: in vendor mode the text up to the last of the camera-value
/// keys, in number mode the run of digits and "." after "key=". Empty when absent.
[[nodiscard]] std::string extractSerValue(std::string_view key, std::string_view text,
                                          bool vendorMode);

/// Camera vendor, type and values from the Instrument, Observer and Telescope fields.
[[nodiscard]] TSerHeaderExtension parseSerHeaderExtension(const TSerHeader& header);

}  // namespace orvanta::sources
