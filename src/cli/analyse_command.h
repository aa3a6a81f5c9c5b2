#pragma once

#include <cstdio>

#include "app/program_core.h"
#include "cli/cli_host.h"
#include "cli/options.h"

namespace orvanta::cli {

/// "2) Analyse" on one recording, then per frame its number, quality code, rank and centre,
/// as text or (with --json) one JSON object on `out`. Exit code: 0, 1 (halted), 3 (cannot
/// open), 130 (cancelled).
[[nodiscard]] int runAnalyse(app::ProgramCore& core, CliHost& host, const Options& options,
                             std::FILE* out, std::FILE* err);

/// The star-tracking pass on one star-field recording, then per frame its number, star
/// count (-1: not detected), shift and turn against the first frame, star size and quality,
/// as text or (with --json) one JSON object on `out`. Exit codes as `runAnalyse`.
[[nodiscard]] int runStars(app::ProgramCore& core, CliHost& host, const Options& options,
                           std::FILE* out, std::FILE* err);

}  // namespace orvanta::cli
