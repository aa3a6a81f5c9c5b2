#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "session/session_settings.h"

namespace orvanta::session {

/// One field of `TSessionSettings`, by name, with the values it accepts. The command line
/// sets and prints fields through this table, and reading the settings file brings stored
/// values into the same ranges.
struct SettingsField {
    using Member = std::variant<bool TSessionSettings::*, std::int32_t TSessionSettings::*,
                                double TSessionSettings::*, std::string TSessionSettings::*>;

    std::string_view name;
    Member member;
    double min = 0.0;  // numeric fields only; min > max means no range
    double max = -1.0;
    std::span<const std::int32_t> allowed = {};  // integer fields with a fixed set of values
    bool upToProcessorCount = false;             // the range ends at the processor count
};

/// Every field, in the order of the settings record.
[[nodiscard]] std::span<const SettingsField> settingsFields();
/// The field of that name, compared without regard to case; nullptr when there is none.
[[nodiscard]] const SettingsField* findSettingsField(std::string_view name);

[[nodiscard]] std::string formatSettingsValue(const TSessionSettings& settings,
                                              const SettingsField& field);

/// Parses `text` into the field. Returns an error message (and leaves the settings as they
/// were) when the text is not a value of the field's type or outside its range.
[[nodiscard]] std::optional<std::string> setSettingsValue(TSessionSettings& settings,
                                                          const SettingsField& field,
                                                          std::string_view text,
                                                          std::int32_t processorCount);

/// Brings every numeric field into its range (clamping) and every enumerated field into
/// its set (its default otherwise), as the controls would on showing the value.
void clampSettingsToRanges(TSessionSettings& settings, std::int32_t processorCount);

/// Characters that cannot be part of the output prefix.
inline constexpr std::string_view kForbiddenPrefixCharacters = "#%&{}\\<>*?/$!'\"`:@+|=";

}  // namespace orvanta::session
