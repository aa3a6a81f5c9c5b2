/*
 * Turns a recording with aligned points into stack files. StackOutputs fixes the output scale,
 * walks the requested stack sizes and calls StackOutput for those the recording can fill; that
 * runs the stacking passes, builds the sharpness maps and ends in RecombineAndSave, which blends
 * the point stacks and writes the result. The steps pass their data on through the shared session,
 * so they must run in this order, and a false result ends the remaining outputs. When a run leaves
 * no file, noStackReason works out an explanation from the settings and the session.
 */
#include "stacking/stack_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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
    return recordingNames(session.outputFolder, session.currentContainerName, imageFolder);
}

RecordingNames recordingNames(const std::filesystem::path& outputFolder,
                              const std::string& containerName, bool imageFolder) {
    // For a file "/data/jup.ser" the base is "jup" and the folder "/data". For an image folder
    // "/data/set.1" the base keeps its dot, "set.1", and the folder is that directory itself. A
    // set output folder replaces the folder in both cases, never the base.
    const std::filesystem::path recording(containerName);
    RecordingNames names;
    // A folder of images is its own output folder and names its stacks.
    names.base = imageFolder ? recording.filename().string() : recording.stem().string();
    names.folder = !outputFolder.empty() ? outputFolder
                   : imageFolder         ? recording
                                         : recording.parent_path();
    // A bare file name such as "jup.ser" has no parent path, so the current directory is used.
    if (names.folder.empty()) names.folder = ".";
    return names;
}

std::string noStackReason(const session::TProcessingSession& session,
                          const session::TSessionSettings& settings) {
    // The checks go from general to specific and the first that applies supplies the text, so
    // later ones can rely on there being points and an output kind to write.
    if (session.frames.numAlignmentPoints <= 0) return "no alignment point fits the recording";
    if (session.suppressRawOutput && !settings.saveConvolved) {
        return "the RAW stacks are switched off (/monitoring_no_raw) and no sharpened copy is "
               "asked for";
    }
    const std::int32_t count = session.frames.count;
    // The frames each stack size asks for, as the stack list counts them.
    std::vector<std::int32_t> asked;
    for (const std::int32_t frames :
         {settings.atFrame1, settings.atFrame2, settings.atFrame3, settings.atFrame4}) {
        if (frames > 0) asked.push_back(frames);
    }
    for (const std::int32_t percent : {settings.atPercentage1, settings.atPercentage2,
                                       settings.atPercentage3, settings.atPercentage4}) {
        if (percent > 0) {
            // Rounds to the nearest whole frame, with halves going to the even number in the
            // default rounding mode: 25 % of 250 is 62.5 and counts as 62. A small percentage can
            // come out as 0 and is then listed as such.
            asked.push_back(static_cast<std::int32_t>(std::nearbyint(percent / 100.0 * count)));
        }
    }
    if (asked.empty()) return "every stack size is 0";
    if (count < 2) {
        return "the recording has " + std::to_string(count) +
               " frame(s) and a stack takes at least 2";
    }
    // Sorting brings equal sizes together so that unique can drop them, and the message lists each
    // size once in rising order.
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    // One usable size is enough to rule out the stack sizes as the cause, so the empty text tells
    // the caller that the reason lies elsewhere.
    if (std::any_of(asked.begin(), asked.end(),
                    [count](std::int32_t frames) { return frames >= 2 && frames <= count; })) {
        return {};
    }
    std::string list;
    for (const std::int32_t frames : asked) {
        list += (list.empty() ? "" : ", ") + std::to_string(frames);
    }
    // With 100 frames and sizes 500 and 1000, this reads "a stack takes 2 to 100 frames of this
    // recording and the stack sizes ask for 500, 1000".
    return "a stack takes 2 to " + std::to_string(count) +
           " frames of this recording and the stack sizes ask for " + list;
}

