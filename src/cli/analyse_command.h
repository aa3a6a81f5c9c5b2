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

}  // namespace orvanta::cli
