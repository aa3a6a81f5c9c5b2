#pragma once

#include "session/processing_session.h"
#include "session/session_settings.h"
#include "sources/tiny_avi.h"

namespace orvanta::app {

/// The output size a freshly opened recording gets: the remembered size in planet mode
/// (not for a single image), else the source's size; sides are multiples of 8 and the view
/// offset starts at 0.
void chooseOutputSize(session::TProcessingSession& session,
                      const session::TSessionSettings& settings, const sources::TTinyAvi& source);

/// Sets the session up for the recording the source has just opened: a fresh frame table
/// with every frame selected, the colour type, the output size and the threshold.
void recordingOpened(session::TProcessingSession& session,
                     const session::TSessionSettings& settings, sources::TTinyAvi& source);

}  // namespace orvanta::app
