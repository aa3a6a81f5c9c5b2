/*
 * Runs the whole processing of one or more recordings, from opening to the stacked output. Process
 * turns the driver's members into a RunPlan and gives each recording a fresh RecordingRun, which
 * walks a fixed table of stages until one of them says to finish or stop. The stages pass their
 * results on through the pipeline's session and frame table, and a few fields of the run.
 * `session.processing` is the shared cancel flag: Process sets it, stages check it, and once it is
 * false no further recording is started. Process hands the controls back after a completed,
 * cancelled or halted run alike.
 */
#include "app/driver.h"

#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "analysis/grab.h"
#include "analysis/memory_policy.h"
#include "analysis/ordering.h"
#include "analysis/quality.h"
#include "analysis/stage_runner.h"
#include "analysis/star_tracking.h"
#include "analysis/surface_tracking.h"
#include "app/ap_grid.h"
#include "base/log.h"
#include "stacking/ap_placement.h"
#include "stacking/map_align.h"
#include "stacking/reference_frame.h"
#include "stacking/stack_output.h"

namespace orvanta::app {
namespace {

using session::ProgressBar;
using session::Stage;
using session::StageState;
using session::StatusPanel;

// An image folder keeps its full name; a video is shown without its directories.
std::string displayName(const std::string& container, bool imageFolder) {
    if (imageFolder) return container;
    return std::filesystem::path(container).filename().string();
}

// After a stage: on to the next one, the recording is done (the rest is skipped but the
// recording ends as finished), or it stops here (cancelled, gone, or a stage failed).
enum class Next { go, finish, stop };

// One recording's way through a run: the stages below, in order.
class RecordingRun {
public:
    RecordingRun(analysis::Pipeline& pipeline, const RunPlan& plan, std::int32_t index)
        : pipeline_(pipeline),
          session_(pipeline.session),
          frames_(pipeline.session.frames),
          settings_(pipeline.settings),
          host_(pipeline.host),
          plan_(plan),
          i_(index) {}

    void run();

private:
    Next open();
    Next trackSurface();
    Next trackStars();
    Next analyse();
    Next sortFrames();
    Next placeSurfaceGrid();
    Next localQuality();
    Next reference();
    Next prunePoints();
    Next alignPoints();
    Next stack();
    void finish();

    // The callback is optional; an empty one is skipped.
    void stageEnded(StageEnd stage) {
        if (plan_.stageEnd) plan_.stageEnd(stage, pipeline_);
    }

    // Counts from one: index 0 of 3 recordings reads "1/3".
    std::string fileOfRun() const {
        return std::to_string(i_ + 1) + "/" + std::to_string(plan_.count);
    }

    struct StageStep {
        Next (RecordingRun::*run)();
        bool stackingOnly;
    };
    // The order carries dependencies: tracking settles the surface window before the analysis, the
    // grid needs the sorted frames, and localQuality works out the reference size that reference()
    // uses. Steps marked true are left out of an analysis.
    static constexpr StageStep kStages[] = {
        {&RecordingRun::open, false},         {&RecordingRun::trackSurface, false},
        {&RecordingRun::trackStars, false},   {&RecordingRun::analyse, false},
        {&RecordingRun::sortFrames, false},   {&RecordingRun::placeSurfaceGrid, true},
        {&RecordingRun::localQuality, false}, {&RecordingRun::reference, true},
        {&RecordingRun::prunePoints, true},   {&RecordingRun::alignPoints, true},
        {&RecordingRun::stack, true},
    };

