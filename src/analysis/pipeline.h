#pragma once

#include <vector>

#include "calibration/dead_pixels.h"
#include "calibration/frame_calibration.h"
#include "session/host.h"
#include "session/processing_session.h"
#include "session/session_settings.h"
#include "sources/tiny_avi.h"

namespace orvanta::analysis {

/// What the stages of a run work with: the session, the settings (read when a stage needs
/// them), the frame source, the dead-pixel list, the host and the vector-kernel switch.
struct Pipeline {
    session::TProcessingSession& session;
    const session::TSessionSettings& settings;
    sources::TTinyAvi& source;
    const std::vector<calibration::DeadPixel>& deadPixels;
    session::Host& host;
    bool sse2 = false;
};

/// The calibration of the session's frames: its loaded masters and the row and column
/// corrections the settings switch on at this moment.
[[nodiscard]] calibration::FrameCalibration frameCalibration(Pipeline& pipeline);

/// Which masters are loaded at a moment, to tell later which were switched off since.
struct LoadedMasters {
    bool dark = false;
    bool flat = false;
};
[[nodiscard]] LoadedMasters loadedMasters(const session::TProcessingSession& session);

/// Tells the user (log line and message) of each master that was loaded in `before` and has
/// been switched off since because it does not fit the frames of the open recording: the
/// frames were processed without it.
void reportMastersSwitchedOff(Pipeline& pipeline, const LoadedMasters& before);

}  // namespace orvanta::analysis
