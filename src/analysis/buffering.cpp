/*
 * Decides how long frame images stay in memory and frees them when it runs short. A stage gets a
 * frame's cut-out through the free function PrepareImg, which marks the frame as in use, and hands
 * it back through CheckFreeImg, which keeps or drops it by the buffering mode. The session's
 * lowMemory flag, once set, makes later hand-backs drop their cut-outs, and memoryClearedThisRun
 * limits the unforced clearing to one pass. TImgBuffer is separate from this: a small pool of
 * whole source frames, guarded by the program lock.
 */
#include "analysis/buffering.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "analysis/grab.h"
#include "base/input_error.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/program_lock.h"
#include "calibration/masters.h"
#include "calibration/row_column.h"

namespace orvanta::analysis {
namespace {

constexpr double kBytesPerMB = 1048576.0;
constexpr double kLowMemoryMB = 300.0;

// Checks against the table itself, not frames.count, which is a separate number.
bool validFrame(const session::TFrames& frames, std::int32_t i) {
    return i >= 0 && i < static_cast<std::int32_t>(frames.items.size());
}

// Drops what a frame holds besides its cut-out. The essential items are a table of their own that
// may be shorter than the frame table, hence the extra bounds check.
void freeOtherImages(Pipeline& pipeline, session::TFrameInformation& frame, std::int32_t i) {
    image::initImgWord(frame.binnedImg);
    image::initSquareFrame(frame.squared);
    frame.dog_squared = image::TDOGSquareFrame{};
    frame.horizontaal.clear();
    frame.verticaal.clear();
    frame.lb_ro.clear();
    frame.lo_rb.clear();
    auto& essential = pipeline.session.frames.essentialItems;
    if (i < static_cast<std::int32_t>(essential.size())) {
        essential[static_cast<std::size_t>(i)].contrastImg = image::TContrastImg{};
    }
}

// Width 0 is the mark for "no cut-out": PrepareImg and SolvePotentialMemoryShortage both test it,
// so the sizes must be cleared together with the pixels.
void forgetCutOut(session::TFrameInformation& frame) {
    frame.imgAvailableWidth = 0;
    frame.imgAvailableHeight = 0;
    frame.imgAvailableOffsetX = 0;
    frame.imgAvailableOffsetY = 0;
    image::initImgWord(frame.img);
}

}  // namespace

// The comparison is strict: with 300 MB required, 299 MB available counts as short, exactly 300 MB
// does not.
bool almostOutOfMemory(double requiredFreeMB) {
    return requiredFreeMB > static_cast<double>(memoryUsage().available) / kBytesPerMB;
}

bool PrepareImg(Pipeline& pipeline, std::int32_t iFrameNumber, bool debayerSafe, bool force_reread,
                bool check_quality) {
    session::TProcessingSession& session = pipeline.session;
    if (!validFrame(session.frames, iFrameNumber)) return false;
    session::TFrameInformation& frame =
        session.frames.items[static_cast<std::size_t>(iFrameNumber)];
    // Set before the grab, so that a clearing pass meanwhile does not take this frame's cut-out
    // away.
    frame.in_use = 1;
    bool result = false;
    // A buffered cut-out counts only if offset and size both match the current view; after either
    // changes, the frame is grabbed again. The test for a positive width keeps an empty cut-out
    // from matching an output size of 0.
    if (!force_reread && frame.imgAvailableOffsetX == session.viewOffsetX &&
        frame.imgAvailableOffsetY == session.viewOffsetY &&
        frame.imgAvailableWidth == session.outputWidth &&
        frame.imgAvailableHeight == session.outputHeight && frame.imgAvailableWidth > 0) {
        result = true;
    } else {
        // A forced re-read is for stacking: never blurred.
        result = GrabImg(pipeline, session.cogThreshold, iFrameNumber, false, false, debayerSafe,
                         false, 10, force_reread, check_quality);
    }
    // After a success the mark stays until CheckFreeImg clears it, so each successful call needs
    // that counterpart; a failed one leaves nothing to hand back.
    frame.in_use = result ? 1 : 0;
    return result;
}

void CheckFreeImg(Pipeline& pipeline, std::int32_t iFrameNumber, bool forceFree,
                  bool forceFreeAll) {
    session::TProcessingSession& session = pipeline.session;
    const std::int32_t mode = session.bufferingMode;
    // Measured before the frame number is checked, so even a call with an invalid number can
    // switch the session to low memory. Nothing here switches it back.
    if (mode == session::kBuffering && !session.lowMemory && almostOutOfMemory(kLowMemoryMB)) {
        session.lowMemory = true;
    }
    if (!validFrame(session.frames, iFrameNumber)) return;
    session::TFrameInformation& frame =
        session.frames.items[static_cast<std::size_t>(iFrameNumber)];
    // With plain buffering and enough memory none of these hold, and the cut-out stays for the
    // next PrepareImg.
    if (mode == session::kNoBuffering || mode == session::kVeryLowMemory || session.lowMemory ||
        forceFree || forceFreeAll) {
        forgetCutOut(frame);
        if (forceFreeAll || mode == session::kVeryLowMemory)
            freeOtherImages(pipeline, frame, iFrameNumber);
    }
    frame.in_use = 0;
}

void SolvePotentialMemoryShortage(Pipeline& pipeline, bool force, std::int32_t except_frame,
                                  bool force_contrast) {
    session::TProcessingSession& session = pipeline.session;
    // Unforced, this needs a shortage already noted in lowMemory and no earlier clearing in this
    // run.
    if (!force && !(session.lowMemory && !session.memoryClearedThisRun)) return;
    LogMessage("Clearing memory...", true);
    std::int32_t freed = 0;
    std::int32_t freedAll = 0;
    std::int32_t contrastFreed = 0;
    const std::int32_t count = session.frames.count;
    for (std::int32_t i = 0; i < count && validFrame(session.frames, i); ++i) {
        std::lock_guard guard(session.frameLock(i));
        session::TFrameInformation& frame = session.frames.items[static_cast<std::size_t>(i)];
        // Frames between PrepareImg and CheckFreeImg are passed over here, as a stage may still be
        // reading their pixels.
        if (i != except_frame && frame.imgAvailableWidth > 0 && frame.in_use == 0) {
            frame.in_use = 1;
            forgetCutOut(frame);
            image::initImgWord(frame.binnedImg);
            if (session.bufferingMode == session::kVeryLowMemory) {
                freeOtherImages(pipeline, frame, i);
                ++freedAll;
            }
            frame.in_use = 0;
            ++freed;
        } else if (force_contrast) {
            freeOtherImages(pipeline, frame, i);
            ++contrastFreed;
        }
    }
    LogMessage("Hopefully enough memory is cleared... " + std::to_string(freed) + "/" +
                   std::to_string(freedAll) + "/" + std::to_string(contrastFreed) + "/" +
                   std::to_string(count),
               true);
    // A forced pass sets this too, so it also uses up the run's one unforced clearing.
    session.memoryClearedThisRun = true;
}

void ReleaseBufferedFramesWhenShort(Pipeline& pipeline, double reserveMB, const char* reason) {
    session::TProcessingSession& session = pipeline.session;
    if (session.bufferingMode != session::kBuffering || session.memoryClearedThisRun ||
        !almostOutOfMemory(reserveMB)) {
        return;
    }
    if (reason != nullptr) LogMessage(reason);
    // Must be set before the call below, which does nothing unforced without it. It also makes
    // CheckFreeImg drop cut-outs from now on. The -1 matches no frame, so none is excepted.
    session.lowMemory = true;
    SolvePotentialMemoryShortage(pipeline, false, -1, false);
}

void bufferingCheck(Pipeline& pipeline) {
    session::TProcessingSession& session = pipeline.session;
    if (session.bufferingMode == session::kNoBuffering) return;
    const MemoryFigures memory = memoryUsage();
    const double needed = static_cast<double>(session.outputWidth) * session.outputHeight * 2.4 *
                          session.frames.count;
    // Memory already used is credited against the need, less a further 100 MB. For 500 cut-outs of
    // 1000 × 1000 the need is about 1144 MB; with 200 MB used, 844 MB remain, and buffering stays
    // on if at least 1144 MB are available, the 300 MB reserve included.
    const double extraMB = std::nearbyint(
        std::max(0.0, (needed - static_cast<double>(memory.used)) / kBytesPerMB - 100.0));
    if (almostOutOfMemory(extraMB + kLowMemoryMB)) {
        session.bufferingMode = session::kNoBuffering;
        pipeline.host.setMemoryNote("Buffering is not available", true);
    } else {
        pipeline.host.setMemoryNote("", false);
    }
}

MemoryLabels memoryLabels() {
    const MemoryFigures memory = memoryUsage();
    const double used = static_cast<double>(memory.used);
    const double available = static_cast<double>(memory.available);
    char usage[64];
    // The share is taken of used plus available memory, not of the installed total; if both are 0
    // it shows 0.
    std::snprintf(usage, sizeof usage, "Mem. usage %.1f %%",
                  used + available > 0 ? used * 100.0 / (available + used) : 0.0);
    char figures[96];
    std::snprintf(figures, sizeof figures, "(used %.0f available %.0f MB )", used / kBytesPerMB,
                  available / kBytesPerMB);
    return {usage, figures};
}

void showMemoryUsage(session::Host& host) {
    const MemoryLabels labels = memoryLabels();
    host.setMemoryUsage(labels.usage, labels.figures);
}

// Only the buffer of the chosen kind gets slots; the other stays empty, so rgb() must not be
// called on a mono buffer, nor mono() on a colour one.
TImgBuffer::TImgBuffer(std::int32_t width, std::int32_t height, bool science_mono)
    : science_mono_(science_mono),
      inBuffer_(bufferSize),
      rgb_buffer_(science_mono ? 0 : bufferSize),
      science_mono_buffer_(science_mono ? bufferSize : 0) {
    // Slots start empty (width 0); their size comes with the first frame read into them.
    (void)width;
    (void)height;
}

// Dark comes before flat. Switching off a master changes the session, so later frames skip it as
// well.
void CalibrateColourFrame(Pipeline& pipeline, image::TImgWordRGB& rgb, bool rowColumn) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& s = pipeline.settings;
    // A master that does not fit the frames is switched off for the rest of the session.
    if (session.darkLoaded && !calibration::ApplyDarkRGB(rgb, session.masterDark, pipeline.sse2)) {
        session.darkLoaded = false;
    }
    if (session.flatLoaded && !calibration::ApplyFlatRGB(rgb, session.masterFlat, pipeline.sse2)) {
        session.flatLoaded = false;
    }
    if (!rowColumn) return;
    // Columns first, as for mono frames.
    if (s.columnNoiseCorrection) {
        calibration::CorrectColumnsRGB(rgb, s.applyNewBackground, s.rowColScaling,
                                       s.rowColPercentile, pipeline.sse2);
    }
    if (s.rowNoiseCorrection) {
        calibration::CorrectRowsRGB(rgb, s.applyNewBackground, s.rowColScaling, s.rowColPercentile,
                                    pipeline.sse2);
    }
}

