/*
 * Makes a master frame from one recording and maps the outcome to an exit code. The recording is
 * opened first, then the dark is loaded, and only then does the workspace compute and write the
 * frame; a step that fails ends the call with its own code.
 */
#include "cli/master_command.h"

#include "app/workspace.h"
#include "cli/cli_host.h"
#include "cli/exit_codes.h"
#include "cli/recording.h"

namespace orvanta::cli {

int runMaster(app::ProgramCore& core, CliHost& host, const Options& options, std::FILE* err) {
    if (!options.flatFile.empty()) {
        std::fprintf(err, "orvanta-cli: master takes --dark only\n");
        return kExitUsage;
    }
    app::Workspace workspace(core, host);
    // Declared after the workspace and so destroyed before it: the host never holds a pointer to
    // the flag of a workspace that is gone.
    const CancelScope cancel(host, workspace.session().processing);
    if (const int code = openOrExit(workspace, options.masterRecording, err); code != 0) {
        return code;
    }
    // The empty second entry is the flat, which was refused above.
    if (const int code = loadMastersOrExit(workspace, {options.darkFile, {}}, err); code != 0) {
        return code;
    }
    const app::MasterFrameResult result = workspace.createMasterFrame(options.masterOutput);
    switch (result.outcome) {
        case app::MasterFrameOutcome::written:
            // A written frame may still bring a message; it is printed, and the exit code stays 0.
            if (!result.message.empty()) {
                std::fprintf(err, "orvanta-cli: %s: %s\n", options.masterRecording.c_str(),
                             result.message.c_str());
            }
            return kExitOk;
        case app::MasterFrameOutcome::cancelled:
            return cancelledExitCode();
        case app::MasterFrameOutcome::unreadable:
            std::fprintf(err, "orvanta-cli: %s\n", result.message.c_str());
            return kExitCannotOpen;
        case app::MasterFrameOutcome::writeFailed:
            std::fprintf(err, "orvanta-cli: %s\n", result.message.c_str());
            return kExitHalted;
        default:
            std::fprintf(err, "orvanta-cli: %s: no master frame made\n",
                         options.masterRecording.c_str());
            return kExitHalted;
    }
}

}  // namespace orvanta::cli
