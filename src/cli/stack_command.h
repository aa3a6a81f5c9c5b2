#pragma once

#include <cstdio>

#include "app/program_core.h"
#include "cli/cli_host.h"
#include "cli/options.h"

namespace orvanta::cli {

/// "3) Stack" on each recording in turn, each a run of its own (a grid on frame 0 when it
/// has no points; with --expand MIN,MAX,FRAMES,BETWEEN its pieces one after another).
/// Prints the files written, one per line, or (with --json) one JSON object for the whole
/// run with every recording's frame count, points, stage seconds and outputs. Exit code: 0,
/// 1 (a run halted or wrote nothing), 2 (no recording, malformed pieces), 3 (no recording
/// could be opened, or a master cannot be read), 130 (cancelled).
[[nodiscard]] int runStack(app::ProgramCore& core, CliHost& host, const Options& options,
                           std::FILE* out, std::FILE* err);

}  // namespace orvanta::cli
