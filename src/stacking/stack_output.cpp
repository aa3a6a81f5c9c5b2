#include "stacking/stack_output.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "analysis/ordering.h"
#include "analysis/stage_runner.h"
#include "base/log.h"
#include "base/text.h"
#include "image/blur.h"
#include "image/color_code.h"
#include "output/stack_writer.h"
#include "session/image_stack.h"
#include "stacking/map_stack.h"
#include "stacking/recombine.h"
#include "stacking/rgb_align.h"
#include "stacking/sharpness_map.h"

namespace orvanta::stacking {

bool smoothRecombination(const session::TSessionSettings& settings,
                         std::int32_t colorType) noexcept {
    return settings.UtlraSmoothMAP_recombination || settings.drizzle != session::kDrizzleOff ||
           image::isBayer(colorType);
}

RecordingNames recordingNames(const session::TProcessingSession& session, bool imageFolder) {
    const std::filesystem::path recording(session.currentContainerName);
    RecordingNames names;
    // A folder of images is its own output folder and names its stacks.
    names.base = imageFolder ? recording.filename().string() : recording.stem().string();
    names.folder = !session.outputFolder.empty() ? session.outputFolder
                   : imageFolder                 ? recording
                                                 : recording.parent_path();
    if (names.folder.empty()) names.folder = ".";
    return names;
}

void RecombineAndSave(analysis::Pipeline& pipeline, const std::string& namePart,
                      std::int32_t scaleFilter, bool nearest, float sigma, bool withBlurTag,
                      std::int32_t jobs) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& settings = pipeline.settings;
    session::Host& host = pipeline.host;
    const auto start = std::chrono::steady_clock::now();
    Recombine(pipeline, scaleFilter, nearest, sigma, jobs);

    const RecordingNames names = recordingNames(session, pipeline.source.isImage());
    output::OutputRequest request;
    request.folder = names.folder;
    request.base = names.base;
    request.prefix = std::string(trimBlanks(settings.outputPrefix));
    if (!request.prefix.empty()) request.prefix += "_";
    request.tag = QualityTag(settings);
    if (withBlurTag) request.tag += "_b" + std::to_string(static_cast<std::int32_t>(sigma));
    request.tag += "_ap" + std::to_string(session.frames.numAlignmentPoints);
    request.namePart = namePart;
    request.planetRecording = settings.Planet;
    request.suppressRaw = session.suppressRawOutput;
    if (session.recordingsExpanded) request.expansionNumber = session.currentFileInRun;
    request.alignChannels = [&pipeline](session::TImageStack& stack) {
        (void)AlignRGBStack(pipeline, stack, {}, true);
    };
    host.setStageTime(session::Stage::map2, "Saving...");
    LogMessage("Pre Stack To Anything");
    const output::OutputFiles files =
        output::StackToAnything(session.finalStack, settings, session.sharpeningKernel, request);
    LogMessage("Post Stack To Anything");
    if (!files.sharpened.empty()) session.outputsWritten.push_back(files.sharpened);
    if (!files.raw.empty()) {
        session.outputsWritten.push_back(files.raw);
        session.lastStackPath = files.raw.string();
    }
    host.setStageTime(
        session::Stage::map2,
        analysis::stageTimeLabel(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()));
    host.setStageState(session::Stage::map2, session::StageState::done);
}

bool StackOutput(analysis::Pipeline& pipeline, std::int32_t N, const std::string& namePart) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& settings = pipeline.settings;
    session::TFrames& frames = session.frames;
    session::Host& host = pipeline.host;
    const std::int32_t jobs = settings.multithreading;

    PointMeansForOutput(session, settings, N);
    for (std::int32_t p = 1; p <= frames.numAlignmentPoints; ++p)
        frames.AlignmentPoints[static_cast<std::size_t>(p)].initialized = false;
    host.setProgress(session::ProgressBar::currentFile, 0, 0);
    host.setStageState(session::Stage::stack, session::StageState::running);
    if (!session.processing) return false;

    // Sigma clipping stacks twice or three times: statistics passes first, each ended by
    // turning its sums into means and spreads, then the pass that keeps only values near the
    // mean.
    std::vector<float> passes = {0.0f};
    if (settings.sigmaClipping == 1) passes = {0.5f, 2.0f};
    if (settings.sigmaClipping == 2) passes = {0.5f, 2.0f, 1.8f};
    bool done = true;
    for (std::size_t pass = 0; pass < passes.size() && done; ++pass) {
        if (pass > 0) {
            for (std::int32_t p = 1; p <= frames.numAlignmentPoints; ++p)
                EndStatisticsPass(frames.AlignmentPoints[static_cast<std::size_t>(p)].result);
        }
        done = StackingRun(pipeline, N, passes[pass], jobs);
    }
    if (!done || !session.processing) return false;
    host.setStageState(session::Stage::stack, session::StageState::done);
    host.setControlEnabled(session::Control::cancel, false);

    image::TKernel1D smoothing;
    const bool smooth = smoothRecombination(settings, frames.colorType);
    image::makeGaussHalfKernel(smooth ? 16.0f : 10.0f, 0.01f, smoothing);
    SharpnessOptions options;
    options.scale = session.stackScale;
    options.resampled = settings.drizzle != session::kDrizzleOff;
    options.smoothing = &smoothing;
    if (!BuildSharpnessMaps(pipeline, jobs, options)) return false;

    RecombineAndSave(pipeline, namePart, -1, settings.useNearestRecombination, smooth ? 8.0f : 3.0f,
                     false, jobs);
    return true;
}

bool StackOutputs(analysis::Pipeline& pipeline) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& settings = pipeline.settings;
    session.stackScale = outputScale(settings.drizzle);
    for (const analysis::StackRequest& request : analysis::stackList(session, settings)) {
        if (request.frames < 2 || request.frames > session.frames.count) continue;
        if (!StackOutput(pipeline, request.frames, request.stem)) return false;
    }
    pipeline.host.setProgress(session::ProgressBar::currentFile, 1, 1);
    return session.processing;
}

}  // namespace orvanta::stacking
