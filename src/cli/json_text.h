#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace orvanta::cli {

/// The reports keep their keys in the order they were written.
using Json = nlohmann::ordered_json;

/// `value` as printf shows it with `format` ("%.6g", "%.3f"), stored as the number that
/// text reads as (a whole number as an integer), so that the report keeps its precision.
[[nodiscard]] Json printedNumber(double value, const char* format);

/// `value` on one line, with a blank after every ',' and ':' that separates items. A text
/// that is not UTF-8 (a path as the file system has it) shows U+FFFD for the bytes that are
/// not, and is given again under its key with "Bytes" added, every such byte and every "%"
/// written as "%HH" ("recordingBytes", "outputsBytes").
[[nodiscard]] std::string jsonText(const Json& value);

}  // namespace orvanta::cli
