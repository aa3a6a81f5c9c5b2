/*
 * Opens recordings and loads master frames for the command line, turning what the workspace or
 * reader reports into an exit code with the reason printed on `err`. Both ways of opening build
 * the same request and share one failure printer, so they differ in their target and in the
 * optional prefix. Masters are loaded into a workspace that already holds its recording, and the
 * outcome of a run is mapped to its exit code last.
 */
#include "cli/recording.h"

#include <string>

#include "cli/cli_host.h"
#include "cli/exit_codes.h"

namespace orvanta::cli {
namespace {

// Any status other than `opened` gives the same exit code; the message alone tells the cases
// apart. The prefix is copied into a string because a string_view need not end in a null
// character, which %s relies on.
int reportFailure(const app::OpenOutcome& outcome, std::FILE* err, std::string_view prefix) {
    if (outcome.status == app::OpenOutcome::Status::opened) return kExitOk;
    std::fprintf(err, "orvanta-cli: %s%s\n", std::string(prefix).c_str(), outcome.message.c_str());
    return kExitCannotOpen;
}

}  // namespace

app::OpenRequest namedRecording(const std::filesystem::path& recording) {
    app::OpenRequest request;
    request.paths = {recording};
    request.namedOnPurpose = true;
    return request;
}

int openOrExit(sources::TTinyAvi& source, const std::filesystem::path& recording, std::FILE* err) {
    // No converter: the converter's types are not known as videos.
    return reportFailure(app::openSource(source, namedRecording(recording), {}).outcome, err, {});
}

int openOrExit(app::Workspace& workspace, const std::filesystem::path& recording, std::FILE* err,
               std::string_view prefix) {
    return reportFailure(workspace.open(namedRecording(recording)), err, prefix);
}

int loadMastersOrExit(app::Workspace& workspace, const Masters& masters, std::FILE* err,
                      std::string* message) {
    for (const auto& [kind, file] : {std::pair{app::MasterKind::dark, masters.dark},
                                     std::pair{app::MasterKind::flat, masters.flat}}) {
        // An empty path means that kind was not asked for. The mismatch check after the loop still
        // runs when both are empty.
        if (file.empty()) continue;
        if (const auto result = workspace.loadMaster(kind, file); !result.ok) {
            std::fprintf(err, "orvanta-cli: %s\n", result.message.c_str());
            if (message != nullptr) *message = result.message;
            return kExitCannotOpen;
        }
    }
    // A master that does not fit would be switched off at the first frame: the user asked for
    // a calibrated result, so nothing is processed.
    if (const std::string mismatch = workspace.masterMismatch(); !mismatch.empty()) {
        std::fprintf(err, "orvanta-cli: %s: %s\n", workspace.session().currentContainerName.c_str(),
                     mismatch.c_str());
        if (message != nullptr) *message = mismatch;
        return kExitCannotOpen;
    }
    return kExitOk;
}

int exitCodeOf(app::RunOutcome outcome) noexcept {
    switch (outcome) {
        case app::RunOutcome::halted:
        case app::RunOutcome::nothingWritten:
            return kExitHalted;
        // The code for a cancel is asked of the host code at the time of the call, so it is not a
        // constant here. `done` falls to the default and gives success.
        case app::RunOutcome::cancelled:
            return cancelledExitCode();
        case app::RunOutcome::cannotWrite:
            return kExitCannotWrite;
        default:
            return kExitOk;
    }
}

}  // namespace orvanta::cli
