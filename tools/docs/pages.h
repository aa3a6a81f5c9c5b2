#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace orvanta::docs {

/// The manual pages, in roff. Options and subcommands come from the programs' own command
/// lines (what "--help" prints), the settings from the settings table, the exit codes from
/// their table; the rest is said here.
[[nodiscard]] std::string cliManual(const CLI::App& app);
[[nodiscard]] std::string desktopManual();
[[nodiscard]] std::string synthManual(const CLI::App& app);

}  // namespace orvanta::docs
