#include "app/open_recording.h"

#include <algorithm>

namespace orvanta::app {

void chooseOutputSize(session::TProcessingSession& session,
                      const session::TSessionSettings& settings, const sources::TTinyAvi& source) {
    const bool singleImage = source.isImage() && source.numFrames() == 1;
    if (settings.rememberSize && settings.Planet && !singleImage) {
        session.outputWidth = settings.prefWidth / 8 * 8;
        session.outputHeight = settings.prefHeight / 8 * 8;
    } else {
        session.outputWidth = source.getWidth() / 8 * 8;
        session.outputHeight = source.getHeight() / 8 * 8;
    }
    // A source narrower than 8 pixels still gets a window of one step.
    session.outputWidth = std::max(session.outputWidth, 8);
    session.outputHeight = std::max(session.outputHeight, 8);
    session.outputMinSide = std::min(session.outputWidth, session.outputHeight);
    session.viewOffsetX = 0;
    session.viewOffsetY = 0;
}

void recordingOpened(session::TProcessingSession& session,
                     const session::TSessionSettings& settings, sources::TTinyAvi& source) {
    session::TFrames& frames = session.frames;
    frames.available = false;
    frames.surfaceScanned = false;
    frames.qualityEstimated = false;
    session.ClearAllAPDynamics();
    session.ClearAllFrameDynamics();
    source.setColorType(settings.color);
    const std::int32_t count = std::max(source.numFrames(), 0);
    session.SetFrameCount(count, true);
    frames.colorType = settings.color == session::kColorAuto ? source.getGuessedColorType()
                                                             : source.getColorType();
    frames.numChannels = source.getNumChannels();
    frames.items = std::vector<session::TFrameInformation>(static_cast<std::size_t>(count) + 1);
    frames.essentialItems.clear();
    frames.order.assign(static_cast<std::size_t>(count), 0);
    frames.sortedOrder.assign(static_cast<std::size_t>(count), 0);
    frames.available = count > 0;
    chooseOutputSize(session, settings, source);
    session.cogThreshold = settings.CogThreshold;
}

}  // namespace orvanta::app
