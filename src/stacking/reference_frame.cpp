/*
 * Averages the best selected frames of a recording into one reference image and its binned form.
 * CreateReferenceFrame drives the work: runPass queues the frames, ReferenceWorker adds each
 * prepared cut-out to session.referenceStack, and StoreReference divides the summed values by
 * their counts. On surfaces the second pass measures shifts against the image the first one
 * stored, so StoreReference has to run between the two passes. A last output stack that fits can
 * take the place of both passes. AutoReferenceSize stands apart and picks a frame count from the
 * quality curve.
 */
#include "stacking/reference_frame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "analysis/frame_cache.h"
#include "analysis/memory_policy.h"
#include "analysis/stage_runner.h"
#include "base/log.h"
#include "base/program_lock.h"
#include "image/image_save.h"
#include "session/image_stack.h"
#include "stacking/ap_placement.h"
#include "stacking/block_align.h"
#include "threadpool/thread_job.h"

namespace orvanta::stacking {
namespace {

// Wins over a smaller maximum passed to AutoReferenceSize. CreateReferenceFrame may still use
// fewer frames when the recording is short.
constexpr std::int32_t kMinReferenceCount = 10;

class ReferenceWorker {
public:
    // The pipeline is held by reference, so it has to outlive the worker.
    ReferenceWorker(analysis::Pipeline& pipeline, std::int32_t area, bool align)
        : SearchArea(area), performAlignment(align), pipeline_(pipeline) {}

    void operator()(const session::TWorkFrame& item) {
        session::TProcessingSession& session = pipeline_.session;
        const bool surface = session::surfaceMode(pipeline_.settings);
        const std::int32_t frame = item.frameNr;
        if (analysis::PrepareImg(pipeline_, frame)) {
            // The shift stays (0, 0) in the first pass and outside surface mode; the cut-outs are
            // then laid over each other as they are.
            double dx = 0.0;
            double dy = 0.0;
            if (performAlignment && surface) {
                BuildSquaredFrame(session, frame);
                // The 0 is the alignment point whose rectangle CreateReferenceFrame sets before
                // the passes start.
                const session::TAlignInfo found =
                    BlockAlign(session, 0, frame, false, SearchArea, pipeline_.sse2);
                FreeSquaredFrame(session, frame);
                dx = found.x;
                dy = found.y;
            }
            // Taken only after the search, so searches can run side by side while additions to the
            // shared stack wait their turn. Without it two workers could update the same pixel and
            // lose one value. Offsets are rounded because adding works on whole pixels: 2.6
            // becomes 3.
            std::lock_guard guard(programLock());
            AddFrameAtOffset(session.referenceStack,
                             session.frames.items[static_cast<std::size_t>(frame)].img,
                             static_cast<std::int32_t>(std::nearbyint(dx)),
                             static_cast<std::int32_t>(std::nearbyint(dy)));
        }
        // Only the cut-outs the analysis kept are worth keeping: the reference reads
        // further down the order than the stacks, and cutting a frame out again costs
        // less than holding memory for it.
        const bool kept = session.frames.items[static_cast<std::size_t>(frame)].orderedPosition <
                          analysis::analysisBufferLimit(session, pipeline_.settings);
        analysis::CheckFreeImg(
            pipeline_, frame,
            kept ? analysis::FrameRelease::byPolicy : analysis::FrameRelease::forceFree);
        // Counts a frame that could not be prepared too, since progress follows frames handled,
        // not frames added.
        ++session.progressCounter;
    }

