#include "cli/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace orvanta::cli {
namespace {

// The length of the UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

bool isUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8Length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Every byte that is not part of UTF-8, and every "%", as "%HH": the bytes of a name can be
// had back from it.
std::string escapedBytes(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8Length(text, at);
        if (length == 0 || text[at] == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(text[at]));
            out += hex;
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

// A string, or a list of them, with a text that is not UTF-8: a path as the file system has
// it. Its escaped form goes beside it, under the key with "Bytes" added.
std::optional<Json> bytesOf(const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (isUtf8(text)) return std::nullopt;
        return Json(escapedBytes(text));
    }
    if (!value.is_array() || std::none_of(value.begin(), value.end(), [](const Json& item) {
            return item.is_string() && !isUtf8(item.get_ref<const std::string&>());
        })) {
        return std::nullopt;
    }
    Json list = Json::array();
    for (const Json& item : value) {
        list.push_back(item.is_string() ? Json(escapedBytes(item.get_ref<const std::string&>()))
                                        : item);
    }
    return list;
}

void write(const Json& value, std::string& out) {
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        out += object ? '{' : '[';
        for (auto item = value.begin(); item != value.end(); ++item) {
            if (item != value.begin()) out += ", ";
            if (object) out += Json(item.key()).dump() + ": ";
            write(item.value(), out);
            if (!object) continue;
            if (const auto bytes = bytesOf(item.value())) {
                out += ", " + Json(item.key() + "Bytes").dump() + ": ";
                write(*bytes, out);
            }
        }
        out += object ? '}' : ']';
        return;
    }
    // A path that is not UTF-8 shows U+FFFD here; the "Bytes" field beside it keeps it.
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Json printedNumber(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    const std::string_view digits(text);
    if (digits.find_first_not_of("-0123456789") == std::string_view::npos) {
        return std::strtoll(text, nullptr, 10);
    }
    return std::strtod(text, nullptr);
}

std::string jsonText(const Json& value) {
    std::string out;
    write(value, out);
    return out;
}

}  // namespace orvanta::cli
