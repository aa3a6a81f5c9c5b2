#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>

#include "synth/scene.h"

namespace orvanta::synth {

/// What orvanta-synth's command line says.
struct SynthCommandLine {
    SceneOptions options;
    std::string output;
    std::string truthPath;
    std::string truthStarsPath;
    std::string truthMotionPath;
    bool quiet = false;
    std::string colourName = "mono";
    std::string subjectName = "planet";
    std::string kindName = "scene";
    // Options whose default depends on the subject: whether they were given.
    CLI::Option* driftOption = nullptr;
    CLI::Option* distortionOption = nullptr;
    CLI::Option* electronsOption = nullptr;
    CLI::Option* hotPixelsOption = nullptr;
};

/// Declares every option of orvanta-synth, bound to `line`: "--help" prints it and its
/// manual page is made from it.
[[nodiscard]] std::unique_ptr<CLI::App> makeSynthCommandLine(SynthCommandLine& line);

/// After parsing: the named choices and the subject's defaults into `line.options`. The
/// usage error when the options do not go together.
[[nodiscard]] std::optional<std::string> finishSynthOptions(SynthCommandLine& line);

}  // namespace orvanta::synth
