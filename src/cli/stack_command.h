#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/program_core.h"
#include "app/workspace.h"
#include "cli/cli_host.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/options.h"
#include "session/session_settings.h"

namespace orvanta::cli {

/// What became of one recording handed over: the report's entry for it.
struct RecordingResult {
    std::filesystem::path recording;
    int exitCode = kExitOk;
    std::string error;  // empty when it was stacked
    std::int32_t frameCount = 0;
    std::int32_t points = 0;
    /// Frames that could not be read in the run (left out, or the run failed on them).
    std::int32_t framesUnreadable = 0;
    Json stages = Json::object();
    std::vector<std::filesystem::path> outputs;  // the files really written
    std::vector<std::string> handOffErrors;      // --after-stack hand-offs that failed
    /// What may be wrong with a result that was made all the same (an incomplete recording).
    std::string warning;
    // The recordings after this one are not stacked: cancelled, or a master unreadable.
    bool endsTheCall = false;
};

/// Puts the settings back as the command line made them, when asked and at the end.
class SettingsOfTheCall {
public:
    explicit SettingsOfTheCall(session::TSessionSettings& settings)
        : settings_(settings), saved_(settings) {}
    ~SettingsOfTheCall() { restore(); }
    SettingsOfTheCall(const SettingsOfTheCall&) = delete;
    SettingsOfTheCall& operator=(const SettingsOfTheCall&) = delete;
    void restore() const { settings_ = saved_; }

private:
    session::TSessionSettings& settings_;
    const session::TSessionSettings saved_;
};

/// What one stacking call does for every recording.
struct StackCall {
    app::ProgramCore& core;
    CliHost& host;
    const Options& options;
    std::optional<app::ExpandRequest> pieces;
    app::StackOptions stack;
    std::FILE* err;
};

/// The stacking options of the command line checked and applied to a call: the pieces of
/// --expand, the hand-off targets, the grid and the output folder. Nothing (after the usage
/// error on `err`) when the options are malformed.
[[nodiscard]] std::optional<StackCall> prepareStackCall(app::ProgramCore& core, CliHost& host,
                                                        const Options& options, std::FILE* err);

/// One recording, a run of its own: its own frames, grid and stacks. What went wrong is said
/// on the call's `err` as well.
[[nodiscard]] RecordingResult stackRecording(const StackCall& call,
                                             const std::filesystem::path& recording);

/// One recording's entry of the JSON report.
[[nodiscard]] Json stackReport(const RecordingResult& result);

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
