#pragma once

#include <cstdio>

#include "app/program_core.h"
#include "cli/cli_host.h"
#include "cli/options.h"

namespace orvanta::cli {

/// "3) Stack" on each recording handed over, each a run of its own (a grid on frame 0 when it
/// has no points; with --expand MIN,MAX,FRAMES,BETWEEN its pieces one after another). Prints
/// the files written, one per line, or (with --json) one JSON object for the whole call with
/// every recording handed over: its frame count, points, stage seconds, the files really
/// written, its exit code and, when that is not 0, an "error". Exit code: 0 when every
/// recording was stacked, 130 when cancelled, else that of the first recording that failed
/// (1 halted or nothing written, 3 unreadable recording or master, 4 an output folder that
/// cannot be written); 2 before any run for no recording, malformed pieces or two recordings
/// whose stacks would have the same names.
[[nodiscard]] int runStack(app::ProgramCore& core, CliHost& host, const Options& options,
                           std::FILE* out, std::FILE* err);

}  // namespace orvanta::cli
