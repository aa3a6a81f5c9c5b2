#pragma once

#include <cstdio>

#include "app/program_core.h"
#include "cli/cli_host.h"
#include "cli/options.h"

namespace orvanta::cli {

/// The stacking run of one recording up to the end of the alignment of the points (a grid
/// on frame 0 when there are none), then one JSON object on `out`: the output size, every
/// point with its rectangle, mean offset and its alignment in every frame it uses, and
/// every frame's centre. Exit code: 0, 1 (halted), 3 (cannot open), 130 (cancelled).
[[nodiscard]] int runAlign(app::ProgramCore& core, CliHost& host, const Options& options,
                           std::FILE* out, std::FILE* err);

}  // namespace orvanta::cli
