#include "cli/json_text.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvanta::cli {
namespace {

void write(const Json& value, std::string& out) {
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        out += object ? '{' : '[';
        for (auto item = value.begin(); item != value.end(); ++item) {
            if (item != value.begin()) out += ", ";
            if (object) out += Json(item.key()).dump() + ": ";
            write(item.value(), out);
        }
        out += object ? '}' : ']';
        return;
    }
    // Paths are bytes: one that is not UTF-8 must not end the report.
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
