#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

/// A whole 32-bit integer in decimal (optional sign) or hexadecimal ("$1F", "0x1F"), with
/// blanks around it allowed. Nothing for other text or values out of range.
[[nodiscard]] std::optional<std::int32_t> parseInteger(std::string_view text);

/// A finite real number with "." or "," as its decimal separator (files written under
/// another locale read back). Nothing for other text.
[[nodiscard]] std::optional<double> parseReal(std::string_view text);

/// The shortest text that reads back as the same number, always with ".".
[[nodiscard]] std::string formatReal(double value);

}  // namespace orvanta
