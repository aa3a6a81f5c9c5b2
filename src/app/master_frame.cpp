#include "app/master_frame.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "analysis/pipeline.h"
#include "analysis/stage_runner.h"
#include "base/input_error.h"
#include "base/log.h"
#include "base/program_lock.h"
#include "calibration/frame_calibration.h"
#include "calibration/master_frame.h"
#include "session/image_stack.h"
#include "threadpool/thread_job.h"

namespace orvanta::app {
namespace {

// What the workers add up: the planes, how many frames went in, and why the first frame
// that could not be read could not.
struct MasterSum {
    session::TImageStack_v stack;
    std::int32_t taken = 0;
    std::int32_t added = 0;
    std::string firstError;
};

// One worker of master frame creation. Frames are read and added under the program-wide
// lock (the frame source and the accumulator are shared); calibration runs outside it.
class MasterWorker {
public:
    MasterWorker(analysis::Pipeline& pipeline, calibration::FrameCalibration calibration,
                 MasterSum& sum)
        : pipeline_(pipeline), calibration_(calibration), sum_(sum) {}

    void operator()(const session::TWorkFrame& item) {
        {
            std::lock_guard guard(programLock());
            ++sum_.taken;
        }
        addFrame(item.frameNr);
        ++pipeline_.session.progressCounter;
    }

private:
    // A frame of another size than the recording's is left out.
    void addFrame(std::int32_t frameNr) {
        session::TImageStack_v& stack = sum_.stack;
        if (read([&] { return pipeline_.source.getFrameRGB(frameNr, rgb_, false); }) &&
            rgb_.width == stack.width && rgb_.height == stack.height) {
            calibration::calibrateFrameRGB(rgb_, calibration_);
            std::lock_guard guard(programLock());
            (void)calibration::addToMasterPlane(rgb_.R, stack.R.I, stack.R.C);
            (void)calibration::addToMasterPlane(rgb_.G, stack.G.I, stack.G.C);
            (void)calibration::addToMasterPlane(rgb_.B, stack.B.I, stack.B.C);
            ++sum_.added;
            return;
        }
        if (!read([&] { return pipeline_.source.getFrame(frameNr, mono_, false); })) return;
        calibration::calibrateFrame(mono_, calibration_);
        std::lock_guard guard(programLock());
        (void)calibration::addToMasterPlane(mono_, stack.L.I, stack.L.C);
        ++sum_.added;
    }

    // A frame that cannot be read is left out of the master; the first reason is kept.
    template <typename Read>
    bool read(Read readFrame) {
        std::lock_guard guard(programLock());
        try {
            return readFrame();
        } catch (const InputError& error) {
            if (sum_.firstError.empty()) sum_.firstError = error.what();
            return false;
        }
    }

    analysis::Pipeline& pipeline_;
    calibration::FrameCalibration calibration_;
    MasterSum& sum_;
    image::TImgWordRGB rgb_;
    image::TImgWord mono_;
};

}  // namespace

bool canCreateMasterFrame(const analysis::Pipeline& pipeline) {
    return !pipeline.session.processing && pipeline.session.frames.count > 0;
}

MasterFrameResult CreateMasterFrame(analysis::Pipeline& pipeline, const std::filesystem::path& file,
                                    bool useDark, std::int32_t threadCount) {
    if (!canCreateMasterFrame(pipeline)) return {};
    session::TProcessingSession& session = pipeline.session;
    session::Host& host = pipeline.host;
    host.setControlEnabled(session::Control::controls, false);

    session.processing = true;
    const auto start = std::chrono::steady_clock::now();
    // The source's frame size: the frames are added whole, not cut out.
    MasterSum sum;
    session::TImageStack_v& stack = sum.stack;
    session::SetImageStack_vSize(stack, pipeline.source.getWidth(), pipeline.source.getHeight(),
                                 session.frames.colorType, true);
    const std::int32_t frameCount = session.frames.count;
    host.setProgress(session::ProgressBar::currentFile, 0, frameCount);
    host.setControlEnabled(session::Control::cancel, true);
    host.setNote("Creating Master Stack..");

    analysis::fillSelectedFrameQueue(session);
    // Masters are made from dark or flat frames: never flat-fielded, dark-subtracted on request.
    calibration::FrameCalibration calibration = analysis::frameCalibration(pipeline);
    calibration.flat = nullptr;
    if (!useDark) calibration.dark = nullptr;
    const analysis::LoadedMasters masters = analysis::loadedMasters(session);
    const bool completed =
        analysis::runQueueStage(pipeline, threadCount, frameCount, session.frameQueue,
                                [&] { return MasterWorker(pipeline, calibration, sum); });
    analysis::reportMastersSwitchedOff(pipeline, masters);

    MasterFrameResult result{MasterFrameOutcome::cancelled, {}};
    if (completed && sum.added == 0) {
        // An all-black master would pass for a dark: none is written.
        result = {MasterFrameOutcome::unreadable, sum.firstError.empty()
                                                      ? "No frame of the recording could be read"
                                                      : sum.firstError};
        LogMessage("Master frame not written: " + result.message);
        host.setNote("");
    } else if (completed) {
        // A mono recording filled only L: it becomes all three channels.
        if (stack.L.width > 0 && calibration::masterPlaneHoldsData(stack.L.C)) {
            session::CopyPixelStack_v(stack.L, stack.R);
            session::CopyPixelStack_v(stack.L, stack.G);
            session::CopyPixelStack_v(stack.L, stack.B);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        host.setStageTime(session::Stage::stack, analysis::stageTimeLabel(seconds));
        const image::SaveResult saved = session::SaveImageStack_vRGB(stack, file);
        if (saved.ok) {
            result.outcome = MasterFrameOutcome::written;
            // Frames an image folder cannot decode are left out; the user learns how many.
            if (sum.added < sum.taken) {
                result.message = std::to_string(sum.taken - sum.added) + " of " +
                                 std::to_string(sum.taken) +
                                 " frames could not be read and were left out of the master" +
                                 (sum.firstError.empty() ? "" : ": " + sum.firstError);
                LogMessage(" " + result.message);
            }
            LogMessage("Done MasterFrameCreation ", true);
            char total[64];
            std::snprintf(total, sizeof total, "  total  %.1f seconds", seconds);
            LogMessage(total);
            host.setNote("Done!");
        } else {
            result = {MasterFrameOutcome::writeFailed, saved.message};
            LogMessage("Master frame not written: " + saved.message);
        }
    } else {
        analysis::reportStageCancelled(host, session::Stage::stack);
    }

    session.processing = false;
    host.setControlEnabled(session::Control::cancel, false);
    host.setControlEnabled(session::Control::controls, true);
    return result;
}

}  // namespace orvanta::app
