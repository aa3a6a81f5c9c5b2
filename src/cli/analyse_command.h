#pragma once

#include <cstdio>
#include <filesystem>

#include "app/program_core.h"
#include "cli/cli_host.h"

namespace orvanta::cli {

inline constexpr int kExitCancelled = 130;
inline constexpr int kExitHalted = 2;
inline constexpr int kExitNothingWritten = 5;

/// "2) Analyse" on one recording, then per frame its number, quality code, rank and centre,
/// as text or (with `json`) one JSON object on `out`. Exit code: 0, 3 (cannot open),
/// 2 (halted), 130 (cancelled).
int runAnalyse(app::ProgramCore& core, CliHost& host, const std::filesystem::path& recording,
               bool json, std::FILE* out, std::FILE* err);

/// "3) Stack" on the recordings: runs every stage that exists and reports the rest.
int runStack(app::ProgramCore& core, CliHost& host,
             const std::vector<std::filesystem::path>& recordings, std::FILE* err);

}  // namespace orvanta::cli
