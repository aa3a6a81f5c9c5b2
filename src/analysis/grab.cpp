/*
 * Turns a source frame into a measured cut-out in its frame record, and runs this over all
 * selected frames as the analysis stage. GrabImg works in a fixed order: read, calibrate, repair,
 * align or derotate, blur, measure the centre, cut out, measure quality; each step changes or
 * measures the image the previous one left in a per-thread buffer. Reading and the session-wide
 * sums take the program lock, while the image work runs in parallel. BufferAndAnalyze feeds the
 * frame queue to GrabImg and passes each result to an AnalysisBuffer, which decides whether the
 * cut-out stays in memory.
 */
#include "analysis/grab.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <tuple>

#include "analysis/centre_of_gravity.h"
#include "analysis/cut_out.h"
#include "analysis/memory_policy.h"
#include "analysis/quality.h"
#include "analysis/stage_runner.h"
#include "analysis/surface_tracking.h"
#include "base/input_error.h"
#include "base/log.h"
#include "base/program_lock.h"
#include "base/thread_scratch.h"
#include "calibration/frame_calibration.h"
#include "derotation/field_derotation.h"
#include "image/blur.h"
#include "image/rotation.h"
#include "threadpool/thread_job.h"

namespace orvanta::analysis {
namespace {

constexpr std::int32_t kStandInSize = 200;
constexpr std::int32_t kCentreBin = 4;

// The frame as read from the source; one per thread, so that every grab after the first
// reuses its buffer.
struct ReadBuffer {
    image::TImgWord frame;
};
// Each call on a thread returns the same image, so the next grab overwrites it; a reference must
// not be kept from one grab to the next.
image::TImgWord& readBuffer() {
    return threadScratch<ReadBuffer>().frame;
}

// The two flags are cleared first, so after a call they tell which blurs this image got. With
// neither blur switched on the image is left as it is.
void blurFrame(Pipeline& pipeline, image::TImgWord& img, session::TFrameInformation& frame) {
    const session::TSessionSettings& s = pipeline.settings;
    frame.horizontal_blurred = false;
    frame.vertical_blurred = false;
    const auto gain = static_cast<float>(s.blurMultiplier);
    const auto sigmaH = static_cast<float>(s.horizontalBlurSigma);
    const auto sigmaV = static_cast<float>(s.verticalBlurSigma);
    if (s.checkHorizontalBlur && s.checkVerticalBlur) {
        if (pipeline.sse2) {
            // Rows, then the rows of the transposed image: the columns, transposed back.
            image::TImgWord transposed;
            // Each call blurs along rows and writes the result transposed: a 640 × 480 image
            // becomes 480 × 640, its columns now rows for sigmaV, and the second call restores 640
            // × 480. Swapping the two sigmas would blur the wrong axes.
            image::blurRowsTransposed(sigmaH, gain, img, transposed, true);
            image::blurRowsTransposed(sigmaV, gain, transposed, img, true);
        } else {
            image::blurHorizontalInt(sigmaH, gain, img);
            image::blurVerticalInt(sigmaV, gain, img);
        }
        frame.horizontal_blurred = true;
        frame.vertical_blurred = true;
    } else if (s.checkHorizontalBlur) {
        if (pipeline.sse2) {
            image::blurHorizontalFloat(sigmaH, gain, img, true);
        } else {
            image::blurHorizontalInt(sigmaH, gain, img);
        }
        frame.horizontal_blurred = true;
    } else if (s.checkVerticalBlur) {
        if (pipeline.sse2) {
            // The float blur works along rows only, so the columns are turned into rows for it and
            // turned back afterwards.
            image::transposeImgWord(img);
            image::blurHorizontalFloat(sigmaV, gain, img, true);
            image::transposeImgWord(img);
        } else {
            image::blurVerticalInt(sigmaV, gain, img);
        }
        frame.vertical_blurred = true;
    }
}

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4,
// where std::round would give 3 and 4.
std::int32_t roundHalfEven(double v) {
    return static_cast<std::int32_t>(std::nearbyint(v));
}

}  // namespace

// Without FindSurface, false means only a frame number outside the table; an unreadable frame is
// noted in the session and still yields a cut-out. With FindSurface the result is that of the
// tracking step.
bool GrabImg(Pipeline& pipeline, std::int32_t threshold, std::int32_t iFrameNumber,
             const GrabOptions& options) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& s = pipeline.settings;
    if (iFrameNumber < 0 ||
        iFrameNumber >= static_cast<std::int32_t>(session.frames.items.size())) {
        return false;
    }
    session::TFrameInformation& frame =
        session.frames.items[static_cast<std::size_t>(iFrameNumber)];
    const bool processing = session.processing;

