/*
 * Keeps the session's frame and point tables consistent and frees what their records hold. A
 * change of the frame count sets the selection flags, their total and the frame locks together;
 * later flag changes correct the total by the difference, so canStack can read it without
 * counting. The clearing functions release images, profiles and stacks but leave the records in
 * their tables, so frame and point numbers stay valid. The notes on unreadable frames have a lock
 * of their own, while the other functions take none and rely on their callers to keep threads
 * apart.
 */
#include "session/processing_session.h"

#include "session/image_stack.h"

namespace orvanta::session {

// The contrast image is not among these: it lives in the essential record, so the callers here
// reset it separately.
void freeFrameImages(TFrameInformation& frame) {
    image::initImgWord(frame.img);
    image::initImgWord(frame.binnedImg);
    image::initSquareFrame(frame.squared);
    frame.dog_squared.width = 0;
    frame.dog_squared.height = 0;
    frame.dog_squared.avg = image::kAverageUnset;
    frame.dog_squared.pixels.release();
    frame.horizontaal.clear();
    frame.verticaal.clear();
    frame.lb_ro.clear();
    frame.lo_rb.clear();
}

TProcessingSession::TProcessingSession() {
    // One entry more than the limit makes index kMaxAlignmentPoints valid, which
    // ClearAllAPDynamics reaches when every point is in use.
    frames.AlignmentPoints.resize(kMaxAlignmentPoints + 1);
}

void TProcessingSession::SetFrameCount(std::int32_t count, bool resetSelectedFrames) {
    frames.count = count;
    if (resetSelectedFrames) {
        if (count <= 0) {
            frames.selectedFrames.clear();
        } else {
            // The list ends in an extra 0 that belongs to no frame: a count of 5 gives 1 1 1 1 1 0
            // and a total of 5.
            frames.selectedFrames.assign(static_cast<std::size_t>(count) + 1, 1);
            frames.selectedFrames.back() = 0;
        }
        frames.totalSelected = std::max(count, 0);
    } else if (count >= 0 && frames.selectedFrames.size() != static_cast<std::size_t>(count) + 1) {
        // A kept selection follows a changed frame count: new frames come selected.
        const std::size_t kept =
            std::min(frames.selectedFrames.size(), static_cast<std::size_t>(count));
        frames.selectedFrames.resize(kept);
        frames.selectedFrames.resize(static_cast<std::size_t>(count), 1);
        frames.selectedFrames.push_back(0);
        // The total is recounted because shortening the list can drop selected frames; the closing
        // entry is left out.
        frames.totalSelected = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            frames.totalSelected += frames.selectedFrames[i];
        }
    }
    // A mutex cannot be moved, so the whole set is replaced. No thread may hold or wait for a
    // frame lock during this call.
    frameLocks_ = std::vector<std::mutex>(static_cast<std::size_t>(std::max(count, 0)) + 1);
}

void TProcessingSession::SetFrameStatus(std::int32_t framenr, bool status, bool switchFrame,
                                        bool switchAll) {
    auto& selected = frames.selectedFrames;
    // Without switchFrame, switchAll has no effect and the call goes on to the single frame.
    if (switchFrame && switchAll) {
        for (std::int32_t i = 0; i < frames.count && i < static_cast<std::int32_t>(selected.size());
             ++i) {
            selected[static_cast<std::size_t>(i)] = status ? 1 : 0;
        }
        frames.totalSelected = status ? frames.count : 0;
        return;
    }
    if (framenr < 0 || framenr >= static_cast<std::int32_t>(selected.size())) return;
    auto& flag = selected[static_cast<std::size_t>(framenr)];
    const bool before = flag != 0;
    const bool after = switchFrame ? !before : status;
    flag = after ? 1 : 0;
    // Adding the difference keeps the total right when nothing changes: deselecting a selected
    // frame adds -1, selecting it again while it is selected adds 0.
    frames.totalSelected += (after ? 1 : 0) - (before ? 1 : 0);
}

