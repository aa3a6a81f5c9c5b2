#pragma once

#include <cstdint>
#include <string>

#include "analysis/pipeline.h"
#include "session/ap_records.h"

namespace orvanta::stacking {

/// The reference frame count chosen from the quality curve: the first rank from
/// `firstRank` on whose quality has fallen below half way between the best frame and the
/// lowest usable one, within the best `fraction` of the frames; clamped to 10..`maximum`.
[[nodiscard]] std::int32_t AutoReferenceSize(const session::TFrames& frames, std::int32_t firstRank,
                                             double fraction, std::int32_t maximum);

/// Adds the frame's cut-out to `stack` shifted by whole pixels: stack pixel (x, y) takes
/// the frame's pixel (x + dx, y + dy) where that lies inside the W × H frame and is not 0.
void AddFrameAtOffset(session::TImageStack& stack, const image::TImgWord& frame, std::int32_t dx,
                      std::int32_t dy);

/// Whether the last output stack fits the working frame (at the output scale, or as it is);
/// with `copy` it becomes the reference stack.
bool LastStackUsable(session::TProcessingSession& session, bool copy);

/// Turns the reference stack into the reference image (the frame record after the last
/// frame) and its binned form, and writes it as "lastReferenceFrame" + `suffix` + ".png"
/// into the debug folder for inspection.
void StoreReference(session::TProcessingSession& session, const std::string& suffix);

/// Builds the reference of the current recording from its best `refCount` frames in two
/// passes (the second aligned against the first on surfaces), or from the last stack when
/// asked and usable. Shows the stage and its time through the host; false when cancelled.
[[nodiscard]] bool CreateReferenceFrame(analysis::Pipeline& pipeline, std::int32_t refCount);

}  // namespace orvanta::stacking
