#include "app/driver.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "analysis/grab.h"
#include "analysis/memory_policy.h"
#include "analysis/ordering.h"
#include "analysis/quality.h"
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

std::string displayName(const std::string& container, bool imageFolder) {
    if (imageFolder) return container;
    return std::filesystem::path(container).filename().string();
}

}  // namespace

void ProcessingDriver::Process(bool AnalyzeOnly) {
    session::TProcessingSession& session = pipeline_.session;
    const session::TSessionSettings& settings = pipeline_.settings;
    session::Host& host = pipeline_.host;
    sources::TTinyAvi& source = pipeline_.source;

    const std::int32_t bufferingAtStart = settings.buffering;
    session.bufferingMode = settings.buffering;
    session.memoryClearedThisRun = false;
    session.outputsWritten.clear();
    host.setNote("Processing...");
    LogMessage("Processing started", true);
    host.setControlEnabled(session::Control::frameSlider, false);
    host.setControlEnabled(session::Control::frameNumber, false);
    session.processing = true;
    host.setControlEnabled(session::Control::controls, false);
    session.gradientBin = analysis::gradientBin(settings.gradientScale, session.frames.colorType);
    session.groupingFactor = analysis::groupingFactor(session.gradientBin);

    std::string name;
    bool failed = false;
    halted_ = false;
    cancelled_ = false;
    try {
        host.pumpEvents();
        host.setProgress(ProgressBar::allFiles, 0, 0);
        source.setSerForce8Bit(settings.serForce8Bit);
        std::int32_t N = source.numContainers();
        if (AnalyzeOnly) N = std::min(N, 1);
        bool reanalyse = false;
        for (std::int32_t i = AnalyzeOnly ? 0 : startIndex; i < N; ++i) {
            processRecording(i, N, AnalyzeOnly, reanalyse);
            name = displayName(session.currentContainerName, source.isImage());
            if (!session.processing) break;
        }
    } catch (const std::exception& error) {
        const std::string message = std::string("QZ!2 execution halted. ") + error.what();
        LogMessage(message);
        host.showMessage(message);
        failed = true;
        halted_ = true;
    }
    if (!failed) {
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
    host.setControlEnabled(session::Control::stack, session.canStack());
    session.processing = false;
    host.setControlEnabled(session::Control::cancel, false);
    host.setControlEnabled(session::Control::frameSlider, true);
    host.setControlEnabled(session::Control::frameNumber, true);
    host.redrawFrame();
    analysis::showMemoryUsage(host);
    session.bufferingMode = bufferingAtStart;
}

void ProcessingDriver::processRecording(std::int32_t i, std::int32_t N, bool AnalyzeOnly,
                                        bool& reanalyse) {
    session::TProcessingSession& session = pipeline_.session;
    const session::TSessionSettings& settings = pipeline_.settings;
    session::Host& host = pipeline_.host;
    sources::TTinyAvi& source = pipeline_.source;
    session::TFrames& frames = session.frames;

    // The recording in hand; one that is gone is skipped.
    session.currentFileInRun = i;
    host.setProgress(ProgressBar::allFiles, i, N);
    session.lowMemory = false;
    session.currentContainerName = source.getContainerName(i);
    session.currentContainer = i;
    const bool imageFolder = source.isImage();
    std::error_code error;
    if (!session.processing ||
        (!imageFolder && !std::filesystem::exists(session.currentContainerName, error))) {
        return;
    }
    if (imageFolder && !source.setActiveFolderOpen(i)) return;
    session.outputMinSide = std::min(session.outputWidth, session.outputHeight);
    session.cogThreshold = settings.CogThreshold;
    // A run over several recordings analyses every one afresh.
    if (N > 1) {
        reanalyse = true;
        frames.surfaceScanned = false;
        frames.qualityEstimated = false;
    } else if (!frames.qualityEstimated) {
        reanalyse = true;
    }
    if (!imageFolder && !source.Open(session.currentContainerName, source.getContainerStartFrame(i),
                                     source.getContainerEndFrame(i))) {
        return;
    }
    session.ClearAllAPDynamics();
    if (reanalyse) session.ClearAllFrameDynamics();
    source.setColorType(settings.color);
    frames.colorType = settings.color == session::kColorAuto ? source.getGuessedColorType()
                                                             : source.getColorType();
    frames.numChannels = source.getNumChannels();
    frames.avgBrightness = 0.0;
    const std::int32_t count = source.numFrames();
    session.SetFrameCount(count, i > 0);
    host.setControlEnabled(session::Control::cancel, true);
    session.gradientBin = analysis::gradientBin(settings.gradientScale, frames.colorType);
    session.groupingFactor = analysis::groupingFactor(session.gradientBin);
    const std::string name = displayName(session.currentContainerName, imageFolder);
    host.setStatus(StatusPanel::frameCount, "#F " + std::to_string(count));
    host.setStatus(StatusPanel::recording, name + "   Processing... ");
    if (!AnalyzeOnly) {
        host.setStatus(StatusPanel::fileNumber, std::to_string(i + 1) + "/" + std::to_string(N));
    }
    LogMessage("  " + std::to_string(i + 1) + "/" + std::to_string(N) + " file " +
                   session.currentContainerName + ", frames: " + std::to_string(count),
               true);
    const bool surface = session::surfaceMode(settings);
    if (reanalyse) {
        if (surface) {
            // Tracking decides the window; until then it is the whole frame.
            session.viewOffsetX = 0;
            session.viewOffsetY = 0;
            session.outputWidth = source.getWidth() / 8 * 8;
            session.outputHeight = source.getHeight() / 8 * 8;
            session.outputMinSide = std::min(session.outputWidth, session.outputHeight);
        }
        frames.items = std::vector<session::TFrameInformation>(static_cast<std::size_t>(count) + 1);
        frames.sortedOrder.clear();
        frames.order.assign(static_cast<std::size_t>(count), 0);
        frames.surfaceScanned = false;
        frames.qualityEstimated = false;
        for (session::TFrameInformation& frame : frames.items) {
            frame.quality = session::kQualityNotMeasured;
            frame.smartCogExecuted = false;
        }
    } else if (AnalyzeOnly) {
        for (session::TFrameInformation& frame : frames.items)
            frame.quality = session::kQualityNotMeasured;
    }
    analysis::ReadSavePoints(session, settings);
    host.setProgress(ProgressBar::currentFile, 0, std::max(count - 1, 0));
    if (!frames.qualityEstimated) host.setStageState(Stage::buffer, StageState::waiting);
    for (Stage stage : {Stage::reference, Stage::align, Stage::stack, Stage::map1, Stage::map2}) {
        host.setStageState(stage, StageState::waiting);
    }
    host.showFrame(0);
    // Star fields are tracked by their stars, which this build cannot do yet.
    if (session::starFieldMode(settings)) {
        throw std::runtime_error("Star-field tracking is not available in this build");
    }
    // Every surface recording of a run gets its own grid unless the user placed the points.
    if (!AnalyzeOnly && N > 1 && surface && !frames.containsManualAPs) {
        stacking::ClearAPs(frames);
    }
    if (surface && (!frames.surfaceScanned || !AnalyzeOnly)) {
        if (!analysis::TrackSurface(pipeline_, i)) return;
    }
    analysis::bufferingCheck(pipeline_);
    if (!session.processing) return;
    if (!frames.qualityEstimated || AnalyzeOnly) {
        host.setStageState(Stage::buffer, StageState::running);
        const bool done = analysis::BufferAndAnalyze(pipeline_, i);
        frames.qualityEstimated = session.processing && done;
        host.setStageState(Stage::buffer,
                           frames.qualityEstimated ? StageState::done : StageState::failed);
        if (!session.processing) return;
    }
    if (count > 0) frames.avgBrightness /= count;
    analysis::MarkDuplicateFrames(frames);
    if (frames.qualityCount > 1) analysis::CombineEdgeSectors(session, settings);
    if (settings.TurnOffMisformedFrames) analysis::MarkMisformedFrames(frames);
    analysis::SortFrames(frames);
    if (settings.DiscardWorstGlobalQuality)
        analysis::DiscardWorstFrames(frames, settings.discardFraction);
    if (!AnalyzeOnly && surface &&
        ((N > 1 && !frames.containsManualAPs) ||
         (gridWhenNoPoints && frames.numAlignmentPoints == 0))) {
        stacking::ClearAPs(frames);
        const std::int32_t best = frames.sortedOrder.empty() ? 0 : frames.sortedOrder.front();
        placeGridOnFrame(pipeline_, best, false);
    }
    if (AnalyzeOnly || frames.numAlignmentPoints > 0) {
        std::int32_t refCount = settings.refCount;
        if (settings.AutoReferenceSize) {
            refCount = stacking::AutoReferenceSize(frames, 100, 0.66, std::max(1000, count));
        }
        frames.prefWidth = session.outputWidth;
        frames.prefHeight = session.outputHeight;
        if (frames.numAlignmentPoints > 0 && settings.gradient) {
            if (!analysis::LocalQualitySort(pipeline_, settings.multithreading)) return;
        }
        if (!AnalyzeOnly && !stackRecording(i, refCount)) return;
        LogMessage(
            "  " + std::to_string(i + 1) + "/" + std::to_string(N) + " finished processing file",
            true);
    } else {
        LogMessage("  skipped processing, no APs!");
    }
    host.setProgress(ProgressBar::allFiles, i + 1, N);
    host.setStatus(StatusPanel::recording, name + "   Done");
    if (!AnalyzeOnly) {
        host.setStatus(StatusPanel::fileNumber, std::to_string(i + 1) + "/" + std::to_string(N));
    }
    host.setProgress(ProgressBar::currentFile, std::max(count - 1, 0), std::max(count - 1, 0));
}

bool ProcessingDriver::stackRecording(std::int32_t i, std::int32_t refCount) {
    session::TProcessingSession& session = pipeline_.session;
    const session::TSessionSettings& settings = pipeline_.settings;
    session::TFrames& frames = session.frames;
    LogMessage("Checking if enough memory is available before Reference frame creation...", true);
    analysis::SolvePotentialMemoryShortage(pipeline_);
    if (!stacking::CreateReferenceFrame(pipeline_, i, std::min(refCount, frames.count - 1))) {
        return false;
    }
    stacking::PruneAlignmentPoints(session, false, session::surfaceMode(settings));
    if (frames.numAlignmentPoints <= 0) {
        LogMessage(" There are no valid alignment points left!");
        pipeline_.host.showMessage("Oops, there are no valid alignment points left!");
        return session.processing;
    }
    stacking::SetStackRects(session, settings.smartStackRect);
    LogMessage("Checking if enough memory is available before Aligning...", true);
    analysis::SolvePotentialMemoryShortage(pipeline_);
    if (!stacking::AlignPoints(pipeline_, i)) return false;
    if (stopAfterAlignment) return session.processing;
    return stacking::StackOutputs(pipeline_);
}

}  // namespace orvanta::app