    std::int32_t SearchArea;
    bool performAlignment;

private:
    analysis::Pipeline& pipeline_;
};

// The first `n` selected frames, best first.
std::vector<session::TWorkFrame> referenceFrames(const session::TFrames& frames, std::int32_t n) {
    std::vector<session::TWorkFrame> chosen;
    for (const std::int32_t frame : frames.sortedOrder) {
        if (static_cast<std::int32_t>(chosen.size()) >= n) break;
        // A frame number past the end of selectedFrames counts as not selected. The result can
        // therefore hold fewer than n frames.
        if (static_cast<std::size_t>(frame) < frames.selectedFrames.size() &&
            frames.selectedFrames[static_cast<std::size_t>(frame)] != 0) {
            chosen.push_back({frame});
        }
    }
    return chosen;
}

bool runPass(analysis::Pipeline& pipeline, std::int32_t n, bool align) {
    session::TProcessingSession& session = pipeline.session;
    session.frameQueue.fill(referenceFrames(session.frames, n));
    // A larger setting is cut to 10: 30 gives 10, while 6 stays 6.
    const std::int32_t searchArea = std::min(pipeline.settings.searchArea, 10);
    // The total is 2 * n because both passes share one progress range and each handles up to n
    // frames.
    return analysis::runQueueStage(
        pipeline, pipeline.settings.multithreading, 2 * n, session.frameQueue,
        [&pipeline, searchArea, align] { return ReferenceWorker(pipeline, searchArea, align); });
}

}  // namespace

std::int32_t AutoReferenceSize(const session::TFrames& frames, std::int32_t firstRank,
                               double fraction, std::int32_t maximum) {
    const auto quality = [&frames](std::int32_t rank) {
        return frames
            .items[static_cast<std::size_t>(frames.sortedOrder[static_cast<std::size_t>(rank)])]
            .quality;
    };
    // Stays the answer, before clamping, when there are no frames or the best fraction ends at or
    // before firstRank.
    std::int32_t result = firstRank;
    if (!frames.sortedOrder.empty()) {
        const double b = quality(0);
        const double L = frames.lowestNonZeroQuality;
        // The quality scale runs from e (0 %) to b (100 %). When all usable frames are equally
        // good, b - L would be 0, so e is put 0.1 below b to keep the divisor positive.
        const double e = b <= L ? b - 0.1 : L;
        const auto d = static_cast<std::int32_t>(std::floor(frames.count * fraction));
        if (d - 1 >= firstRank) {
            std::int32_t r = firstRank;
            // With best 80 and lowest 40 the walk stops at the first quality below 60. For 200
            // frames and a fraction of 0.25, d is 50: a stop at rank 30 gives 30, and no stop
            // gives r = 50, cut to 49.
            while (r < d && r < static_cast<std::int32_t>(frames.sortedOrder.size()) &&
                   (quality(r) - e) * 100.0 / (b - e) >= 50.0) {
                ++r;
            }
            result = std::min(r, d - 1);
        }
    }
    // The upper bound is raised to the lower one first, as std::clamp is undefined when its bounds
    // are reversed.
    return std::clamp(result, kMinReferenceCount, std::max(maximum, kMinReferenceCount));
}

void AddFrameAtOffset(session::TImageStack& stack, const image::TImgWord& frame, std::int32_t dx,
                      std::int32_t dy) {
    const std::int32_t W = std::min<std::int32_t>(stack.width, frame.width);
    const std::int32_t H = std::min<std::int32_t>(stack.height, frame.height);
    for (std::int32_t y = 0; y < stack.height; ++y) {
        const std::int32_t sy = y + dy;
        if (sy < 0 || sy >= H) continue;
        const std::uint16_t* in = frame.pixels[sy];
        session::TPixelStack* out = stack.pixels[y];
        // Without a branch the loop vectorises; a 0 (no data) adds nothing to either sum.
        const std::int32_t x0 = std::max(0, -dx);
        // Together with x0 this keeps x + dx inside the frame. With both widths 640, dx = 3 gives
        // x from 0 to 636, and dx = -3 gives 3 to 639.
        const std::int32_t x1 = std::min<std::int32_t>(stack.width, W - dx);
        for (std::int32_t x = x0; x < x1; ++x) {
            const std::uint16_t v = in[x + dx];
            out[x].I += static_cast<float>(v);
            out[x].c += v != 0 ? 1.0f : 0.0f;
        }
    }
}

bool LastStackUsable(session::TProcessingSession& session, bool copy) {
    const session::TImageStack& last = session.finalStack;
    session::TImageStack& reference = session.referenceStack;
    const std::int32_t W = session.outputWidth;
    const std::int32_t H = session.outputHeight;
    const std::int32_t s = std::max(session.stackScale, 1);
    // The integer division lets a stack up to s - 1 pixels larger than the scaled size pass. Here
    // the view offsets must match as well, unlike in the unscaled test below.
    if (last.width / s == W && last.height / s == H && last.offsetFromCogX == session.viewOffsetX &&
        last.offsetFromCogY == session.viewOffsetY && !last.pixels.empty()) {
        // A reference stack of another size is left alone although the answer is still true, so a
        // caller that wants the copy must size it first.
        if (copy && reference.width == W && reference.height == H) {
            for (std::int32_t y = 0; y < H; ++y) {
                for (std::int32_t x = 0; x < W; ++x) {
                    // Summing values and counts separately keeps the mean weighted. For s = 2,
                    // values 100, 200, 300 and an empty pixel give I = 600 and c = 3, a mean of
                    // 200.
                    session::TPixelStack sum;
                    for (std::int32_t by = y * s; by < y * s + s; ++by) {
                        for (std::int32_t bx = x * s; bx < x * s + s; ++bx) {
                            sum.I += last.pixels[by][bx].I;
                            sum.c += last.pixels[by][bx].c;
                        }
                    }
                    reference.pixels[y][x] = sum;
                }
            }
        }
        return true;
    }
    if (last.width == W && last.height == H && !last.pixels.empty()) {
        if (copy && reference.width == W && reference.height == H) {
            for (std::int32_t y = 0; y < H; ++y)
                std::copy_n(last.pixels[y], W, reference.pixels[y]);
        }
        return true;
    }
    return false;
}

void StoreReference(session::TProcessingSession& session, const std::string& suffix) {
    const session::TImageStack& stack = session.referenceStack;
    session::TFrames& frames = session.frames;
    const std::int32_t W = session.outputWidth;
    const std::int32_t H = session.outputHeight;
    // The table must hold at least one record more than there are frames.
    session::TFrameInformation& record = frames.items[static_cast<std::size_t>(frames.count)];
    record.width = W;
    record.height = H;
    image::setSizeImgWord(record.img, W, H, true);
    for (std::int32_t y = 0; y < H && y < stack.height; ++y) {
        for (std::int32_t x = 0; x < W && x < stack.width; ++x) {
            const session::TPixelStack& p = stack.pixels[y][x];
            // I = 1001 over c = 4 is 250.25 and is stored as 250. A pixel no frame reached has c =
            // 0 and becomes 0 instead of a division by zero.
            record.img.pixels[y][x] =
                p.c > 0.0f ? static_cast<std::uint16_t>(std::clamp(
                                 std::nearbyint(static_cast<double>(p.I) / p.c), 0.0, 65535.0))
                           : 0;
        }
    }
    if (!session.debugFolder.empty()) {
        // For inspection only: a missing debug folder just means no file. Every run writes
        // it, so it is compressed as fast as the format allows.
        (void)image::saveImgWord(
            record.img, session.debugFolder / ("lastReferenceFrame" + suffix + ".png"), true, true);
    }
    // Built from the image just filled, so it has to come after the loop.
    BuildSquaredFrame(record.img, W, H, frames.reference, H, W);
}

bool CreateReferenceFrame(analysis::Pipeline& pipeline, std::int32_t refCount) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& settings = pipeline.settings;
    session::TFrames& frames = session.frames;
    session::Host& host = pipeline.host;
    const std::int32_t W = session.outputWidth;
    const std::int32_t H = session.outputHeight;
    const auto start = std::chrono::steady_clock::now();

