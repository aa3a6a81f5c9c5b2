/*
 * Measures how far each alignment point has moved in the frames used for it, and sums this up per
 * point. AlignPoints clears the points' records, runs AlignAllAPs and turns the gathered sums into
 * means and spreads. The workers of AlignAllAPs take frames from a queue, store each offset in the
 * point's `align` under the frame's index and count it through countResult. They share the points,
 * so the counters and sums change only under the point's lock. Points are numbered from 1, frames
 * from 0. A point's `avgAlignX` and `avgAlignY` hold plain sums until AlignPoints divides them.
 */
#include "stacking/map_align.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>

#include "analysis/frame_cache.h"
#include "analysis/memory_policy.h"
#include "analysis/ordering.h"
#include "analysis/stage_runner.h"
#include "base/log.h"
#include "image/color_code.h"
#include "stacking/block_align.h"
#include "threadpool/thread_job.h"

namespace orvanta::stacking {
namespace {

// The caller holds the point's lock and has sized `avgAlignXs` and `avgAlignYs` beyond `rank`.
// Only code -3 keeps an offset out of the sums; -1 and -2 count as used frames, since one of the
// two stages succeeded.
void countResult(session::TAlignmentPoint& ap, const session::TAlignInfo& info, std::int32_t rank) {
    if (info.success_code == -3) {
        ++ap.num_alignments_fail;
    } else {
        ++ap.numFrames;
        ++ap.num_alignments_succes;
        ap.avgAlignXs[static_cast<std::size_t>(rank)] = info.x;
        ap.avgAlignYs[static_cast<std::size_t>(rank)] = info.y;
        ap.avgAlignX += info.x;
        ap.avgAlignY += info.y;
    }
    // Each result raises exactly one coarse and one fine counter, so within either pair fail plus
    // success equals the number of results. A -2, for example, adds one to the fine failures and
    // one to the coarse successes.
    switch (info.success_code) {
        case 0:
            ++ap.num_alignments_fine_succes;
            ++ap.num_alignments_coarse_succes;
            break;
        case -1:
            ++ap.num_alignments_coarse_fail;
            ++ap.num_alignments_fine_succes;
            break;
        case -2:
            ++ap.num_alignments_fine_fail;
            ++ap.num_alignments_coarse_succes;
            break;
        default:
            ++ap.num_alignments_coarse_fail;
            ++ap.num_alignments_fine_fail;
            break;
    }
}

// One worker of the alignment stage: every frame it takes is aligned at every point that
// uses it.
class AlignWorker {
public:
    AlignWorker(analysis::Pipeline& pipeline, bool fine, std::int32_t area)
        : refine(fine), searcharea(area), pipeline_(pipeline) {}

    void operator()(const session::TWorkFrame& item) {
        session::TProcessingSession& session = pipeline_.session;
        session::TFrames& frames = session.frames;
        const std::int32_t points = frames.numAlignmentPoints;
        const std::int32_t frame = item.frameNr;
        bool prepared = false;
        bool usable = false;
        for (std::int32_t p = 1; p <= points; ++p) {
            const std::int32_t rank =
                analysis::FrameRank(frames, pipeline_.settings, frame, session.maxRank, p);
            // A negative rank means the point does not use this frame. A frame that no point uses
            // is therefore never read or binned.
            if (rank < 0) continue;
            if (!prepared) {
                // Read and binned once for all the points that use the frame.
                prepared = true;
                // A failed read is not tried again for the frame's other points: `prepared` is
                // already set, so each of them gets the -3 below.
                usable = analysis::PrepareImg(pipeline_, frame);
                if (usable) BuildSquaredFrame(session, frame);
            }
            session::TAlignInfo info{-3, 0.0f, 0.0f};
            if (usable) info = BlockAlign(session, p, frame, refine, searcharea, pipeline_.sse2);
            // A failed alignment is stored as no movement, so later readers of `align` find 0 and
            // not a leftover of the search.
            if (info.success_code == -3) info.x = info.y = 0.0f;
            session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
            // Written without the lock: the entry belongs to this frame alone, and AlignPoints
            // sized the vector beforehand, so it does not move while workers run.
            ap.align[static_cast<std::size_t>(frame)] = info;
            {
                // Another worker may be adding a different frame to the same point at this moment.
                std::lock_guard guard(session.pointLock(p));
                countResult(ap, info, rank);
            }
            ++session.progressCounter;
            // A cancel leaves the loop but not the method, so the images are still released below.
            if (!session.processing) break;
        }
        FreeSquaredFrame(session, frame);
        if (prepared) analysis::CheckFreeImg(pipeline_, frame);
    }