void RecombineAndSave(analysis::Pipeline& pipeline, const std::string& namePart,
                      std::int32_t scaleFilter, bool nearest, float sigma, bool withBlurTag,
                      std::int32_t jobs) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& settings = pipeline.settings;
    session::Host& host = pipeline.host;
    const auto start = std::chrono::steady_clock::now();
    // Must come before the writing below, which takes its picture from session.finalStack.
    Recombine(pipeline, scaleFilter, nearest, sigma, jobs);

    const RecordingNames names = recordingNames(session, pipeline.source.isImage());
    output::OutputRequest request;
    request.folder = names.folder;
    request.base = names.base;
    // Blanks are trimmed before the test, so a prefix of spaces adds no stray underscore, while "
    // Jup " becomes "Jup_".
    request.prefix = std::string(trimBlanks(settings.outputPrefix));
    if (!request.prefix.empty()) request.prefix += "_";
    request.tag = QualityTag(settings);
    // The cast drops the fraction: a sigma of 8.0 gives "_b8", one of 3.7 would give "_b3".
    if (withBlurTag) request.tag += "_b" + std::to_string(static_cast<std::int32_t>(sigma));
    request.tag += "_ap" + std::to_string(session.frames.numAlignmentPoints);
    request.namePart = namePart;
    request.planetRecording = settings.Planet;
    request.suppressRaw = session.suppressRawOutput;
    if (session.recordingsExpanded) request.expansionNumber = session.currentFileInRun;
    // The empty file name makes the alignment replace the stack in place. Its outcome is dropped,
    // so a refused alignment does not stop the writing.
    request.alignChannels = [&pipeline](session::TImageStack& stack) {
        (void)AlignRGBStack(pipeline, stack, {}, true);
    };
    request.written = [&session](const std::filesystem::path& file) {
        session.outputsWritten.push_back(file);
    };
    host.setStageTime(session::Stage::map2, "Saving...");
    LogMessage("Pre Stack To Anything");
    const output::OutputFiles files =
        output::StackToAnything(session.finalStack, settings, session.sharpeningKernel, request);
    LogMessage("Post Stack To Anything");
    // Follows raw stacks only; when just a sharpened copy was written, the earlier path stays.
    if (!files.raw.empty()) session.lastStackPath = files.raw.string();
    if (!files.raw.empty() || !files.sharpened.empty())
        host.stacksWritten(files.raw, files.sharpened);
    // The clock started before recombination, so the time shown covers blending and saving
    // together.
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
    // Reset once per output, ahead of the pass loop and not between passes, because the same
    // points serve one requested size after another.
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
        // Skipped before the first pass, when there are no sums yet. With three passes it runs
        // twice, and the last pass is left as sums and weights, which is the form the sharpness
        // maps divide.
        if (pass > 0) {
            for (std::int32_t p = 1; p <= frames.numAlignmentPoints; ++p)
                EndStatisticsPass(frames.AlignmentPoints[static_cast<std::size_t>(p)].result);
        }
        done = StackingRun(pipeline, N, passes[pass], jobs);
    }
    // The processing flag is checked as well, so a stop requested during the last pass also ends
    // the output before anything is written.
    if (!done || !session.processing) return false;
    analysis::requireSelectedFramesRead(pipeline);
    host.setStageState(session::Stage::stack, session::StageState::done);
    host.setControlEnabled(session::Control::cancel, false);

    image::TKernel1D smoothing;
    // One decision sets both the width of the map smoothing and the mask blur further down, which
    // keeps the two in step.
    const bool smooth = smoothRecombination(settings, frames.colorType);
    image::makeGaussHalfKernel(smooth ? 16.0f : 10.0f, 0.01f, smoothing);
    SharpnessOptions options;
    options.scale = session.stackScale;
    options.resampled = settings.drizzle != session::kDrizzleOff;
    // Points at a local kernel, which is valid here because the maps are finished before this
    // function returns.
    options.smoothing = &smoothing;
    if (!BuildSharpnessMaps(pipeline, jobs, options)) return false;

    RecombineAndSave(pipeline, namePart, -1, settings.useNearestRecombination, smooth ? 8.0f : 3.0f,
                     false, jobs);
    return true;
}

bool StackOutputs(analysis::Pipeline& pipeline) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& settings = pipeline.settings;
    // Set before the first output, since StackOutput reads the scale from the session when it
    // sizes the maps.
    session.stackScale = outputScale(settings.drizzle);
    for (const analysis::StackRequest& request : analysis::stackList(session, settings)) {
        // Sizes the recording cannot fill are skipped, not treated as errors: with 250 frames, a
        // request for 500 is passed over and one for 100 still runs. If all are skipped, the
        // result can be true with no file written.
        if (request.frames < 2 || request.frames > session.frames.count) continue;
        if (!StackOutput(pipeline, request.frames, request.stem)) return false;
    }
    pipeline.host.setProgress(session::ProgressBar::currentFile, 1, 1);
    // Returns the flag instead of a plain true, so a stop that arrives after the last output is
    // still reported as a cancellation.
    return session.processing;
}

}  // namespace orvanta::stacking
