#pragma once

#include <CLI/CLI.hpp>

#include <memory>

#include "cli/options.h"

namespace orvanta::cli {

/// The subcommands of the command line, as declared.
struct Subcommands {
    CLI::App* info = nullptr;
    CLI::App* convertY800 = nullptr;
    CLI::App* analyse = nullptr;
    CLI::App* stars = nullptr;
    CLI::App* align = nullptr;
    CLI::App* master = nullptr;
    CLI::App* watch = nullptr;
};

/// The program's command line as CLI11 knows it, bound to an `Options`.
struct CommandLineApp {
    std::unique_ptr<CLI::App> app;
    Subcommands sub;
};

/// Declares every option and subcommand with its help, bound to `options`: "--help" prints
/// it, and the manual page and the shell completions are made from it, so they cannot
/// drift apart.
[[nodiscard]] CommandLineApp makeCommandLineApp(Options& options);

}  // namespace orvanta::cli