bool TProcessingSession::canStack() const noexcept {
    return frames.totalSelected >= 3 && frames.numAlignmentPoints >= 1;
}

void TProcessingSession::ClearAllFrameDynamics() {
    for (TFrameInformation& frame : frames.items) {
        freeFrameImages(frame);
        frame.smartCogExecuted = false;
        frame.imgAvailableWidth = 0;
        frame.imgAvailableHeight = 0;
    }
    for (TEssentialFrameInformation& essential : frames.essentialItems) {
        essential.contrastImg = image::TContrastImg{};
    }
}

void TProcessingSession::ClearAllAPDynamics() {
    const std::int32_t last =
        std::min<std::int32_t>(frames.numAlignmentPoints, kMaxAlignmentPoints);
    // The end is inclusive, so 10 points clear entries 0 to 10, and a count of 0 still clears
    // entry 0.
    for (std::int32_t i = 0; i <= last; ++i) {
        TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(i)];
        ap.mask.release();
        ap.order.clear();
        ap.quality.clear();
        ap.align.clear();
        ap.avgAlignXs.clear();
        ap.avgAlignYs.clear();
        ap.num_alignments_fail = ap.num_alignments_succes = 0;
        ap.num_alignments_fine_fail = ap.num_alignments_fine_succes = 0;
        ap.num_alignments_coarse_fail = ap.num_alignments_coarse_succes = 0;
        ap.enlarged = 0;
        ClearImageStack(ap.result);
        ClearSharpnessMap(ap.sharpnessMap);
    }
}

// Unlike ClearAllFrameDynamics, this keeps smartCogExecuted and the available size. A number
// outside the table is ignored.
void TProcessingSession::CloseFrame(std::int32_t frameNr) {
    if (frameNr < 0 || frameNr >= static_cast<std::int32_t>(frames.items.size())) return;
    freeFrameImages(frames.items[static_cast<std::size_t>(frameNr)]);
    // The essential table can be shorter than the frame table until growEssentialItems has run.
    if (frameNr < static_cast<std::int32_t>(frames.essentialItems.size())) {
        frames.essentialItems[static_cast<std::size_t>(frameNr)].contrastImg =
            image::TContrastImg{};
    }
}

void TProcessingSession::growEssentialItems() {
    if (frames.essentialItems.size() >= frames.items.size()) return;
    frames.essentialItems.resize(frames.items.size());
    // A grown table starts every contrast image afresh.
    for (TEssentialFrameInformation& essential : frames.essentialItems) {
        essential.contrastImg.width = 0;
        essential.contrastImg.height = 0;
    }
}

void TProcessingSession::noteUnreadableFrame(std::int32_t f, std::string_view reason) {
    if (f < 0) return;
    std::lock_guard guard(unreadableLock_);
    if (unreadable_.size() <= static_cast<std::size_t>(f)) {
        unreadable_.resize(static_cast<std::size_t>(f) + 1, 0);
    }
    // The first reason that is not empty stays, whichever frame it came with, even if a lower
    // frame number is noted later.
    if (firstUnreadableReason_.empty()) firstUnreadableReason_ = reason;
    // A flag per frame lists a frame once however often it is noted, and gives frame order without
    // sorting.
    unreadable_[static_cast<std::size_t>(f)] = 1;
}

void TProcessingSession::clearUnreadableFrames() {
    std::lock_guard guard(unreadableLock_);
    unreadable_.clear();
    firstUnreadableReason_.clear();
}

std::vector<std::int32_t> TProcessingSession::unreadableFrames() const {
    std::lock_guard guard(unreadableLock_);
    std::vector<std::int32_t> list;
    for (std::size_t f = 0; f < unreadable_.size(); ++f) {
        if (unreadable_[f] != 0) list.push_back(static_cast<std::int32_t>(f));
    }
    return list;
}

std::string TProcessingSession::firstUnreadableReason() const {
    std::lock_guard guard(unreadableLock_);
    // Returned by value, so the copy is made while the lock is still held.
    return firstUnreadableReason_;
}

}  // namespace orvanta::session
