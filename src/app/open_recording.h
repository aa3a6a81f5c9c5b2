#pragma once

#include "session/host.h"
#include "session/processing_session.h"
#include "session/session_settings.h"
#include "sources/tiny_avi.h"

namespace orvanta::app {

/// The output size a freshly opened recording gets: the remembered size in planet mode
/// (not for a single image), bounded by `maxWidth`/`maxHeight` and by twice the frame, else
/// the source's size; sides are multiples of 8 and the view offset starts at 0.
void chooseOutputSize(session::TProcessingSession& session,
                      const session::TSessionSettings& settings, const sources::TTinyAvi& source);

/// Sets the session up for the recording the source has just opened: a fresh frame table
/// with every frame selected, the colour type, the output size and the threshold.
void recordingOpened(session::TProcessingSession& session,
                     const session::TSessionSettings& settings, sources::TTinyAvi& source);

/// Ends the session: every frame and point result, the frame table, the last stack and the
/// source are cleared (the points themselves are kept in planet mode), and the host shows
/// an empty main window: "0 recordings open", every stage waiting, no times.
void CloseCurrentFile(session::TProcessingSession& session,
                      const session::TSessionSettings& settings, sources::TTinyAvi& source,
                      session::Host& host);

}  // namespace orvanta::app
