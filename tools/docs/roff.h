#pragma once

#include <string>
#include <string_view>

namespace orvanta::docs {

/// Plain text as roff: backslashes escaped, a dash that starts a word ("--json", "-q") as
/// the minus sign a reader can copy into a shell, a line starting with a dot or a quote
/// guarded.
[[nodiscard]] std::string roffText(std::string_view text);

/// The start of a page: ".TH" with the program's name, section 1, date and version.
[[nodiscard]] std::string roffHeader(std::string_view program, std::string_view date,
                                     std::string_view version);

/// A section heading (".SH") and a sub-heading (".SS").
[[nodiscard]] std::string roffSection(std::string_view title);
[[nodiscard]] std::string roffSubsection(std::string_view title);

/// A paragraph of running text.
[[nodiscard]] std::string roffParagraph(std::string_view text);

/// A tagged entry (".TP"): `tag` is roff already (bold names, italic arguments), `text` plain.
[[nodiscard]] std::string roffEntry(std::string_view tag, std::string_view text);

/// A bold option name followed by its italic argument (empty for none), as roff.
[[nodiscard]] std::string roffOptionTag(std::string_view names, std::string_view argument);

/// Lines shown as they are (".nf" ... ".fi"), for examples.
[[nodiscard]] std::string roffExample(std::string_view lines);

}  // namespace orvanta::docs
