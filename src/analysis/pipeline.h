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

/// Why a frame the source returned no picture for could not be read.
inline constexpr const char* kUndecodableFrame = "the frame could not be decoded";

/// After the analysis or the star-tracking pass: the frames that could not be read are left
/// out of the stacks (deselected), and the user is told how many (log line and message).
void leaveOutUnreadableFrames(Pipeline& pipeline);

/// Before a stack is written: throws when a frame it uses could not be read in this run
/// (the recording changed under the run), as the stack would lack it without a word.
void requireSelectedFramesRead(const Pipeline& pipeline);

}  // namespace orvanta::analysis
