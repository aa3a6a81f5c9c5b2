#include "app/workspace.h"

#include <algorithm>
#include <string>

#include "app/ap_grid.h"
#include "app/driver.h"
#include "app/open_recording.h"
#include "app/output_folder.h"
#include "app/program_core.h"
#include "base/log.h"
#include "calibration/frame_calibration.h"
#include "stacking/ap_placement.h"
#include "stacking/stack_output.h"

namespace orvanta::app {

Workspace::Workspace(ProgramCore& core, session::Host& host)
    : core_(core), host_(host), source_(core.sse2()) {
    session_.debugFolder = core.paths().debugFolder;
}

analysis::Pipeline Workspace::pipeline() {
    return analysis::Pipeline{session_,           core_.settings, source_,
                              core_.deadPixels(), host_,          core_.sse2()};
}

void Workspace::prepareSession() {
    source_.setSerMultiplier(core_.settings.serMultiplier);
    recordingOpened(session_, core_.settings, source_);
    // A surface grid belongs to the recording it was placed on.
    if (session::surfaceMode(core_.settings)) stacking::ClearAPs(session_.frames);
}

OpenOutcome Workspace::open(const OpenRequest& request) {
    const SourceOpening opening = openSource(source_, request, core_.settings.FFmpegFiles);
    if (opening.outcome.status == OpenOutcome::Status::nothingFound) return opening.outcome;
    // From here on the session follows the source, whether its first recording opened or not.
    const FinishedOpening& finished = opening.finished;
    if (!finished.folderOfRecordings.empty()) {
        core_.settings.avi = finished.folderOfRecordings.string();
    }
    session_.outputFolder = finished.outputFolder;
    session_.currentContainer = 0;
    session_.currentContainerName = finished.containerName;
    session_.recordingsExpanded = false;
    startIndex_ = 0;
    prepareSession();
    return opening.outcome;
}

void Workspace::findOptimalSize() {
    if (session_.processing || session_.frames.count <= 0) return;
    prepareSession();
}

void Workspace::close() {
    CloseCurrentFile(session_, core_.settings, source_, host_);
}

ExpandOutcome Workspace::expand(const ExpandRequest& request) {
    const std::int32_t last = std::max(source_.numFrames() - 1, 0);
    const std::int32_t first = source_.expandActiveContainer(
        request.min, std::clamp(request.max, 0, last),
        std::clamp(request.between, 1, std::max(last, 1)), std::clamp(request.frames, 0, last));
    if (first < 0) return ExpandOutcome::noPiece;
    startIndex_ = first;
    session_.recordingsExpanded = true;
    prepareSession();
    return ExpandOutcome::expanded;
}

calibration::MasterLoadResult Workspace::loadMaster(MasterKind kind,
                                                    const std::filesystem::path& file) {
    const bool flat = kind == MasterKind::flat;
    // Frames graded without the master would be graded again with it.
    session_.frames.qualityEstimated = false;
    calibration::MasterLoadResult result = calibration::LoadImageToImgWordRGBextra(
        file, flat ? session_.masterFlat : session_.masterDark, flat, source_.getFitMultiplier());
    if (result.ok) (flat ? session_.flatLoaded : session_.darkLoaded) = true;
    host_.redrawFrame();
    return result;
}

void Workspace::clearMasters() {
    session_.frames.qualityEstimated = false;
    calibration::ClearMasters(session_.masterDark, session_.masterFlat, session_.darkLoaded,
                              session_.flatLoaded);
    host_.redrawFrame();
}

std::string Workspace::masterMismatch() const {
    const std::int32_t width = source_.getWidth();
    const std::int32_t height = source_.getHeight();
    for (const bool flat : {false, true}) {
        const bool loaded = flat ? session_.flatLoaded : session_.darkLoaded;
        const image::TImgWordRGBExtra& master = flat ? session_.masterFlat : session_.masterDark;
        if (loaded && !calibration::masterFitsFrames(master, width, height)) {
            return calibration::masterMismatchText(flat, master, width, height);
        }
    }
    return {};
}

std::int32_t Workspace::placeGrid(std::int32_t frameNr, bool closeToEdge) {
    analysis::Pipeline stages = pipeline();
    return placeGridOnFrame(stages, frameNr, closeToEdge);
}

RunOutcome Workspace::analyse() {
    return run(true, {});
}

analysis::StarTrackingResult Workspace::trackStars() {
    if (session_.processing || session_.frames.count <= 0) return {};
    analysis::Pipeline stages = pipeline();
    session_.processing = true;
    host_.setControlEnabled(session::Control::cancel, true);
    const analysis::StarTrackingResult result =
        analysis::TrackStars(stages, session_.currentContainer, true);
    host_.setControlEnabled(session::Control::cancel, false);
    session_.processing = false;
    return result;
}

bool Workspace::saveStarFields(const std::filesystem::path& file) {
    const startrack::TStarTrek& trek = session_.starTrek;
    if (session_.frames.count <= 0 || trek.numFrames() != session_.frames.count ||
        !trek.SaveStarFields(file, session_.currentContainerName)) {
        host_.showMessage(startrack::kStarfieldNotReady);
        return false;
    }
    return true;
}

RunOutcome Workspace::stack(const StackOptions& options) {
    session_.sharpeningKernel = core_.sharpeningKernel;
    session_.suppressRawOutput = core_.commandLine().monitoringNoRaw;
    if (options.outputFolder) session_.outputFolder = *options.outputFolder;
    // A folder that cannot take the stacks would only show after the whole run.
    if (!options.stopAfterAlignment && !outputFoldersWritable()) return RunOutcome::cannotWrite;
    return run(false, options);
}

bool Workspace::outputFoldersWritable() {
    runMessage_.clear();
    std::vector<std::filesystem::path> checked;
    for (std::int32_t i = startIndex_; i < source_.numContainers(); ++i) {
        const std::filesystem::path folder =
            stacking::recordingNames(session_.outputFolder, source_.getContainerName(i),
                                     source_.isImage())
                .folder;
        if (std::find(checked.begin(), checked.end(), folder) != checked.end()) continue;
        checked.push_back(folder);
        runMessage_ = prepareOutputFolder(folder);
        if (!runMessage_.empty()) {
            LogMessage(runMessage_);
            host_.showMessage(runMessage_);
            return false;
        }
    }
    return true;
}

RunOutcome Workspace::run(bool analyzeOnly, const StackOptions& options) {
    runMessage_.clear();
    analysis::Pipeline stages = pipeline();
    // Without points a stacking run has nothing to align: a planet gets its grid on the
    // first frame, as "Place AP grid" would place it.
    if (!analyzeOnly && options.gridWhenNoPoints && !session::surfaceMode(core_.settings) &&
        session_.frames.numAlignmentPoints == 0 && session_.frames.count > 0) {
        const std::int32_t placed = placeGridOnFrame(stages, 0, options.closeToEdge);
        host_.setNote("  " + std::to_string(placed) + " APs");
    }
    ProcessingDriver driver(stages);
    driver.stopAfterAlignment = options.stopAfterAlignment;
    driver.startIndex = startIndex_;
    // A surface grid waits for tracking, which decides the window.
    driver.gridWhenNoPoints = options.gridWhenNoPoints;
    driver.stageEnd = options.stageEnd;
    driver.Process(analyzeOnly);
    if (driver.halted()) {
        runMessage_ = driver.haltMessage();
        return RunOutcome::halted;
    }
    if (driver.cancelled()) return RunOutcome::cancelled;
    if (!analyzeOnly && !options.stopAfterAlignment && session_.outputsWritten.empty()) {
        runMessage_ = stacking::noStackReason(session_, core_.settings);
        return RunOutcome::nothingWritten;
    }
    return RunOutcome::done;
}

MasterFrameResult Workspace::createMasterFrame(const std::filesystem::path& file) {
    analysis::Pipeline stages = pipeline();
    // The menu item always asks for the dark: a loaded one is subtracted.
    return CreateMasterFrame(stages, file, true, core_.settings.multithreading);
}

}  // namespace orvanta::app
