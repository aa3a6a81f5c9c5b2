#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "session/session_settings.h"

namespace orvanta::session {

/// One field of `TSessionSettings`, declared once with everything every path needs: the
/// settings file's section, the values it accepts, its control's caption and what it does.
/// The settings file, the command line (`--set`, `--print-settings` and the options that
/// stand for a field), clamping, the manual page and the desktop program's controls all read
/// this table; the default is the record's own initial value.
struct SettingsField {
    using Member = std::variant<bool TSessionSettings::*, std::int32_t TSessionSettings::*,
                                double TSessionSettings::*, std::string TSessionSettings::*>;

    std::string_view name;
    Member member;
    /// The settings file's section holding the field under its name; empty for a field that
    /// lives for the session only.
    std::string_view section = {};
    double min = 0.0;  // numeric fields only; min > max means no range
    double max = -1.0;
    /// Integer fields: the value moves in these steps (the default stands besides them).
    /// Real fields: the increment of the field's control, not a rule on the value.
    double step = 0.0;
    std::span<const std::int32_t> allowed = {};  // integer fields with a fixed set of values
    bool upToProcessorCount = false;             // the range ends at the processor count
    bool readOnly = false;                       // read from the settings file, never written
    std::string_view caption = {};               // the field's control, as the user sees it
    std::string_view hint = {};                  // what the field does
};

/// Every field, in the order of the settings record.
[[nodiscard]] std::span<const SettingsField> settingsFields();
/// The field of that name, compared without regard to case; nullptr when there is none.
[[nodiscard]] const SettingsField* findSettingsField(std::string_view name);

[[nodiscard]] std::string formatSettingsValue(const TSessionSettings& settings,
                                              const SettingsField& field);

/// Why `value` is not a value of the integer field (outside its range or set, off its step),
/// or nothing when it is.
[[nodiscard]] std::optional<std::string> refuseSettingsValue(const SettingsField& field,
                                                             std::int32_t value,
                                                             std::int32_t processorCount);

/// `value` moved down onto the integer field's step (the default stays), as a stepped control
/// takes a typed value and as the settings file's values are read.
[[nodiscard]] std::int32_t snapToStep(const SettingsField& field, std::int32_t value);

/// The values the field accepts, in words ("a whole number from 16 to 400 in steps of 8"),
/// for help texts and the manual page.
[[nodiscard]] std::string acceptedValuesText(const SettingsField& field);

/// Parses `text` into the field. Returns an error message (and leaves the settings as they
/// were) when the text is not a value of the field's type, outside its range or off its step.
[[nodiscard]] std::optional<std::string> setSettingsValue(TSessionSettings& settings,
                                                          const SettingsField& field,
                                                          std::string_view text,
                                                          std::int32_t processorCount);

/// Brings every numeric field into its range (clamping), onto its step (down) and every
/// enumerated field into its set (its default otherwise), as the controls would on showing
/// the value.
void clampSettingsToRanges(TSessionSettings& settings, std::int32_t processorCount);

/// Characters that cannot be part of the output prefix.
inline constexpr std::string_view kForbiddenPrefixCharacters = "#%&{}\\<>*?/$!'\"`:@+|=";

}  // namespace orvanta::session
