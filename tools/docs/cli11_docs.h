#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace orvanta::docs {

/// An option's argument as "--help" shows it, split: the label ("INT", "FILE") and what is
/// checked of it ("INT in [16 - 400]", "{view,send1}"), each empty where there is none.
struct ArgumentText {
    std::string label;
    std::string constraint;
};
[[nodiscard]] ArgumentText argumentText(const CLI::Option& option);

/// The options `app` shows in "--help" (hidden ones left out), each as a ".TP" entry with
/// its names, argument, description, checks and default.
[[nodiscard]] std::string roffOptions(const CLI::App& app);

/// The positional arguments of `app`, as "RECORDING..." for a synopsis.
[[nodiscard]] std::string positionalUsage(const CLI::App& app);

/// What the completions offer beyond the command line itself.
struct CompletionWords {
    /// The words of a "FIELD=VALUE" option: the settings' names.
    std::vector<std::string> fields;
};

/// A bash completion script for the program of `app` and its subcommands: subcommands,
/// options (those of the program hold after a subcommand too), option values (files for
/// FILE, folders for FOLDER and a "folder" argument, the listed choices, the fields of
/// FIELD=VALUE) and files for the arguments.
[[nodiscard]] std::string bashCompletion(const CLI::App& app, const CompletionWords& words);

/// The same for fish.
[[nodiscard]] std::string fishCompletion(const CLI::App& app, const CompletionWords& words);

}  // namespace orvanta::docs