    bool refine;
    std::int32_t searcharea;

private:
    analysis::Pipeline& pipeline_;
};

}  // namespace

bool refineAlignment(const session::TSessionSettings& settings, std::int32_t colorType) {
    return settings.RefineSuperPixel && image::isGreyOrRGB(colorType);
}

// The points' vectors must already have one entry per frame, as AlignPoints arranges, because the
// workers write by index and never grow them.
bool AlignAllAPs(analysis::Pipeline& pipeline, bool refine, std::int32_t searchArea,
                 std::int32_t jobs) {
    session::TProcessingSession& session = pipeline.session;
    session::TFrames& frames = session.frames;
    const auto start = std::chrono::steady_clock::now();
    session.makePointLocks(frames.numAlignmentPoints);
    analysis::fillSelectedFrameQueue(session);
    // Both factors are raised to at least 1, so the count passed on is never 0: `maxRank` 0 with 5
    // points gives 5.
    const bool done = analysis::runQueueStage(
        pipeline, jobs, std::max(session.maxRank, 1) * std::max(frames.numAlignmentPoints, 1),
        session.frameQueue,
        [&pipeline, refine, searchArea] { return AlignWorker(pipeline, refine, searchArea); });
    if (!done) {
        analysis::reportStageCancelled(pipeline.host, session::Stage::align);
        return false;
    }
    analysis::reportStageDone(pipeline.host, session::Stage::align, start,
                              "Done MAPAligningThreads ");
    for (std::int32_t p = 1; p <= frames.numAlignmentPoints; ++p) {
        const session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
        if (ap.num_alignments_fail <= 0) continue;
        // Each pair reads failures / successes, not failures / total: 3 failures among 200 frames
        // show as "3 / 197".
        LogMessage("AP " + std::to_string(p) +
                   "  all_failed:  " + std::to_string(ap.num_alignments_fail) + " / " +
                   std::to_string(ap.num_alignments_succes) + "  fine_fail " +
                   std::to_string(ap.num_alignments_fine_fail) + " / " +
                   std::to_string(ap.num_alignments_fine_succes) + "  coarse_fail " +
                   std::to_string(ap.num_alignments_coarse_fail) + " / " +
                   std::to_string(ap.num_alignments_coarse_succes));
    }
    return true;
}

bool AlignPoints(analysis::Pipeline& pipeline) {
    session::TProcessingSession& session = pipeline.session;
    const session::TSessionSettings& settings = pipeline.settings;
    session::TFrames& frames = session.frames;
    session::Host& host = pipeline.host;
    const bool refine = refineAlignment(settings, frames.colorType);
    // BlockAlign never searches beyond 10 binned pixels, so a larger setting is cut to that.
    const std::int32_t searchArea = std::min(settings.searchArea, 10);
    const std::int32_t points = frames.numAlignmentPoints;
    // A negative count would turn into a huge size in the cast, hence the lower bound of 0.
    const auto count = static_cast<std::size_t>(std::max(frames.count, 0));
    host.setProgress(session::ProgressBar::currentFile, 0, session.maxRank * points);
    frames.avgAlignX = 0.0;
    frames.avgAlignY = 0.0;
    for (std::int32_t p = 1; p <= points; ++p) {
        session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
        // `assign` replaces the old entries, so nothing of an earlier run enters the new means.
        // `align` is indexed by frame, `avgAlignXs` and `avgAlignYs` by rank.
        ap.align.assign(count, {});
        ap.enlarged = 0;
        ap.avgAlignX = ap.avgAlignY = 0.0;
        ap.numFrames = 0;
        ap.num_alignments_fail = ap.num_alignments_succes = 0;
        ap.num_alignments_fine_fail = ap.num_alignments_fine_succes = 0;
        ap.num_alignments_coarse_fail = ap.num_alignments_coarse_succes = 0;
        ap.stdevAlignX = ap.stdevAlignY = 0.0f;
        ap.stdevAlignX_2 = ap.stdevAlignY_2 = ap.stdevAlignR = 0.0f;
        ap.avgAlignXs.assign(count, 0.0f);
        ap.avgAlignYs.assign(count, 0.0f);
    }
    if (!session.processing) {
        host.setStageState(session::Stage::align, session::StageState::failed);
        return false;
    }
    host.setStageState(session::Stage::align, session::StageState::running);
    // AlignAllAPs has already reported the cancel to the host.
    if (!AlignAllAPs(pipeline, refine, searchArea, settings.multithreading)) return false;

    double sumX = 0.0;
    double sumY = 0.0;
    for (std::int32_t p = 1; p <= points; ++p) {
        session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
        // From here on the point's sums become means. A point without a single success has sums of
        // 0, and dividing by 1 keeps its mean at 0.
        const double used = ap.numFrames > 0 ? ap.numFrames : 1;
        ap.avgAlignX /= used;
        ap.avgAlignY /= used;
        sumX += ap.avgAlignX;
        sumY += ap.avgAlignY;
        // The spreads over the frames this point uses, in frame order.
        double spreadX = 0.0;
        double spreadY = 0.0;
        double stepX = 0.0;
        double stepY = 0.0;
        std::int32_t m = 0;
        double previousX = 0.0;
        double previousY = 0.0;
        for (std::int32_t i = 0; i < frames.count; ++i) {
            if (analysis::FrameRank(frames, settings, i, session.maxRank, p) < 0) continue;
            const double x = ap.align[static_cast<std::size_t>(i)].x;
            const double y = ap.align[static_cast<std::size_t>(i)].y;
            spreadX += (x - ap.avgAlignX) * (x - ap.avgAlignX);
            spreadY += (y - ap.avgAlignY) * (y - ap.avgAlignY);
            // The step sums compare each used frame with the used frame before it, so the first
            // one adds nothing.
            if (m > 0) {
                stepX += (x - previousX) * (x - previousX);
                stepY += (y - previousY) * (y - previousY);
            }
            previousX = x;
            previousY = y;
            ++m;
        }
        const double mm = m > 0 ? m : 1;
        // There is one step fewer than there are frames. Offsets 1, 3, 2 have mean 2 and a spread
        // sum of 2, giving sqrt(2 / 3) = 0.82; their steps give 4 + 1 = 5 over k = 2, so sqrt(2.5)
        // = 1.58.
        const double k = m > 1 ? m - 1 : 1;
        ap.stdevAlignX = static_cast<float>(std::sqrt(spreadX / mm));
        ap.stdevAlignY = static_cast<float>(std::sqrt(spreadY / mm));
        ap.stdevAlignX_2 = static_cast<float>(std::sqrt(stepX / k));
        ap.stdevAlignY_2 = static_cast<float>(std::sqrt(stepY / k));
        ap.stdevAlignR = static_cast<float>(std::sqrt((stepX + stepY) / k));
        host.pumpEvents();
        // Checked right after the events are pumped, so a cancel takes effect between two points.
        if (!session.processing) {
            host.setStageState(session::Stage::stack, session::StageState::failed);
            return false;
        }
    }
    // Every point weighs the same, however many frames it used. Without points the means stay at
    // the 0 set at the start.
    if (points > 0) {
        frames.avgAlignX = sumX / points;
        frames.avgAlignY = sumY / points;
    }
    host.setStageState(session::Stage::align, session::StageState::done);
    return true;
}

}  // namespace orvanta::stacking
