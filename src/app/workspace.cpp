/*
 * Ties one recording source and one processing session to the actions of a front end. Opening,
 * expanding and repeating the setup all pass through prepareSession, which must run whenever the
 * source shows a different recording. Actions that need the processing stages build a fresh
 * pipeline over the same session, settings, source and host, so what one action leaves in the
 * session is what the next one starts from. Edits to masters, output size or anchor only mark
 * earlier results as stale. Analysing and stacking share run, which starts at the recording chosen
 * by the last opening or expansion and leaves its explanation in runMessage_.
 */
#include "app/workspace.h"

#include <algorithm>
#include <string>

#include "analysis/frame_cache.h"
#include "analysis/memory_policy.h"
#include "analysis/ordering.h"
#include "analysis/quality.h"
#include "analysis/surface_tracking.h"
#include "app/ap_grid.h"
#include "app/driver.h"
#include "app/open_recording.h"
#include "app/output_folder.h"
#include "app/program_core.h"
#include "base/log.h"
#include "calibration/frame_calibration.h"
#include "image/color_code.h"
#include "stacking/ap_placement.h"
#include "stacking/reference_frame.h"
#include "stacking/rgb_align.h"
#include "stacking/stack_output.h"

namespace orvanta::app {

// The core and the host are kept as references, so both must outlive the workspace.
Workspace::Workspace(ProgramCore& core, session::Host& host)
    : core_(core), host_(host), source_(core.sse2()) {
    session_.debugFolder = core.paths().debugFolder;
}

analysis::Pipeline Workspace::pipeline() {
    return analysis::Pipeline{session_,           core_.settings, source_,
                              core_.deadPixels(), host_,          core_.sse2()};
}

void Workspace::prepareSession() {
    // The multiplier is given to the source before recordingOpened works with that source, so a
    // changed setting takes effect on each new setup.
    source_.setSerMultiplier(core_.settings.serMultiplier);
    recordingOpened(session_, core_.settings, source_);
    // A surface grid belongs to the recording it was placed on.
    if (session::surfaceMode(core_.settings)) stacking::ClearAPs(session_.frames);
}

OpenOutcome Workspace::open(const OpenRequest& request) {
    // A request that finds nothing returns before any session field or setting is touched.
    const SourceOpening opening = openSource(source_, request, core_.settings.FFmpegFiles);
    if (opening.outcome.status == OpenOutcome::Status::nothingFound) return opening.outcome;
    // From here on the session follows the source, whether its first recording opened or not.
    const FinishedOpening& finished = opening.finished;
    // An empty folder leaves the stored setting alone, so the last known folder of recordings is
    // not wiped by an opening that names none.
    if (!finished.folderOfRecordings.empty()) {
        core_.settings.avi = finished.folderOfRecordings.string();
    }
    session_.outputFolder = finished.outputFolder;
    session_.currentContainer = 0;
    session_.currentContainerName = finished.containerName;
    session_.recordingsExpanded = false;
    startIndex_ = 0;
    // Comes after the fields above, so that the setup sees the new container and output folder and
    // not those of the previous recording.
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
    // With 100 frames last is 99, so the default request becomes max 99, between 5 and frames 20.
    // Without frames last is 0, and the upper bound for between is still 1, because std::clamp
    // requires a lower bound that is not above the upper one.
    const std::int32_t last = std::max(source_.numFrames() - 1, 0);
    const std::int32_t first = source_.expandActiveContainer(
        request.min, std::clamp(request.max, 0, last),
        std::clamp(request.between, 1, std::max(last, 1)), std::clamp(request.frames, 0, last));
    // A negative index means that no piece was made; returning here keeps the start recording and
    // the session's setup as they were.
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
    // The flag is only ever raised here: after a failed load it keeps its value, so a master
    // loaded earlier still counts as loaded.
    if (result.ok) (flat ? session_.flatLoaded : session_.darkLoaded) = true;
    host_.redrawFrame();
    return result;
}

void Workspace::clearMasters() {
    // Grades were computed with the masters applied, so they must not be reused once the masters
    // are gone.
    session_.frames.qualityEstimated = false;
    calibration::ClearMasters(session_.masterDark, session_.masterFlat, session_.darkLoaded,
                              session_.flatLoaded);
    host_.redrawFrame();
}

std::string Workspace::masterMismatch() const {
    const std::int32_t width = source_.getWidth();
    const std::int32_t height = source_.getHeight();
    // The dark is checked before the flat, and only the first mismatch is reported; when neither
    // fits, the flat shows up once the dark has been replaced or cleared.
    for (const bool flat : {false, true}) {
        const bool loaded = flat ? session_.flatLoaded : session_.darkLoaded;
        const image::TImgWordRGBExtra& master = flat ? session_.masterFlat : session_.masterDark;
        if (loaded && !calibration::masterFitsFrames(master, width, height)) {
            return calibration::masterMismatchText(flat, master, width, height);
        }
    }
    return {};
}

void Workspace::setOutputSize(std::int32_t width, std::int32_t height, bool remember) {
    // Points keep this far inside the output.
    constexpr std::int32_t kPointBorder = 20;
    session::TProcessingSession& s = session_;
    // Grades belong to the old output size. The new size is stored before the points are checked
    // and before surfaceRect, which reads it from the session.
    s.frames.qualityEstimated = false;
    s.outputWidth = width;
    s.outputHeight = height;
    s.outputMinSide = std::min(width, height);
    // From the last point down, so that the point moved into a freed slot was looked at.
    for (std::int32_t i = s.frames.numAlignmentPoints; i >= 1; --i) {
        const session::TRect& r = s.frames.AlignmentPoints[static_cast<std::size_t>(i)].rect;
        // For a width of 640 a point may span columns 20 to 619: a left edge of 19 or a right edge
        // of 620 removes it. Real points start at slot 1, so the loop never reaches slot 0.
        if (r.left < kPointBorder || r.top < kPointBorder || r.right > width - kPointBorder - 1 ||
            r.bottom > height - kPointBorder - 1) {
            stacking::RemoveAP(s.frames, i);
        }
    }
    if (remember && core_.settings.rememberSize) {
        core_.settings.prefWidth = width;
        core_.settings.prefHeight = height;
    }
    // Slot 0 holds the area as a whole and not a point of the user. For 640 x 480 outside surface
    // mode its values are 20, 20, 618 and 458.
    s.frames.AlignmentPoints[0].rect = session::surfaceMode(core_.settings)
                                           ? surfaceRect()
                                           : session::TRect{20, 20, width - 22, height - 22};
}

// Stores the anchor as an offset from the centre at a quarter of the output's scale. With a 640
// wide output and a divisor of 8 the coarse margin is 53 + 80 = 133 and the fine one 82. A click
// at x = 10 is moved to 133, giving 33 - 80 = -47, while x = 320 gives 0.
void Workspace::setAnchor(std::int32_t x, std::int32_t y, bool fine) {
    session::TProcessingSession& s = session_;
    s.frames.surfaceScanned = false;
    s.frames.qualityEstimated = false;
    const std::int32_t W = s.outputWidth;
    const std::int32_t H = s.outputHeight;
    // Keeps the divisions below defined when the session's divisor is zero or negative.
    const std::int32_t divisor = std::max(s.anchorDivisor, 1);
    const std::int32_t mx = fine ? W / divisor + 2 : W / 12 + W / divisor;
    const std::int32_t my = fine ? H / divisor + 2 : H / 12 + H / divisor;
    // When the margin exceeds half the output, W - mx would fall below mx; the inner max then
    // makes both bounds equal, as std::clamp needs them in order.
    const std::int32_t cx = std::clamp(x, mx, std::max(mx, W - mx));
    const std::int32_t cy = std::clamp(y, my, std::max(my, H - my));
    s.anchorX = cx / 4 - W / 8;
    s.anchorY = cy / 4 - H / 8;
}

bool Workspace::addPoint(std::int32_t x, std::int32_t y, bool overEdge) {
    return stacking::AddAP(session_, x, y, core_.settings.MAP_AP_size,
                           {.draw = true,
                            .overwriteEdge = overEdge,
                            .manuallyAdded = true,
                            .surfaceMode = session::surfaceMode(core_.settings)});
}

bool Workspace::addDrawnPoint(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    return stacking::AddDrawnAP(session_, x1, y1, x2, y2);
}

void Workspace::removeNearestPoint(std::int32_t x, std::int32_t y) {
    const std::int32_t nearest = stacking::NearestAP(session_.frames, x, y, 300.0);
    // Only a positive index names a removable point, so slot 0, the whole area, stays in place.
    if (nearest > 0) stacking::RemoveAP(session_.frames, nearest);
}

void Workspace::clearPoints() {
    stacking::ClearAPs(session_.frames);
}

bool Workspace::lastStackUsable() {
    return stacking::LastStackUsable(session_, false);
}

bool Workspace::alignImageColours() {
    analysis::Pipeline stages = pipeline();
    return stacking::RGBAlignImage(stages);
}

FramePicture Workspace::showFrame(std::int32_t frameNr, const FramePictureOptions& options,
                                  bool releaseFirst) {
    // The range is checked before indexing, since the frame number comes straight from the caller.
    if (releaseFirst && frameNr >= 0 && frameNr < session_.frames.count) {
        analysis::releaseCutOut(session_.frames.items[static_cast<std::size_t>(frameNr)]);
    }
    analysis::Pipeline stages = pipeline();
    FramePicture picture = renderFramePicture(stages, frameNr, options);
    // Runs after rendering, so the requested frame is drawn before buffered frames may be given
    // up.
    analysis::SolvePotentialMemoryShortage(stages);
    return picture;
}

bool Workspace::canExportFrames(std::int32_t frameNr) {
    analysis::Pipeline stages = pipeline();
    // The namespace is needed: inside the class the plain name finds this member, which hides the
    // free function.
    return app::canExportFrames(stages, frameNr);
}

FrameExportResult Workspace::exportFrames(std::int32_t frameNr, const std::filesystem::path& file,
                                          bool sorted) {
    analysis::Pipeline stages = pipeline();
    return ExportFrames(stages, frameNr, file.string(), sorted);
}

void Workspace::showMemoryUsage() {
    analysis::showMemoryUsage(host_);
}

void Workspace::stackSizesChanged() {
    (void)analysis::ClearRepeatedStackSizes(core_.settings);
    // During a run the session keeps the sizes it started with; the changed settings are read at a
    // later setup or change.
    if (!session_.processing) analysis::ReadSavePoints(session_, core_.settings);
}

void Workspace::surfaceSizeChoiceChanged() {
    if (session_.processing || session_.frames.count <= 0) return;
    analysis::SurfaceSizeChoiceChanged(session_, source_.getWidth(), source_.getHeight(),
                                       core_.settings.MaximumSize);
}

std::string Workspace::gradientText(std::optional<std::int32_t> colorType) const {
    const std::int32_t scale = core_.settings.gradientScale;
    return analysis::gradientScaleText(
        scale, analysis::gradientBin(scale, colorType.value_or(image::kColorGrey)));
}

session::TRect Workspace::surfaceRect() const {
    return stacking::getSurfaceRect(session_.frames, session_.outputWidth, session_.outputHeight,
                                    0);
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
    // While this is set, findOptimalSize, surfaceSizeChoiceChanged and a second trackStars return
    // at once, so the frame table is not rebuilt under the running pass.
    session_.processing = true;
    host_.setControlEnabled(session::Control::cancel, true);
    const analysis::StarTrackingResult result = analysis::TrackStars(stages, true);
    host_.setControlEnabled(session::Control::cancel, false);
    session_.processing = false;
    return result;
}

bool Workspace::saveStarFields(const std::filesystem::path& file) {
    const startrack::TStarTrek& trek = session_.starTrek;
    // The field count must match the open recording's frame count, which rejects a pass made over
    // a different number of frames. The file is written only after both checks hold.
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
    // Must precede the folder check, which takes the output folder from the session.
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
        // Several recordings often share a folder; each distinct one is prepared once, and the
        // first failure ends the check.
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
        // Done before the driver starts, so the run already finds the points in the session.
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
    // A halt is looked at before a cancellation, so its message is kept when both are set.
    if (driver.halted()) {
        runMessage_ = driver.haltMessage();
        return RunOutcome::halted;
    }
    if (driver.cancelled()) return RunOutcome::cancelled;
    // An analysis or a run stopped after alignment writes no stack by design, so an empty list
    // counts as a failure only for a full stacking run.
    if (!analyzeOnly && !options.stopAfterAlignment && session_.outputsWritten.empty()) {
        runMessage_ = stacking::noStackReason(session_, core_.settings);
        return RunOutcome::nothingWritten;
    }
    return RunOutcome::done;
}

// Bypasses run, so runMessage still describes the last analysis or stacking; the outcome is in the
// returned result alone.
MasterFrameResult Workspace::createMasterFrame(const std::filesystem::path& file) {
    analysis::Pipeline stages = pipeline();
    // The menu item always asks for the dark: a loaded one is subtracted.
    return CreateMasterFrame(stages, file, true, core_.settings.multithreading);
}

}  // namespace orvanta::app
