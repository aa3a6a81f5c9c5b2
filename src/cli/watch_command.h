#pragma once

#include <cstdio>

#include "app/program_core.h"
#include "cli/cli_host.h"
#include "cli/options.h"

namespace orvanta::cli {

/// `watch FOLDER`: folder monitoring without a window. Every SER or AVI recording that
/// appears in the folder (or, present at the start, is written to afterwards) is stacked once
/// its size and time have not changed for --settle seconds, one after another in the order
/// they were recorded, each as a stacking call with the options given would stack it. One
/// line per recording on `out` ("RECORDING: stacked into FILE, ..." or why not), or with
/// --json one report object per line as in the stacking report. A recording that cannot be
/// read is reported and skipped (tried again only once it changes). Runs until Ctrl+C or
/// SIGTERM: 0 when it was waiting then, 130/143 when the signal cancelled a stack (no partial
/// file stays); 2 when the folder is not a folder; the code of a master that cannot be read.
[[nodiscard]] int runWatch(app::ProgramCore& core, CliHost& host, const Options& options,
                           std::FILE* out, std::FILE* err);

}  // namespace orvanta::cli
