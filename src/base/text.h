#pragma once

#include <string>
#include <string_view>

namespace orvanta {

/// `text` without the characters of `chars` at either end.
[[nodiscard]] std::string_view trimChars(std::string_view text, std::string_view chars);

/// `text` without blanks (space, tab, CR, LF, VT, FF) at either end.
[[nodiscard]] std::string_view trimBlanks(std::string_view text);

/// ASCII-only case-insensitive equality, as the settings file and the command line compare.
[[nodiscard]] bool equalsIgnoringCase(std::string_view a, std::string_view b);

/// ASCII letters in lower (upper) case; other bytes as they are, whatever the locale.
[[nodiscard]] std::string lowerCase(std::string_view text);
[[nodiscard]] std::string upperCase(std::string_view text);

}  // namespace orvanta