    // These are references, as is the plan, so a run must not outlive the objects it was made
    // from.
    analysis::Pipeline& pipeline_;
    session::TProcessingSession& session_;
    session::TFrames& frames_;
    const session::TSessionSettings& settings_;
    session::Host& host_;
    const RunPlan& plan_;
    const std::int32_t i_;
    bool surface_ = false;
    std::int32_t count_ = 0;
    std::string name_;
    // Set by localQuality and read by reference().
    std::int32_t refCount_ = 0;
    bool skipped_ = false;  // analysed, but nothing to align
};

// A stage that returns `finish` skips the later ones but still gets the closing progress and
// status; `stop` leaves without them. A stop need not end the whole run: when a file is missing,
// `processing` stays true and Process goes on to the next recording.
void RecordingRun::run() {
    for (const StageStep& step : kStages) {
        if (step.stackingOnly && plan_.analyzeOnly) continue;
        const Next next = (this->*step.run)();
        if (next == Next::stop) return;
        if (next == Next::finish) break;
    }
    finish();
}

// The recording in hand is opened and the frame table made ready; one that is gone is
// skipped.
Next RecordingRun::open() {
    sources::TTinyAvi& source = pipeline_.source;
    session_.currentFileInRun = i_;
    host_.setProgress(ProgressBar::allFiles, i_, plan_.count);
    session_.lowMemory = false;
    session_.memoryCheckedAt = session::TProcessingSession::kMemoryNeverChecked;
    session_.currentContainerName = source.getContainerName(i_);
    session_.currentContainer = i_;
    const bool imageFolder = source.isImage();
    std::error_code error;
    // Only a video is looked up on disk here; an image folder is tested by activating it below.
    if (!session_.processing ||
        (!imageFolder && !std::filesystem::exists(session_.currentContainerName, error))) {
        return Next::stop;
    }
    if (imageFolder && !source.setActiveFolderOpen(i_)) return Next::stop;
    session_.outputMinSide = std::min(session_.outputWidth, session_.outputHeight);
    session_.cogThreshold = settings_.CogThreshold;
    // A run over several recordings analyses every one afresh.
    const bool reanalyse = plan_.count > 1 || !frames_.qualityEstimated;
    if (plan_.count > 1) {
        frames_.surfaceScanned = false;
        frames_.qualityEstimated = false;
    }
    if (!imageFolder &&
        !source.Open(session_.currentContainerName, source.getContainerStartFrame(i_),
                     source.getContainerEndFrame(i_))) {
        return Next::stop;
    }
    // The points' data is cleared on every run, the frames' data only when they are to be analysed
    // afresh.
    session_.ClearAllAPDynamics();
    if (reanalyse) session_.ClearAllFrameDynamics();
    source.setColorType(settings_.color);
    // With automatic colour the guessed type is stored, and the gradient bin below depends on it.
    frames_.colorType = settings_.color == session::kColorAuto ? source.getGuessedColorType()
                                                               : source.getColorType();
    frames_.numChannels = source.getNumChannels();
    frames_.avgBrightness = 0.0;
    count_ = source.numFrames();
    session_.SetFrameCount(count_, i_ > 0);
    session_.clearUnreadableFrames();
    host_.setControlEnabled(session::Control::cancel, true);
    // Process set both values from the colour type left by earlier work; they are worked out again
    // now that this recording's type is known.
    session_.gradientBin = analysis::gradientBin(settings_.gradientScale, frames_.colorType);
    session_.groupingFactor = analysis::groupingFactor(session_.gradientBin);
    name_ = displayName(session_.currentContainerName, imageFolder);
    host_.setStatus(StatusPanel::frameCount, "#F " + std::to_string(count_));
    host_.setStatus(StatusPanel::recording, name_ + "   Processing... ");
    if (!plan_.analyzeOnly) host_.setStatus(StatusPanel::fileNumber, fileOfRun());
    LogMessage("  " + fileOfRun() + " file " + session_.currentContainerName +
                   ", frames: " + std::to_string(count_),
               true);
    surface_ = session::surfaceMode(settings_);
    if (reanalyse) {
        if (surface_) {
            // Tracking decides the window; until then it is the whole frame.
            session_.viewOffsetX = 0;
            session_.viewOffsetY = 0;
            // Integer division rounds each side down to a multiple of 8: 1285 becomes 1280.
            session_.outputWidth = source.getWidth() / 8 * 8;
            session_.outputHeight = source.getHeight() / 8 * 8;
            // The value set further up came from the former window, so it has to be renewed.
            session_.outputMinSide = std::min(session_.outputWidth, session_.outputHeight);
        }
        // The table has one entry more than there are frames, and the loop below resets that one
        // too; `order` has exactly `count_` entries.
        frames_.items =
            std::vector<session::TFrameInformation>(static_cast<std::size_t>(count_) + 1);
        frames_.sortedOrder.clear();
        frames_.order.assign(static_cast<std::size_t>(count_), 0);
        frames_.surfaceScanned = false;
        frames_.qualityEstimated = false;
        for (session::TFrameInformation& frame : frames_.items) {
            frame.quality = session::kQualityNotMeasured;
            frame.smartCogExecuted = false;
        }
    } else if (plan_.analyzeOnly) {
        // An analysis repeated on the same recording drops the ratings but keeps the table, so an
        // earlier surface scan can be reused.
        for (session::TFrameInformation& frame : frames_.items)
            frame.quality = session::kQualityNotMeasured;
    }
    analysis::ReadSavePoints(session_, settings_);
    // The last frame's index is the maximum; an empty recording gives 0 instead of -1.
    host_.setProgress(ProgressBar::currentFile, 0, std::max(count_ - 1, 0));
    // When earlier ratings are reused the buffer stage keeps its shown state.
    if (!frames_.qualityEstimated) host_.setStageState(Stage::buffer, StageState::waiting);
    for (Stage stage : {Stage::reference, Stage::align, Stage::stack, Stage::map1, Stage::map2}) {
        host_.setStageState(stage, StageState::waiting);
    }
    host_.showFrame(0);
    return Next::go;
}

Next RecordingRun::trackSurface() {
    if (!surface_) return Next::go;
    // Every surface recording of a run gets its own grid unless the user placed the points.
    if (!plan_.analyzeOnly && plan_.count > 1 && !frames_.containsManualAPs) {
        stacking::ClearAPs(frames_);
    }
    // Only an analysis reuses an earlier scan; a stacking run tracks the surface again.
    if (frames_.surfaceScanned && plan_.analyzeOnly) return Next::go;
    return analysis::TrackSurface(pipeline_) ? Next::go : Next::stop;
}

// Star fields: the star-tracking pass rates and places every frame, in place of the
// analysis; a stacking run after "2) Analyse" uses what that pass found.
Next RecordingRun::trackStars() {
    if (!session::starFieldMode(settings_)) return Next::go;
    // The ratings alone are not enough to skip the pass: `starAlignment` must be set too.
    if (frames_.qualityEstimated && session_.starAlignment && !plan_.analyzeOnly) return Next::go;
    host_.setStageState(Stage::buffer, StageState::running);
    const analysis::StarTrackingResult result = analysis::TrackStars(pipeline_, false);
    if (!result.done) {
        analysis::reportStageCancelled(host_, Stage::buffer);
        return Next::stop;
    }
    host_.setStageState(Stage::buffer, StageState::done);
    host_.setStageTime(Stage::buffer, analysis::stageTimeLabel(result.seconds));
    LogMessage("Done StarTrek " + analysis::stageTimeLabel(result.seconds), true);
    // The pass can complete and the run still have been cancelled, so the flag is checked before
    // the frames are used.
    if (!session_.processing) return Next::stop;
    analysis::leaveOutUnreadableFrames(pipeline_);
    stageEnded(StageEnd::analysed);
    return Next::go;
}

// Buffering and analysis, unless the frames were analysed before (a stacking run after
// "2) Analyse") or rated by their stars.
Next RecordingRun::analyse() {
    // Comes before the early returns, so star fields and recordings with reused ratings get the
    // buffering check as well.
    analysis::bufferingCheck(pipeline_);
    if (!session_.processing) return Next::stop;
    if (session::starFieldMode(settings_)) return Next::go;
    if (frames_.qualityEstimated && !plan_.analyzeOnly) return Next::go;
    host_.setStageState(Stage::buffer, StageState::running);
    const bool done = analysis::BufferAndAnalyze(pipeline_);
    // Ratings count only when the analysis finished and the run was not cancelled. Otherwise the
    // flag stays false, and open() starts afresh next time.
    frames_.qualityEstimated = session_.processing && done;
    host_.setStageState(Stage::buffer,
                        frames_.qualityEstimated ? StageState::done : StageState::failed);
    if (!session_.processing) return Next::stop;
    analysis::leaveOutUnreadableFrames(pipeline_);
    stageEnded(StageEnd::analysed);
    return Next::go;
}

Next RecordingRun::sortFrames() {
    // Turns the total gathered since open() set it to zero into a mean; the guard avoids dividing
    // by zero for an empty recording.
    if (count_ > 0) frames_.avgBrightness /= count_;
    analysis::MarkDuplicateFrames(frames_);
    // With a single quality value per frame there is nothing to combine.
    if (frames_.qualityCount > 1) analysis::CombineEdgeSectors(session_, settings_);
    if (settings_.TurnOffMisformedFrames) analysis::MarkMisformedFrames(frames_);
    analysis::SortFrames(frames_);
    // The marks above are set before the sort, and the worst fraction is cut from the frames after
    // it.
    if (settings_.DiscardWorstGlobalQuality)
        analysis::DiscardWorstFrames(frames_, settings_.discardFraction);
    stageEnded(StageEnd::sorted);
    return Next::go;
}

// A surface grid goes on the best frame once the frames are sorted.
Next RecordingRun::placeSurfaceGrid() {
    // A run over several recordings replaces the grid each time unless points were placed by hand;
    // a single recording gets one only when the plan asks for it and no points exist.
    const bool newGrid = (plan_.count > 1 && !frames_.containsManualAPs) ||
                         (plan_.gridWhenNoPoints && frames_.numAlignmentPoints == 0);
    if (surface_ && newGrid) {
        stacking::ClearAPs(frames_);
        // With no sorted frames the grid falls back to frame 0.
        const std::int32_t best = frames_.sortedOrder.empty() ? 0 : frames_.sortedOrder.front();
        // The number of points added is not needed here: if there are none, localQuality ends the
        // recording.
        placeGridOnFrame(pipeline_, best, false);
    }
    return Next::go;
}

// The reference size and every point's own frame order.
Next RecordingRun::localQuality() {
    // An analysis may go on without points, but stacking needs at least one. Returning `finish`
    // still closes the recording's progress display, and `skipped_` holds back the "finished" log
    // line.
    if (!plan_.analyzeOnly && frames_.numAlignmentPoints <= 0) {
        LogMessage("  skipped processing, no APs!");
        skipped_ = true;
        return Next::finish;
    }
    refCount_ = settings_.refCount;
    if (settings_.AutoReferenceSize) {
        // The last argument is at least 1000: 300 frames pass 1000, 5000 frames pass 5000.
        refCount_ = stacking::AutoReferenceSize(frames_, 100, 0.66, std::max(1000, count_));
    }
    frames_.prefWidth = session_.outputWidth;
    frames_.prefHeight = session_.outputHeight;
    // Without points, or with the gradient setting off, the per-point ordering is left out and the
    // stage still succeeds.
    if (frames_.numAlignmentPoints > 0 && settings_.gradient &&
        !analysis::LocalQualitySort(pipeline_, settings_.multithreading)) {
        return Next::stop;
    }
    stageEnded(StageEnd::pointsOrdered);
    return Next::go;
}

Next RecordingRun::reference() {
    LogMessage("Checking if enough memory is available before Reference frame creation...", true);
    // Memory is dealt with before the reference frame is made, and again in alignPoints before the
    // next heavy step.
    analysis::SolvePotentialMemoryShortage(pipeline_);
    // The size is capped one below the frame count: 200 asked for with 100 frames gives 99.
    return stacking::CreateReferenceFrame(pipeline_, std::min(refCount_, frames_.count - 1))
               ? Next::go
               : Next::stop;
}

Next RecordingRun::prunePoints() {
    stacking::PruneAlignmentPoints(session_, false, surface_);
    if (frames_.numAlignmentPoints > 0) return Next::go;
    LogMessage(" There are no valid alignment points left!");
    host_.showMessage("Oops, there are no valid alignment points left!");
    // Losing all points ends this recording only, and the run goes on to the next; a cancelled run
    // stops instead.
    return session_.processing ? Next::finish : Next::stop;
}

Next RecordingRun::alignPoints() {
    // The stack rectangles are set for the pruned points, before these are aligned.
    stacking::SetStackRects(session_, settings_.smartStackRect);
    LogMessage("Checking if enough memory is available before Aligning...", true);
    analysis::SolvePotentialMemoryShortage(pipeline_);
    if (!stacking::AlignPoints(pipeline_)) return Next::stop;
    stageEnded(StageEnd::pointsAligned);
    // Ends the recording as finished with no stack written, after the callback has seen the
    // aligned points.
    if (plan_.stopAfterAlignment) return session_.processing ? Next::finish : Next::stop;
    return Next::go;
}

Next RecordingRun::stack() {
    return stacking::StackOutputs(pipeline_) ? Next::go : Next::stop;
}

void RecordingRun::finish() {
    if (!skipped_) LogMessage("  " + fileOfRun() + " finished processing file", true);
    host_.setProgress(ProgressBar::allFiles, i_ + 1, plan_.count);
    host_.setStatus(StatusPanel::recording, name_ + "   Done");
    if (!plan_.analyzeOnly) host_.setStatus(StatusPanel::fileNumber, fileOfRun());
    // Fills the bar to its end even when stages were skipped.
    host_.setProgress(ProgressBar::currentFile, std::max(count_ - 1, 0), std::max(count_ - 1, 0));
}

}  // namespace

RunPlan ProcessingDriver::plan(bool AnalyzeOnly) const {
    RunPlan plan;
    plan.analyzeOnly = AnalyzeOnly;
    plan.count = pipeline_.source.numContainers();
    // An analysis is of the current recording only.
    if (AnalyzeOnly) plan.count = std::min(plan.count, 1);
    // `count` stays the full number when a run starts later: a start index of 2 with 5 recordings
    // handles indices 2 to 4, and the first is labelled "3/5". A start index at or past the count
    // runs nothing.
    plan.first = AnalyzeOnly ? 0 : startIndex;
    plan.end = plan.count;
    plan.stopAfterAlignment = stopAfterAlignment;
    plan.gridWhenNoPoints = gridWhenNoPoints;
    plan.stageEnd = stageEnd;
    return plan;
}

void ProcessingDriver::Process(bool AnalyzeOnly) {
    session::TProcessingSession& session = pipeline_.session;
    const session::TSessionSettings& settings = pipeline_.settings;
    session::Host& host = pipeline_.host;
    sources::TTinyAvi& source = pipeline_.source;

    // The run works on the session's copy of the buffering mode; the value at the start is kept to
    // be put back at the end.
    const std::int32_t bufferingAtStart = settings.buffering;
    session.bufferingMode = settings.buffering;
    session.memoryClearedThisRun = false;
    session.outputsWritten.clear();
    host.setNote("Processing...");
    LogMessage("Processing started", true);
    host.setControlEnabled(session::Control::frameSlider, false);
    host.setControlEnabled(session::Control::frameNumber, false);
    // Set before the first pumpEvents below; setting it later would wipe out a cancel that arrives
    // while those events are handled.
    session.processing = true;
    host.setControlEnabled(session::Control::controls, false);
    session.gradientBin = analysis::gradientBin(settings.gradientScale, session.frames.colorType);
    session.groupingFactor = analysis::groupingFactor(session.gradientBin);

    std::string name;
    bool failed = false;
    halted_ = false;
    cancelled_ = false;
    // A master that does not fit a recording's frames switches itself off: the user hears of
    // it once that recording is done.
    analysis::LoadedMasters masters = analysis::loadedMasters(session);
    haltMessage_.clear();
    try {
        host.pumpEvents();
        host.setProgress(ProgressBar::allFiles, 0, 0);
        source.setSerForce8Bit(settings.serForce8Bit);
        const RunPlan runPlan = plan(AnalyzeOnly);
        for (std::int32_t i = runPlan.first; i < runPlan.end; ++i) {
            // Taken anew for each recording, so a master that switches off is reported with the
            // recording that caused it and not again with the next.
            masters = analysis::loadedMasters(session);
            // A temporary object per recording: its fields start from their defaults, and only the
            // pipeline's state carries over.
            RecordingRun(pipeline_, runPlan, i).run();
            analysis::reportMastersSwitchedOff(pipeline_, masters);
            // Read after the run because open() sets the container name; the cancelled status
            // below shows it.
            name = displayName(session.currentContainerName, source.isImage());
            if (!session.processing) break;
        }
    } catch (const std::exception& error) {
        // The report inside the loop is bypassed by an exception, so it is made here from the
        // latest snapshot; `masters` is declared outside the try block for this.
        analysis::reportMastersSwitchedOff(pipeline_, masters);
        // The library's "std::bad_alloc" tells a user nothing.
        const bool memory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
        haltMessage_ =
            std::string("QZ!2 execution halted. ") + (memory ? "out of memory" : error.what());
        LogMessage(haltMessage_);
        host.showMessage(haltMessage_);
        failed = true;
        halted_ = true;
    }
    if (!failed) {
        // Without an exception, the flag alone tells a completed run from a cancelled one;
        // recordings that were skipped still count as completed.
        if (session.processing) {
            host.setNote("Done!");
            LogMessage("Processing completed", true);
        } else {
            cancelled_ = true;
            host.setProgress(ProgressBar::allFiles, 0, 0);
            host.setProgress(ProgressBar::currentFile, 0, 0);
            host.setNote("Processing Cancelled!");
            host.setStatus(StatusPanel::recording, name + "   Cancelled");
            LogMessage("Processing was cancelled");
        }
    }
    host.setControlEnabled(session::Control::controls, true);
    // Follows the general switch, so that whether stacking is possible has the last word on this
    // control.
    host.setControlEnabled(session::Control::stack, session.canStack());
    // Cleared only after the completed or cancelled outcome has been read from it, and before the
    // frame is redrawn.
    session.processing = false;
    host.setControlEnabled(session::Control::cancel, false);
    host.setControlEnabled(session::Control::frameSlider, true);
    host.setControlEnabled(session::Control::frameNumber, true);
    host.redrawFrame();
    analysis::showMemoryUsage(host);
    // Undoes any change the run made to the session's buffering mode, so the next one does not
    // inherit it.
    session.bufferingMode = bufferingAtStart;
}

}  // namespace orvanta::app