    // Read; an unreadable frame becomes a black stand-in and sorts last.
    image::TImgWord& img = readBuffer();
    bool read = false;
    {
        // Only one thread reads from the source at a time; the lock is dropped before the costly
        // image work so that this can overlap.
        std::lock_guard guard(programLock());
        try {
            read = pipeline.source.getFrame(iFrameNumber, img, false);
            if (!read) session.noteUnreadableFrame(iFrameNumber, kUndecodableFrame);
        } catch (const InputError& error) {
            LogMessage(" frame " + std::to_string(iFrameNumber) + " unreadable: " + error.what());
            session.noteUnreadableFrame(iFrameNumber, error.what());
            read = false;
        }
    }
    // The thread's buffer may still hold the previous frame, so it has to be cleared as well as
    // resized.
    if (!read) image::setSizeImgWord(img, kStandInSize, kStandInSize, true);

    // A master that does not fit the frames is switched off for the rest of the session.
    if (read) calibration::calibrateFrame(img, frameCalibration(pipeline));
    // Masters and dead pixels refer to sensor positions, so both steps must come before any
    // rotation moves the pixels. They are skipped for an unreadable frame: its 200 × 200 image
    // would not fit the masters and could switch them off for the whole session.
    if (read) calibration::RepairDeadPixels(img, pipeline.deadPixels);

    // Star alignment: the frame turned and shifted onto the reference, or, without turning,
    // cut out at its shift (below). It takes the place of field derotation.
    if (session.starAlignment) {
        // Without turning, the pixels stay put and the shift goes into surfaceX and surfaceY,
        // which move the cut-out centre below. With turning, rotateMono applies the shift to the
        // pixels themselves.
        if (session.starIgnoreRotation) {
            frame.surfaceX = frame.deepskyX;
            frame.surfaceY = frame.deepskyY;
        } else if (read) {
            image::rotateMono(pipeline.sse2, static_cast<float>(-frame.surfaceRotation), img,
                              frame.deepskyX, frame.deepskyY);
        }
    } else if (derotation::derotationApplies(s) && session.frames.count > 0) {
        const float angle = derotation::frameAngle(iFrameNumber, session.frames.count,
                                                   s.RotationFirstFrame, s.RotationLastFrame);
        // During processing the frames already run in parallel jobs, so each is turned on its own
        // thread; a single frame outside processing may spread over several.
        if (processing) {
            image::rotateMono(pipeline.sse2, angle, img, 0.0f, 0.0f);
        } else {
            image::RotateMonoMulti(pipeline.sse2, s.multithreading, angle, img, 0.0f, 0.0f);
        }
    }

    // Pre-processing blur, never for stacking.
    if (!options.for_stacking) blurFrame(pipeline, img, frame);

    // The centre, once per run while processing.
    const bool planetMode = s.Planet;
    // Later grabs in the same run reuse the stored centre and brightness figures. Stacking
    // therefore cuts an unblurred image around the centre that was found in the blurred one.
    if (options.preview || !processing || !frame.smartCogExecuted) {
        const std::int32_t scale = s.normalizeBrightnessPerFrame ? s.normalizeBrightnessScale : 1;
        const CentreMeasurement m = MeasureCentre(img, frame.binnedImg, kCentreBin, threshold,
                                                  s.CogDynamic, planetMode, scale);
        // Set only while processing, so that a measurement for display does not count as the run's
        // own.
        if (processing) frame.smartCogExecuted = true;
        frame.size = m.size;
        frame.brightness = m.brightness;
        frame.brightness_2 = m.brightness_2;
        frame.darkness = m.darkness;
        frame.mean = m.mean;
        frame.peakHistogram = m.peakHistogram;
        frame.cogX = m.cogX;
        frame.cogY = m.cogY;
        if (options.debayerSafe)
            std::tie(frame.cogX, frame.cogY) = debayerSafeCentre(frame.cogX, frame.cogY);
        frame.DroppedFrame = m.DroppedFrame;
    }

