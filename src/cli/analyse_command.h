#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "app/program_core.h"
#include "cli/cli_host.h"
#include "session/processing_session.h"
#include "sources/tiny_avi.h"

namespace orvanta::cli {

inline constexpr int kExitCancelled = 130;
/// The run stopped on an error, or ended without the result asked for.
inline constexpr int kExitHalted = 1;

/// "2) Analyse" on one recording, then per frame its number, quality code, rank and centre,
/// as text or (with `json`) one JSON object on `out`. Exit code: 0, 1 (halted), 3 (cannot
/// open), 130 (cancelled).
int runAnalyse(app::ProgramCore& core, CliHost& host, const std::filesystem::path& recording,
               bool json, std::FILE* out, std::FILE* err);

/// How a run without points gets its grid.
struct GridRequest {
    bool closeToEdge = false;  // drop the darkness test in planet mode
};

/// Master frames to calibrate every frame with; empty paths for none.
struct Masters {
    std::filesystem::path dark;
    std::filesystem::path flat;
};

/// Loads the masters into the session, each marked loaded; the message naming the file
/// that cannot be read, or empty.
[[nodiscard]] std::string loadMasters(const Masters& masters, session::TProcessingSession& session,
                                      const sources::TTinyAvi& source);

/// "Create Master Frame": the mean of every frame of `recording`, dark-subtracted with
/// `masters.dark` when given, row/column corrected as the settings say, written to `out`
/// as a 16-bit RGB TIF. Exit code 0, 1 (not written), 3 (recording or master unreadable),
/// 130 (cancelled).
int runMaster(app::ProgramCore& core, CliHost& host, const std::filesystem::path& recording,
              const std::filesystem::path& out, const Masters& masters, std::FILE* err);

/// What a stacking run of the command line asks for.
struct StackRequest {
    GridRequest grid;
    std::filesystem::path outputFolder;  // empty: beside each recording
    bool json = false;
    /// Cut each recording into pieces stacked one after another, as "Expand Recording"
    /// does: frames min..max, `frames` frames every `between` frames.
    struct Pieces {
        std::int32_t min = 0;
        std::int32_t max = 99999;
        std::int32_t frames = 20;
        std::int32_t between = 5;
    };
    std::optional<Pieces> pieces;
    Masters masters;
};

/// "MIN,MAX,FRAMES,BETWEEN" as four whole numbers (MIN, MAX, FRAMES ≥ 0, BETWEEN ≥ 1).
[[nodiscard]] std::optional<StackRequest::Pieces> parsePieces(const std::string& text);
/// "FIRST,LAST" as two angles of -360..360 degrees.
[[nodiscard]] std::optional<std::pair<double, double>> parseAngles(const std::string& text);

/// "3) Stack" on each recording in turn (a grid on frame 0 when it has no points): prints
/// the files written, one per line, or (with `json`) one JSON object for the whole run with
/// every recording's frame count, points, stage seconds and outputs. Exit code: 0, 1 (a run
/// halted or wrote nothing), 3 (no recording could be opened), 130 (cancelled).
int runStack(app::ProgramCore& core, CliHost& host,
             const std::vector<std::filesystem::path>& recordings, const StackRequest& request,
             std::FILE* out, std::FILE* err);

/// The stacking run of one recording up to the end of the alignment of the points (a grid
/// on frame 0 when there are none), then one JSON object on `out`: the output size, every
/// point with its rectangle, mean offset and its alignment in every frame it uses, and
/// every frame's centre.
int runAlign(app::ProgramCore& core, CliHost& host, const std::filesystem::path& recording,
             const GridRequest& grid, std::FILE* out, std::FILE* err);

}  // namespace orvanta::cli
