/*
 * Stacks the recordings named on the command line one after the other and reports what came of
 * them. The call is prepared once, then each recording that is not skipped gets a workspace of its
 * own, in which it is opened, calibrated and stacked. The outcome is kept in a result, from which
 * the exit code and the printed paths or JSON report are made at the end. The program core's
 * settings and the host are shared by the whole call, so the settings are restored and the stage
 * times reset between recordings.
 */
#include "cli/stack_command.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/output_folder.h"
#include "app/workspace.h"
#include "base/log.h"
#include "cli/cli_host.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/recording.h"

namespace orvanta::cli {
namespace {

Json stageSeconds(const CliHost& host) {
    Json stages = Json::object();
    const auto& seconds = host.stageSeconds();
    for (std::size_t stage = 0; stage < seconds.size(); ++stage) {
        if (seconds[stage] <= 0.0) continue;
        stages[stageCaption(static_cast<session::Stage>(stage))] =
            printedNumber(seconds[stage], "%.3f");
    }
    return stages;
}

// The options that depend on the recording's colour type, once it is known; what has to be
// switched off is said on `err` and in the log.
void applyColorMode(app::ProgramCore& core, const app::Workspace& workspace,
                    const std::filesystem::path& recording, std::FILE* err) {
    // The colour type is known only once the recording is open, so this must follow the opening
    // and come before the run. The choice works on the core's settings, which the whole call
    // shares; `runStack` restores them before the next recording.
    const session::ColorModeChanges changes =
        session::chooseColorMode(core.settings, workspace.session().frames.colorType, core.sse2());
    if (!changes.resamplingOff) return;
    const std::string warning =
        "\"2.0 X\" resampling needs a grey recording and SSE2: stacked with \"Off\"";
    LogMessage(" " + recording.string() + ": " + warning);
    std::fprintf(err, "orvanta-cli: %s: %s\n", recording.c_str(), warning.c_str());
}

// A failure said on `err` as well, the way the report keeps it.
void fail(RecordingResult& result, int exitCode, std::string error, std::FILE* err) {
    // `result.recording` must be set before this is called, as it names the recording in the
    // message. The text is printed before it is moved into the result.
    std::fprintf(err, "orvanta-cli: %s: %s\n", result.recording.c_str(), error.c_str());
    result.exitCode = exitCode;
    result.error = std::move(error);
}

}  // namespace

// The keys `error`, `handOffErrors` and `warning` appear only when there is something to say, so a
// reader of the report must expect them to be absent. The other keys are present even for a
// recording that was skipped or could not be opened.
Json stackReport(const RecordingResult& result) {
    Json outputs = Json::array();
    for (const auto& file : result.outputs) outputs.push_back(file.string());
    Json report{{"recording", result.recording.string()},
                {"frameCount", result.frameCount},
                {"points", result.points},
                {"framesUnreadable", result.framesUnreadable},
                {"stages", result.stages},
                {"outputs", std::move(outputs)},
                {"exitCode", result.exitCode}};
    if (!result.error.empty()) report["error"] = result.error;
    if (!result.handOffErrors.empty()) report["handOffErrors"] = result.handOffErrors;
    if (!result.warning.empty()) report["warning"] = result.warning;
    return report;
}

// Takes one recording from opening to result, returning early at the first step that fails. A
// failure of the recording itself leaves `endsTheCall` untouched, so the next one is still tried;
// a master failure or a cancel sets it.
RecordingResult stackRecording(const StackCall& call, const std::filesystem::path& recording) {
    RecordingResult result;
    result.recording = recording;
    app::Workspace workspace(call.core, call.host);
    // Declared after the workspace and therefore destroyed before it, so the scope never outlives
    // the session whose processing it refers to.
    const CancelScope cancel(call.host, workspace.session().processing);
    const app::OpenOutcome opened = workspace.open(namedRecording(recording));
    if (opened.status != app::OpenOutcome::Status::opened) {
        fail(result, kExitCannotOpen, opened.message, call.err);
        return result;
    }
    // Set here so that a failure in the steps before the run still reports the frame count; it is
    // read again after the run.
    result.frameCount = workspace.session().frames.count;
    applyColorMode(call.core, workspace, recording, call.err);
    if (call.pieces && workspace.expand(*call.pieces) == app::ExpandOutcome::noPiece) {
        fail(result, kExitHalted,
             "--expand makes no piece of " + std::to_string(workspace.source().numFrames()) +
                 " frames",
             call.err);
        return result;
    }
    // A user who asked for calibration must not get an uncalibrated stack.
    if (const int code = loadMastersOrExit(
            workspace, {call.options.darkFile, call.options.flatFile}, call.err, &result.error);
        code != kExitOk) {
        // The message is already printed and stored by `loadMastersOrExit`, so `fail` would say it
        // twice. The same master files serve every recording of the call, which is why the call
        // ends here.
        result.exitCode = code;
        result.endsTheCall = true;
        return result;
    }
    // The host outlives this recording, so its times are cleared to make those read after the run
    // belong to this run.
    call.host.resetStageSeconds();
    const app::RunOutcome outcome = workspace.stack(call.stack);
    const session::TProcessingSession& session = workspace.session();
    result.frameCount = session.frames.count;
    result.points = session.frames.numAlignmentPoints;
    result.framesUnreadable = static_cast<std::int32_t>(session.unreadableFrames().size());
    result.stages = stageSeconds(call.host);
    // Copied whatever the outcome, so files written before a run was halted or cancelled are still
    // reported.
    result.outputs = session.outputsWritten;
    result.exitCode = exitCodeOf(outcome);
    result.handOffErrors = call.host.takeHandOffFailures();
    switch (outcome) {
        case app::RunOutcome::done:
            // Said on the output already.
            if (!result.handOffErrors.empty()) {
                // The stacks were made, but handing them on failed, so the success code is
                // replaced. `error` keeps the first failure, while `handOffErrors` keeps them all.
                result.exitCode = kExitHandOff;
                result.error = result.handOffErrors.front();
            }
            break;
        case app::RunOutcome::nothingWritten: {
            std::string reason = workspace.runMessage();
            if (result.points == 0) reason += " (try a smaller --ap-size)";
            fail(result, kExitHalted,
                 "no stack was written" + (reason.empty() ? "" : ": " + reason), call.err);
            break;
        }
        case app::RunOutcome::halted:
        case app::RunOutcome::cannotWrite:
            // The host has shown it.
            result.error = workspace.runMessage();
            break;
        case app::RunOutcome::cancelled:
            result.error = "cancelled";
            // The exit code was set from the outcome above; this flag makes `runStack` skip the
            // recordings that are left.
            result.endsTheCall = true;
            break;
    }
    return result;
}

// Returns nothing, with the reason on `err`, when the piece list is malformed; "0,100,50,0" is
// refused because BETWEEN must be at least 1. The host is given a pointer to the core's settings,
// so the core must outlive its use of them.
std::optional<StackCall> prepareStackCall(app::ProgramCore& core, CliHost& host,
                                          const Options& options, std::FILE* err) {
    StackCall call{core, host, options, std::nullopt, {}, err};
    if (!options.pieces.empty()) {
        call.pieces = parsePieces(options.pieces);
        if (!call.pieces) {
            std::fprintf(err, "orvanta-cli: %s, not %s\n", kPiecesWanted, options.pieces.c_str());
            return std::nullopt;
        }
    }
    std::vector<handoff::Target> targets;
    for (const std::string& name : options.afterStack)
        targets.push_back(*handoff::parseTarget(name));
    host.setHandOff(std::move(targets), &core.settings);
    call.stack.gridWhenNoPoints = true;
    call.stack.closeToEdge = options.closeToEdge;
    // Without a folder on the command line, the stack options keep their default.
    if (!options.outputDir.empty()) call.stack.outputFolder = options.outputDir;
    return call;
}

int runStack(app::ProgramCore& core, CliHost& host, const Options& options, std::FILE* out,
             std::FILE* err) {
    // Every operand is a recording handed over: the readers say what is wrong with one that
    // is not.
    const std::vector<std::filesystem::path>& recordings = core.commandLine().operands;
    if (recordings.empty()) {
        std::fprintf(err, "orvanta-cli: no recording given (see --help)\n");
        return kExitUsage;
    }
    std::optional<StackCall> prepared = prepareStackCall(core, host, options, err);
    if (!prepared) return kExitUsage;
    const StackCall& call = *prepared;
    // One run would overwrite the other's stacks.
    if (const auto clash = app::sameStackNames(recordings, options.outputDir)) {
        const auto target = app::stackTarget(recordings[clash->first], options.outputDir);
        std::fprintf(err,
                     "orvanta-cli: %s and %s would write stacks of the same names into %s: "
                     "stack them into different folders or in separate calls\n",
                     recordings[clash->first].c_str(), recordings[clash->second].c_str(),
                     target->folder.c_str());
        return kExitUsage;
    }
    const auto start = std::chrono::steady_clock::now();
    // What one recording's colour type switches off must not reach the next one.
    const SettingsOfTheCall settingsOfTheCall(core.settings);
    std::vector<RecordingResult> results;
    for (const std::filesystem::path& recording : recordings) {
        if (!results.empty() && results.back().endsTheCall) {
            // Not stacked, for the reason the call ended.
            RecordingResult skipped;
            skipped.recording = recording;
            skipped.exitCode = results.back().exitCode;
            skipped.error = "not stacked: " + results.back().error;
            // Passing the flag on makes the next turn of the loop, which looks only at the last
            // result, skip its recording too.
            skipped.endsTheCall = true;
            results.push_back(std::move(skipped));
            continue;
        }
        settingsOfTheCall.restore();
        results.push_back(stackRecording(call, recording));
    }

    // A cancel ends the call with its code; otherwise the first recording that failed gives it.
    int code = kExitOk;
    for (const RecordingResult& result : results) {
        // With codes 0, 4 and 1 the result is 4, since the first failure is kept; with 0, 4 and
        // 130, where 130 is the cancel code, it is 130.
        if (code == kExitOk || result.exitCode == cancelledExitCode()) code = result.exitCode;
    }
    if (options.stackJson) {
        Json reports = Json::array();
        for (const RecordingResult& result : results) reports.push_back(stackReport(result));
        // Covers the time from just before the first recording to the building of this report,
        // without the preparation of the call.
        const double total =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Json report{{"recordings", std::move(reports)},
                          {"seconds", printedNumber(total, "%.3f")}};
        std::fprintf(out, "%s\n", jsonText(report).c_str());
    } else {
        for (const RecordingResult& result : results) {
            // Standard output gets bare paths, one to a line, so that it can be piped; failures
            // have gone to `err`.
            for (const auto& file : result.outputs) std::fprintf(out, "%s\n", file.c_str());
        }
    }
    return code;
}

}  // namespace orvanta::cli