    // A surface tracking step makes no cut-out. Its binned image comes from the centre
    // measurement, or is made here when the centre was measured in an earlier stage.
    if (options.FindSurface) {
        // Width 0 means an earlier grab released the binned image. The call is made only to fill
        // it again: the returned measurement is dropped and the stored centre stays.
        if (frame.binnedImg.width == 0) {
            MeasureCentre(img, frame.binnedImg, kCentreBin, threshold, s.CogDynamic, planetMode, 1);
        }
        const bool found = SurfaceTrackingStep(pipeline, iFrameNumber, frame.binnedImg,
                                               options.surfaceMaxSearchArea);
        image::initImgWord(frame.binnedImg);
        return found;
    }

    // The cut-out around the centre (or the tracked image centre).
    const bool singleImage = pipeline.source.isImage() && pipeline.source.numFrames() == 1;
    // Here the image middle plus the tracked shift replaces the measured centre. For a width of
    // 1920 and surfaceX of 12.5, cogX is 972.5, which rounds to 972; a view offset of -20 then
    // puts the window's centre at 952.
    if (!planetMode || singleImage) {
        frame.cogX = img.width / 2.0 + frame.surfaceX;
        frame.cogY = img.height / 2.0 + frame.surfaceY;
    }
    const std::int32_t cx = roundHalfEven(frame.cogX) + session.viewOffsetX;
    const std::int32_t cy = roundHalfEven(frame.cogY) + session.viewOffsetY;

    frame.frameNr = iFrameNumber;
    // Each job writes only its own element, so the ranking table needs no lock here.
    if (processing && options.check_quality &&
        iFrameNumber < static_cast<std::int32_t>(session.frames.order.size())) {
        session.frames.order[static_cast<std::size_t>(iFrameNumber)] = iFrameNumber;
    }
    CutOutOptions cut;
    cut.width = session.outputWidth;
    cut.height = session.outputHeight;
    cut.minSide = session.outputMinSide;
    cut.profiles = options.check_quality && s.edge;
    cut.normalize = s.normalizeBrightnessPerFrame;
    cut.darkness = frame.darkness;
    cut.brightness2 = frame.brightness_2;
    CutOut(img, cx, cy, cut, frame);
    // A debug grab fills the image but leaves the imgAvailable fields as they were, so it does not
    // register a new buffered cut-out.
    if (options.debug) return true;

    {
        // Parallel jobs add to the same sum, and the essential items may have to grow before the
        // quality step.
        std::lock_guard guard(programLock());
        session.frames.avgBrightness += frame.brightness;
        session.growEssentialItems();
    }
    if (options.check_quality) {
        MeasureFrameQuality(session, s, iFrameNumber, session.gradientBin, session.groupingFactor,
                            processing);
    }
    // These fields make the cut-out reusable for PrepareImg, so they are set only once the image
    // and its quality are complete.
    frame.imgAvailableWidth = session.outputWidth;
    frame.imgAvailableHeight = session.outputHeight;
    frame.imgAvailableOffsetX = session.viewOffsetX;
    frame.imgAvailableOffsetY = session.viewOffsetY;

    image::initImgWord(frame.binnedImg);
    return true;
}

bool BufferAndAnalyze(Pipeline& pipeline) {
    session::TProcessingSession& session = pipeline.session;
    const auto start = std::chrono::steady_clock::now();
    fillSelectedFrameQueue(session);
    // The jobs hold this buffer by reference, so runQueueStage must not return while one of them
    // still runs.
    AnalysisBuffer buffer(analysisBufferLimit(session, pipeline.settings));
    const bool done = runQueueStage(
        pipeline, pipeline.settings.multithreading, std::max(session.frames.count - 1, 0),
        session.frameQueue, [&pipeline, &buffer] {
            return [&pipeline, &buffer](const session::TWorkFrame& item) {
                GrabOptions options;
                options.preview = item.frameNr == 0;  // the first frame always measures its centre
                options.check_quality = true;
                GrabImg(pipeline, pipeline.session.cogThreshold, item.frameNr, options);
                // Has to follow the grab, because the buffer ranks the frame by the quality just
                // measured.
                buffer.release(pipeline, item.frameNr);
                pipeline.session.progressCounter = item.frameNr;
            };
        });
    if (!done) {
        pipeline.host.setStageTime(session::Stage::buffer, "N/A");
        return false;
    }
    reportStageDone(pipeline.host, session::Stage::buffer, start, "Done BufferAndAnalyze ");
    return true;
}

}  // namespace orvanta::analysis
