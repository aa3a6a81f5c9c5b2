#include "cli/stack_command.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <vector>

#include "app/workspace.h"
#include "base/log.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/recording.h"

namespace orvanta::cli {
namespace {

Json stackReport(const std::filesystem::path& recording, const session::TProcessingSession& session,
                 const CliHost& host, int exitCode) {
    Json stages = Json::object();
    const auto& seconds = host.stageSeconds();
    for (std::size_t stage = 0; stage < seconds.size(); ++stage) {
        if (seconds[stage] <= 0.0) continue;
        stages[stageCaption(static_cast<session::Stage>(stage))] =
            printedNumber(seconds[stage], "%.3f");
    }
    Json outputs = Json::array();
    for (const auto& file : session.outputsWritten) outputs.push_back(file.string());
    return {{"recording", recording.string()},
            {"frameCount", session.frames.count},
            {"points", session.frames.numAlignmentPoints},
            {"stages", std::move(stages)},
            {"outputs", std::move(outputs)},
            {"exitCode", exitCode}};
}

// Puts the settings back as the command line made them, when asked and at the end.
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

// The options that depend on the recording's colour type, once it is known; what has to be
// switched off is said on `err` and in the log.
void applyColorMode(app::ProgramCore& core, const app::Workspace& workspace,
                    const std::filesystem::path& recording, std::FILE* err) {
    const session::ColorModeChanges changes =
        session::chooseColorMode(core.settings, workspace.session().frames.colorType, core.sse2());
    if (!changes.resamplingOff) return;
    const std::string warning =
        "\"2.0 X\" resampling needs a grey recording and SSE2: stacked with \"Off\"";
    LogMessage(" " + recording.string() + ": " + warning);
    std::fprintf(err, "orvanta-cli: %s: %s\n", recording.c_str(), warning.c_str());
}

}  // namespace

int runStack(app::ProgramCore& core, CliHost& host, const Options& options, std::FILE* out,
             std::FILE* err) {
    const std::vector<std::filesystem::path>& recordings = core.commandLine().recordings;
    if (recordings.empty()) {
        std::fprintf(err, "orvanta-cli: no recording given (see --help)\n");
        return kExitUsage;
    }
    std::optional<app::ExpandRequest> pieces;
    if (!options.pieces.empty()) {
        pieces = parsePieces(options.pieces);
        if (!pieces) {
            std::fprintf(err, "orvanta-cli: %s, not %s\n", kPiecesWanted, options.pieces.c_str());
            return kExitUsage;
        }
    }
    app::StackOptions stack;
    stack.gridWhenNoPoints = true;
    stack.closeToEdge = options.closeToEdge;
    stack.outputFolder = options.outputDir;

    const auto start = std::chrono::steady_clock::now();
    Json reports = Json::array();
    int result = kExitOk;
    std::size_t opened = 0;
    // What one recording's colour type switches off must not reach the next one.
    const SettingsOfTheCall settingsOfTheCall(core.settings);
    // Each recording is a run of its own: its own frames, grid and stacks.
    for (const std::filesystem::path& recording : recordings) {
        settingsOfTheCall.restore();
        app::Workspace workspace(core, host);
        const CancelScope cancel(host, workspace.session().processing);
        if (openOrExit(workspace, recording, err, recording.string() + ": ") != kExitOk) continue;
        ++opened;
        applyColorMode(core, workspace, recording, err);
        if (pieces && workspace.expand(*pieces) == app::ExpandOutcome::noPiece) {
            std::fprintf(err, "orvanta-cli: %s: --expand makes no piece of %d frames\n",
                         recording.c_str(), workspace.source().numFrames());
            result = kExitHalted;
            continue;
        }
        // A user who asked for calibration must not get an uncalibrated stack.
        if (const int code =
                loadMastersOrExit(workspace, {options.darkFile, options.flatFile}, err);
            code != kExitOk) {
            return code;
        }
        host.resetStageSeconds();
        const app::RunOutcome outcome = workspace.stack(stack);
        if (outcome == app::RunOutcome::cancelled) return kExitCancelled;
        const session::TProcessingSession& session = workspace.session();
        if (outcome == app::RunOutcome::halted) {
            result = kExitHalted;
        } else if (outcome == app::RunOutcome::nothingWritten) {
            std::fprintf(err, "orvanta-cli: %s: no stack was written%s\n", recording.c_str(),
                         session.frames.numAlignmentPoints == 0
                             ? ": no alignment point fits the recording (try a smaller --ap-size)"
                             : "");
            result = kExitHalted;
        }
        if (options.stackJson) {
            reports.push_back(stackReport(recording, session, host, exitCodeOf(outcome)));
        } else {
            for (const auto& file : session.outputsWritten) std::fprintf(out, "%s\n", file.c_str());
        }
    }
    if (opened == 0) return kExitCannotOpen;
    if (options.stackJson) {
        const double total =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Json report{{"recordings", std::move(reports)},
                          {"seconds", printedNumber(total, "%.3f")}};
        std::fprintf(out, "%s\n", jsonText(report).c_str());
    }
    return result;
}

}  // namespace orvanta::cli
