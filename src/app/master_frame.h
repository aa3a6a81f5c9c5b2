#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "analysis/pipeline.h"

namespace orvanta::app {

/// How a master frame creation ended.
enum class MasterFrameOutcome {
    notStarted,   // a run is going or the recording has no frames
    written,      // the master is on disk
    cancelled,    // "Cancel..." was pressed: nothing written
    writeFailed,  // the file could not be written
    unreadable,   // not one frame could be read: nothing written
};

/// The outcome and, when the master was not written, why (for the user).
struct MasterFrameResult {
    MasterFrameOutcome outcome = MasterFrameOutcome::notStarted;
    /// Why it failed; for a master written, the frames left out because they could not be
    /// read, or empty.
    std::string message;
};

/// Whether a master frame can be made now: no run is going and the recording has frames.
/// The host asks for the file only when it can.
[[nodiscard]] bool canCreateMasterFrame(const analysis::Pipeline& pipeline);

/// "Create Master Frame (uses master dark if loaded)" once the user has chosen `file`: the
/// mean of all selected frames of the open recording at the source's frame size, each
/// dark-subtracted when `useDark` is set and a dark is loaded, and column and row corrected
/// when those corrections are switched on, written as a 16-bit RGB TIF (a mono recording
/// gives three equal channels). Runs `threadCount` jobs and polls on the calling (main)
/// thread; the stacking row shows the time, "Cancel..." stops it. A frame that cannot be
/// read is left out; when none can be, no master is written and the message is the
/// reader's.
[[nodiscard]] MasterFrameResult CreateMasterFrame(analysis::Pipeline& pipeline,
                                                  const std::filesystem::path& file, bool useDark,
                                                  std::int32_t threadCount);

}  // namespace orvanta::app