    session::TFrameInformation& record = frames.items[static_cast<std::size_t>(frames.count)];
    record.horizontaal.assign(static_cast<std::size_t>(W) + 2, 0);
    record.verticaal.assign(static_cast<std::size_t>(H) + 2, 0);
    frames.avgAlignX = 0.0;
    frames.avgAlignY = 0.0;
    // Capped at one less than the frame count and never negative: 50 wanted from 30 frames gives
    // 29, and a single frame gives 0.
    const std::int32_t n = std::max(std::min(refCount, frames.count - 1), 0);
    host.setStageState(session::Stage::reference, session::StageState::running);

    session::TAlignmentPoint& region = frames.AlignmentPoints[0];
    if (session::surfaceMode(settings)) {
        region.rect = getSurfaceRect(frames, W, H, 0);
    } else if (settings.Planet) {
        region.rect = {20, 20, W - 22, H - 22};
    } else {
        host.showMessage("DS Not implemented!!! STOP THIS MADNESS");
    }
    host.setProgress(session::ProgressBar::currentFile, 0, 2 * n);
    session::SetImageStackSize(session.referenceStack, W, H, session.viewOffsetX,
                               session.viewOffsetY, {.colorType = frames.colorType});

    bool done = true;
    // The copy into referenceStack happens inside this test, so on success only the final
    // StoreReference is left to do. The stack was sized just above because the copy needs matching
    // dimensions.
    if (!(settings.lastStackIsReference && LastStackUsable(session, true))) {
        done = runPass(pipeline, n, false);
        if (done) {
            StoreReference(session, "_part1");
            // The second pass needs a fresh stack, or its sums would pile onto the unshifted ones
            // of the first.
            session::SetImageStackSize(session.referenceStack, W, H, session.viewOffsetX,
                                       session.viewOffsetY, {.colorType = frames.colorType});
            done = runPass(pipeline, n, true);
        }
    }
    // When the second pass is cancelled, the image stored after the first one remains in place.
    if (done) {
        StoreReference(session, "_part2");
        analysis::reportStageDone(host, session::Stage::reference, start,
                                  "Done createReferenceFrame ");
    } else {
        host.setStageTime(session::Stage::reference, "N/A");
    }
    host.setProgress(session::ProgressBar::currentFile, 2 * n, 2 * n);
    host.setStageState(session::Stage::reference,
                       done ? session::StageState::done : session::StageState::failed);
    return done;
}

}  // namespace orvanta::stacking
