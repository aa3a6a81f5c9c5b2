#pragma once

#include <cstdio>

#include "app/program_core.h"
#include "cli/cli_host.h"
#include "cli/options.h"

namespace orvanta::cli {

/// "Create Master Frame": the mean of every frame of the recording, dark-subtracted with
/// --dark when given, row/column corrected as the settings say, written as a 16-bit RGB
/// TIF. Exit code 0, 1 (not written), 2 (--flat given), 3 (recording or master unreadable),
/// 130 (cancelled).
[[nodiscard]] int runMaster(app::ProgramCore& core, CliHost& host, const Options& options,
                            std::FILE* err);

}  // namespace orvanta::cli
