/*
 * Brings the processing session in step with its frame source when a recording opens or closes.
 * recordingOpened reads count, colour type and size from an already opened source, rebuilds the
 * per-frame tables and has chooseOutputSize derive the output window. CloseCurrentFile empties the
 * same tables, resets what the host shows and closes the source as its last step. Both drop the
 * point and frame dynamics before the frame count changes.
 */
#include "app/open_recording.h"

#include "session/image_stack.h"

#include <algorithm>

namespace orvanta::app {

void chooseOutputSize(session::TProcessingSession& session,
                      const session::TSessionSettings& settings, const sources::TTinyAvi& source) {
    const bool singleImage = source.isImage() && source.numFrames() == 1;
    if (settings.rememberSize && settings.Planet && !singleImage) {
        // The size sliders end at the size limits and at twice the frame.
        const auto slider = [](std::int32_t preferred, std::int32_t limit, std::int32_t frame) {
            // Each side is counted in steps of 8 before the smallest wins, so the result is a
            // multiple of 8. The frame is rounded down before doubling: with preferred 1500, limit
            // 1600 and frame 643 the candidates are 187, 200 and 160 steps, which gives 1280.
            return std::min({preferred / 8, limit / 8, frame / 8 * 2}) * 8;
        };
        session.outputWidth = slider(settings.prefWidth, settings.maxWidth, source.getWidth());
        session.outputHeight = slider(settings.prefHeight, settings.maxHeight, source.getHeight());
    } else {
        // Integer division drops the remainder, so a width of 1003 becomes 1000.
        session.outputWidth = source.getWidth() / 8 * 8;
        session.outputHeight = source.getHeight() / 8 * 8;
    }
    // A source narrower than 8 pixels still gets a window of one step.
    session.outputWidth = std::max(session.outputWidth, 8);
    session.outputHeight = std::max(session.outputHeight, 8);
    // Taken after both sides are raised to at least 8, so it is never below 8 either.
    session.outputMinSide = std::min(session.outputWidth, session.outputHeight);
    session.viewOffsetX = 0;
    session.viewOffsetY = 0;
}

void recordingOpened(session::TProcessingSession& session,
                     const session::TSessionSettings& settings, sources::TTinyAvi& source) {
    session::TFrames& frames = session.frames;
    // The table counts as unavailable while it is rebuilt; it becomes available further down, and
    // only with at least one frame.
    frames.available = false;
    frames.surfaceScanned = false;
    frames.qualityEstimated = false;
    session.ClearAllAPDynamics();
    session.ClearAllFrameDynamics();
    // Applied before the colour type and channel count are read back from the source below.
    source.setColorType(settings.color);
    // A negative count becomes 0; cast to size_t it would ask the tables below for a huge size.
    const std::int32_t count = std::max(source.numFrames(), 0);
    session.SetFrameCount(count, true);
    frames.colorType = settings.color == session::kColorAuto ? source.getGuessedColorType()
                                                             : source.getColorType();
    frames.numChannels = source.getNumChannels();
    // One element more than there are frames: 100 frames give items 0 to 100, while order and
    // sortedOrder hold 100 entries each.
    frames.items = std::vector<session::TFrameInformation>(static_cast<std::size_t>(count) + 1);
    frames.essentialItems.clear();
    frames.order.assign(static_cast<std::size_t>(count), 0);
    frames.sortedOrder.assign(static_cast<std::size_t>(count), 0);
    frames.available = count > 0;
    chooseOutputSize(session, settings, source);
    session.cogThreshold = settings.CogThreshold;
}

void CloseCurrentFile(session::TProcessingSession& session,
                      const session::TSessionSettings& settings, sources::TTinyAvi& source,
                      session::Host& host) {
    session::TFrames& frames = session.frames;
    session.ClearAllAPDynamics();
    session.ClearAllFrameDynamics();
    session.SetFrameCount(0, true);
    frames.available = false;
    frames.qualityEstimated = false;
    frames.surfaceScanned = false;
    frames.sortedOrder.clear();
    frames.order.clear();
    frames.items.clear();
    frames.essentialItems.clear();
    session.lastStackPath.clear();
    session::ClearImageStack(session.finalStack);
    // Outside surface mode the alignment points and their manual mark survive the close.
    if (session::surfaceMode(settings)) {
        // A surface grid belongs to the recording it was placed on.
        frames.numAlignmentPoints = 0;
        frames.containsManualAPs = false;
    }
    for (const session::Control control : {session::Control::analyse, session::Control::stack,
                                           session::Control::variableTransparencyRecovery,
                                           session::Control::normalizeBrightnessPerFrame}) {
        host.setControlEnabled(control, false);
    }
    for (const auto panel : {session::StatusPanel::frameCount, session::StatusPanel::recording,
                             session::StatusPanel::fileNumber}) {
        host.setStatus(panel, "");
    }
    for (const auto stage : {session::Stage::surface, session::Stage::buffer,
                             session::Stage::reference, session::Stage::align,
                             session::Stage::stack, session::Stage::map1, session::Stage::map2}) {
        host.setStageTime(stage, "");
        host.setStageState(stage, session::StageState::waiting);
    }
    host.setNote("0 recordings open");
    host.redrawFrame();
    source.Close();
}

}  // namespace orvanta::app
