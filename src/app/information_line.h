#pragma once

#include <string>

#include "session/processing_session.h"
#include "session/session_settings.h"

namespace orvanta::app {

/// The main window's line of what is in force: the buffering mode, derotation, sigma
/// clipping and the blurs joined by ", ", then the loaded masters and the row and column
/// corrections with their percentile and new background ("buffering, v blur, dark , cV
/// (20%),black=10%").
[[nodiscard]] std::string informationLine(const session::TSessionSettings& settings,
                                          const session::TProcessingSession& session);

}  // namespace orvanta::app
