/*
 * Helpers that the stages of a run share: they gather the calibration inputs and tell the user
 * when masters or frames had to be left out. `loadedMasters` is called before a stage and its
 * result handed to `reportMastersSwitchedOff` after it. Unreadable frames are first deselected by
 * `leaveOutUnreadableFrames`, and `requireSelectedFramesRead` later stops the run if one is still
 * selected.
 */
#include "analysis/pipeline.h"

#include <stdexcept>
#include <string>

#include "base/log.h"

namespace orvanta::analysis {

// The result points into the session for the masters and their loaded flags, so it must not
// outlive the session. The row and column settings are copied, so a change to them needs a new
// call.
calibration::FrameCalibration frameCalibration(Pipeline& pipeline) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& s = pipeline.settings;
    calibration::FrameCalibration c;
    c.dark = &session.masterDark;
    c.darkLoaded = &session.darkLoaded;
    c.flat = &session.masterFlat;
    c.flatLoaded = &session.flatLoaded;
    c.rowColumn.columns = s.columnNoiseCorrection;
    c.rowColumn.rows = s.rowNoiseCorrection;
    c.rowColumn.applyNewBackground = s.applyNewBackground;
    c.rowColumn.newBackground = s.rowColScaling;
    c.rowColumn.percentile = s.rowColPercentile;
    c.sse2 = pipeline.sse2;
    return c;
}

LoadedMasters loadedMasters(const session::TProcessingSession& session) {
    return {session.darkLoaded, session.flatLoaded};
}

void reportMastersSwitchedOff(Pipeline& pipeline, const LoadedMasters& before) {
    const session::TProcessingSession& session = pipeline.session;
    const std::int32_t width = pipeline.source.getWidth();
    const std::int32_t height = pipeline.source.getHeight();
    for (const bool flat : {false, true}) {
        const bool was = flat ? before.flat : before.dark;
        const bool is = flat ? session.flatLoaded : session.darkLoaded;
        const image::TImgWordRGBExtra& master = flat ? session.masterFlat : session.masterDark;
        // A master that is off now but does fit the frames was switched off for some other reason,
        // and the mismatch text would be false for it.
        if (!was || is || calibration::masterFitsFrames(master, width, height)) continue;
        const std::string text = calibration::masterMismatchText(flat, master, width, height) +
                                 ": it is switched off and the frames are processed without it";
        LogMessage(text);
        pipeline.host.showMessage(text);
    }
}

void leaveOutUnreadableFrames(Pipeline& pipeline) {
    session::TProcessingSession& session = pipeline.session;
    const std::vector<std::int32_t> unreadable = session.unreadableFrames();
    if (unreadable.empty()) return;
    for (const std::int32_t f : unreadable) {
        // Frame numbers beyond the current count are not passed on to `SetFrameStatus`.
        if (f < session.frames.count) session.SetFrameStatus(f, false, false, false);
    }
    const std::string text = std::to_string(unreadable.size()) +
                             (unreadable.size() == 1 ? " frame" : " frames") +
                             " could not be read and " + (unreadable.size() == 1 ? "is" : "are") +
                             " left out: " + session.firstUnreadableReason();
    LogMessage(" " + text);
    pipeline.host.showMessage(text);
}

void requireSelectedFramesRead(const Pipeline& pipeline) {
    const session::TProcessingSession& session = pipeline.session;
    const auto& selected = session.frames.selectedFrames;
    for (const std::int32_t f : session.unreadableFrames()) {
        // Frames that were deselected as unreadable pass this test; it stops at one that is still
        // selected and so would be missing from the stack.
        if (static_cast<std::size_t>(f) < selected.size() &&
            selected[static_cast<std::size_t>(f)]) {
            throw std::runtime_error(
                "frame " + std::to_string(f) + " of the stack could not be read any more (" +
                session.firstUnreadableReason() + "): the recording changed while it was stacked");
        }
    }
}

}  // namespace orvanta::analysis
