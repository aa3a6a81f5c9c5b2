/*
 * Converts numbers with `from_chars` and `to_chars`, which ignore the process's locale. Both
 * parsers trim blanks, strip what `from_chars` would refuse, and then require it to consume all
 * the remaining text, so "12px" gives nothing instead of 12.
 */
#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

#include "base/text.h"

namespace orvanta {

std::optional<std::int32_t> parseInteger(std::string_view text) {
    text = trimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // 64 bits, because -2147483648 has a magnitude of 2147483648, which does not fit 32 bits until
    // it is negated.
    std::int64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // `from_chars` accepts a minus of its own; the last test rejects one left after a sign or
    // prefix, as in "--5" or "$-5".
    if (ec != std::errc() || end != text.data() + text.size() || magnitude < 0) {
        return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<double> parseReal(std::string_view text) {
    text = trimBlanks(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::string normalised(text);
    for (char& c : normalised) {
        if (c == ',') c = '.';
    }
    double value = 0.0;
    const char* first = normalised.data();
    const char* last = first + normalised.size();
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // `from_chars` also reads "inf" and "nan", hence the finiteness test.
    if (ec != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string formatReal(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

}  // namespace orvanta
