/*
 * Holds frame images between stages, so that a frame is not grabbed or read again while the held
 * image still fits. A cut-out stays in its frame record and is valid while its imgAvailable fields
 * match the session's output size and view offset; otherwise PrepareImg calls GrabImg, which sets
 * them anew. TImgBuffer holds whole frames in numbered slots, managed under the program lock: a
 * caller gets a slot from its PrepareImg, reads the image there and gives the slot back with
 * FreeImg.
 */
#include "analysis/frame_cache.h"

#include <mutex>

#include "analysis/grab.h"
#include "base/input_error.h"
#include "base/program_lock.h"

namespace orvanta::analysis {

// On true the frame stays marked in_use, and the caller must end that use, as CheckFreeImg does,
// or memory clearing keeps passing over its cut-out. An unreadable frame also gives true, because
// GrabImg then cuts the window out of a black image.
bool PrepareImg(Pipeline& pipeline, std::int32_t iFrameNumber, const PrepareOptions& options) {
    session::TProcessingSession& session = pipeline.session;
    if (iFrameNumber < 0 || iFrameNumber >= static_cast<std::int32_t>(session.frames.items.size()))
        return false;
    session::TFrameInformation& frame =
        session.frames.items[static_cast<std::size_t>(iFrameNumber)];
    frame.in_use = 1;
    bool result = false;
    // Width 0 marks a released cut-out; without the last test it would match an output size of 0.
    // The debayerSafe and check_quality options play no part here, so a buffered cut-out is reused
    // as it was made.
    if (!options.force_reread && frame.imgAvailableOffsetX == session.viewOffsetX &&
        frame.imgAvailableOffsetY == session.viewOffsetY &&
        frame.imgAvailableWidth == session.outputWidth &&
        frame.imgAvailableHeight == session.outputHeight && frame.imgAvailableWidth > 0) {
        result = true;
    } else {
        GrabOptions grab;
        grab.debayerSafe = options.debayerSafe;
        // A forced re-read is for stacking: never blurred.
        grab.for_stacking = options.force_reread;
        grab.check_quality = options.check_quality;
        result = GrabImg(pipeline, session.cogThreshold, iFrameNumber, grab);
    }
    frame.in_use = result ? 1 : 0;
    return result;
}

void releaseCutOut(session::TFrameInformation& frame) {
    frame.imgAvailableWidth = 0;
    frame.imgAvailableHeight = 0;
    frame.imgAvailableOffsetX = 0;
    frame.imgAvailableOffsetY = 0;
    image::initImgWord(frame.img);
}

void releaseOtherImages(session::TProcessingSession& session, session::TFrameInformation& frame,
                        std::int32_t iFrameNumber) {
    image::initImgWord(frame.binnedImg);
    image::initSquareFrame(frame.squared);
    frame.dog_squared = image::TDOGSquareFrame{};
    frame.horizontaal.clear();
    frame.verticaal.clear();
    frame.lb_ro.clear();
    frame.lo_rb.clear();
    auto& essential = session.frames.essentialItems;
    // GrabImg grows essentialItems as frames are grabbed, so a frame may not have an entry yet.
    if (iFrameNumber < static_cast<std::int32_t>(essential.size())) {
        essential[static_cast<std::size_t>(iFrameNumber)].contrastImg = image::TContrastImg{};
    }
}

void CalibrateColourFrame(Pipeline& pipeline, image::TImgWordRGB& rgb, bool rowColumn) {
    calibration::FrameCalibration calibration = frameCalibration(pipeline);
    if (!rowColumn) calibration.rowColumn = {};
    calibration::calibrateFrameRGB(rgb, calibration);
}

// Only the vector for the chosen kind of frame gets slots: rgb() may be called only when
// science_mono is off, mono() only when it is on.
TImgBuffer::TImgBuffer(std::int32_t width, std::int32_t height, bool science_mono)
    : science_mono_(science_mono),
      inBuffer_(bufferSize),
      rgb_buffer_(science_mono ? 0 : bufferSize),
      science_mono_buffer_(science_mono ? bufferSize : 0) {
    // Slots start empty (width 0); their size comes with the first frame read into them.
    (void)width;
    (void)height;
}

// The lock is held from the lookup until the slot is registered, so a second job that wants the
// same frame waits and then finds it.
std::int32_t TImgBuffer::PrepareImg(Pipeline& pipeline, std::int32_t iFrameNumber) {
    std::lock_guard guard(programLock());
    // The position test keeps an unused entry (-1, -1) from matching a frame number of -1.
    for (const TBufferPosition& entry : inBuffer_) {
        if (entry.frameNumber == iFrameNumber && entry.bufferPosition >= 0)
            return entry.bufferPosition;
    }
    std::int32_t slot = -1;
    for (std::int32_t s = 0; s < bufferSize && slot < 0; ++s) {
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
    } catch (const InputError& error) {
        pipeline.session.noteUnreadableFrame(iFrameNumber, error.what());
        read = false;
    }
    if (!read) {
        pipeline.session.noteUnreadableFrame(iFrameNumber, kUndecodableFrame);
        // The slot stays free for the next frame.
        FreeImg(slot);
        return -2;
    }
    if (!science_mono_) {
        CalibrateColourFrame(pipeline, rgb_buffer_[static_cast<std::size_t>(slot)], false);
    }
    // There are as many entries as slots and FreeImg clears both, so a free slot comes with a free
    // entry.
    for (TBufferPosition& entry : inBuffer_) {
        if (entry.frameNumber < 0) {
            entry = {iFrameNumber, slot};
            break;
        }
    }
    return slot;
}

// No use count is kept: the caller must know that no other job still reads the slot, since its
// image is dropped at once.
void TImgBuffer::FreeImg(std::int32_t iBufferLocation) {
    if (iBufferLocation < 0 || iBufferLocation >= bufferSize) return;
    // Other jobs look for free slots under this lock.
    std::lock_guard guard(programLock());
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