std::int32_t TImgBuffer::PrepareImg(Pipeline& pipeline, std::int32_t iFrameNumber) {
    // Held through the whole read: a second job asking for the same frame waits, then finds it in
    // the table instead of reading it again.
    std::lock_guard guard(programLock());
    // Unused entries have frame number -1, so the position is tested too.
    for (const TBufferPosition& entry : inBuffer_) {
        if (entry.frameNumber == iFrameNumber && entry.bufferPosition >= 0)
            return entry.bufferPosition;
    }
    std::int32_t slot = -1;
    for (std::int32_t s = 0; s < bufferSize && slot < 0; ++s) {
        // A slot is free when its image has width 0; the table of positions is not consulted.
        const bool free = science_mono_
                              ? science_mono_buffer_[static_cast<std::size_t>(s)].width == 0
                              : rgb_buffer_[static_cast<std::size_t>(s)].width == 0;
        if (free) slot = s;
    }
    if (slot < 0) return -1;
    bool read = false;
    try {
        if (science_mono_) {
            image::TImgWord word;
            read = pipeline.source.getFrame(iFrameNumber, word, false);
            if (read) {
                image::TImgSingle& target = science_mono_buffer_[static_cast<std::size_t>(slot)];
                image::setSizeImgSingle(target, word.width, word.height);
                for (std::int32_t y = 0; y < word.height; ++y) {
                    for (std::int32_t x = 0; x < word.width; ++x)
                        target.pixels[y][x] = word.pixels[y][x];
                }
            }
        } else {
            read = pipeline.source.getFrameRGB(iFrameNumber,
                                               rgb_buffer_[static_cast<std::size_t>(slot)], false);
        }
    } catch (const InputError&) {
        read = false;
    }
    // A failed read may already have sized the image, which would make the slot look taken.
    // FreeImg takes the program lock again on this thread, so that lock must be recursive.
    if (!read) {
        // The slot stays free for the next frame.
        FreeImg(slot);
        return -2;
    }
    if (!science_mono_) {
        CalibrateColourFrame(pipeline, rgb_buffer_[static_cast<std::size_t>(slot)], false);
    }
    // Entered only after a successful read. The table has as many entries as there are slots, so a
    // free slot implies a free entry.
    for (TBufferPosition& entry : inBuffer_) {
        if (entry.frameNumber < 0) {
            entry = {iFrameNumber, slot};
            break;
        }
    }
    return slot;
}

void TImgBuffer::FreeImg(std::int32_t iBufferLocation) {
    // Lets a caller pass on the -1 or -2 of a failed PrepareImg without harm.
    if (iBufferLocation < 0 || iBufferLocation >= bufferSize) return;
    // Other jobs look for free slots under this lock.
    std::lock_guard guard(programLock());
    // Entry and image must go together: a leftover entry would lead PrepareImg to an empty slot, a
    // leftover image would block the slot. Slots carry no count of users, so free one only when no
    // job still reads it.
    for (TBufferPosition& entry : inBuffer_) {
        if (entry.bufferPosition == iBufferLocation) entry = {};
    }
    if (science_mono_) {
        science_mono_buffer_[static_cast<std::size_t>(iBufferLocation)] = image::TImgSingle{};
    } else {
        image::initImgWordRGB(rgb_buffer_[static_cast<std::size_t>(iBufferLocation)]);
    }
}

}  // namespace orvanta::analysis
