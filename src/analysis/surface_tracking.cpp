/*
 * Measures how far the surface in each frame has moved against frame 0, then sizes the output
 * window from the range of those shifts. SurfaceTrackingStep stores the binned image of frame 0 as
 * the anchor, so that frame has to pass through it before another can be found. For a later frame
 * it slides a rectangle of the anchor over the frame's binned image, starting from the last
 * position found. Jobs share the anchor, the positions and lastSurfaceScanned under programLock,
 * while the search itself runs unlocked. TrackSurface drives a whole pass, and SurfaceAlignment
 * repeats it with a wider search if frames were lost.
 */
#include "analysis/surface_tracking.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/grab.h"
#include "analysis/stage_runner.h"
#include "base/log.h"
#include "base/program_lock.h"
#include "image/sub_pixel.h"
#include "threadpool/thread_job.h"

namespace orvanta::analysis {
namespace {

// Stands for a position that cannot be measured. A real difference is a mean over 16-bit pixels
// scaled to the anchor's brightness, at most about twice the anchor's mean, so it always beats
// this value.
constexpr double kOutside = 1e30;
constexpr std::int32_t kSurfaceBin = 4;
// Both radii count binned pixels: with bins of 4, a radius of 10 tries 21 x 21 positions up to 40
// source pixels away, and 20 tries 41 x 41 up to 80 away.
constexpr std::int32_t kRadius = 10;
constexpr std::int32_t kLargeRadius = 20;

// One pass of the tracking stage; the number of frames lost, or -1 when cancelled.
std::int32_t trackFrames(Pipeline& pipeline, std::int32_t jobs, bool large) {
    session::TProcessingSession& session = pipeline.session;
    session::TFrames& frames = session.frames;
    fillSelectedFrameQueue(session);
    // Atomic because several jobs may count a lost frame at the same time.
    std::atomic<std::int32_t> lost{0};
    const bool done = runQueueStage(
        pipeline, jobs, std::max(frames.count - 1, 0), session.frameQueue,
        [&pipeline, large, &lost] {
            return [&pipeline, large, &lost](const session::TWorkFrame& item) {
                GrabOptions options;
                options.preview = item.frameNr == 0;
                options.FindSurface = true;
                options.surfaceMaxSearchArea = large ? kLargeRadius : kRadius;
                options.check_quality = true;
                if (!GrabImg(pipeline, pipeline.session.cogThreshold, item.frameNr, options)) {
                    ++lost;
                }
                pipeline.session.progressCounter = item.frameNr;
            };
        });
    return done ? lost.load() : -1;
}

// Grabs frame 0 on its own before the queue starts, since jobs running side by side give no
// promise that frame 0 is finished before frame 1 is searched.
void grabAnchor(Pipeline& pipeline) {
    GrabOptions options;
    options.preview = true;
    options.FindSurface = true;
    options.surfaceMaxSearchArea = kRadius;
    GrabImg(pipeline, pipeline.session.cogThreshold, 0, options);
}

}  // namespace

// The rectangle is centred on the anchor image plus the user's offset, and its half sides are
// capped at 80. A width of 160 with divisor 4 gives a half width of 40, while 640 gives 160, cut
// to 80. Nothing is clipped to the image here: surfaceDifference turns down a rectangle that
// sticks out.
AnchorRect anchorRect(std::int32_t bw, std::int32_t bh, std::int32_t anchorX, std::int32_t anchorY,
                      std::int32_t divisor) {
    // A divisor of zero or less counts as 1, which also keeps the divisions below defined.
    const std::int32_t d = std::max(divisor, 1);
    const std::int32_t cx = bw / 2 + anchorX;
    const std::int32_t cy = bh / 2 + anchorY;
    const std::int32_t hw = std::min(bw / d, 80);
    const std::int32_t hh = std::min(bh / d, 80);
    return {cx - hw, cy - hh, cx + hw, cy + hh};
}

// Mean absolute difference per pixel between the anchor's rectangle and the same rectangle moved
// by (ox, oy) in the frame, after evening out brightness; kOutside when it cannot be measured. The
// rectangle is narrowed in place, so the caller's copy changes too.
double surfaceDifference(const image::TImgWord& anchor, AnchorRect& r,
                         const image::TImgWord& binned, std::int32_t ox, std::int32_t oy) {
    if (r.left + ox < 0 || r.top + oy < 0 || r.right + ox > binned.width - 1 ||
        r.bottom + oy > binned.height - 1) {
        return kOutside;
    }
    // Whole groups of 8 for the vector routine.
    r.right = r.left + ((r.right - r.left) / 8) * 8;
    // The right and bottom edges are exclusive. Areas up to 100 are refused as too small to
    // compare, which also keeps the divisions by the area away from zero: 8 x 12 is refused, 8 x
    // 13 is measured.
    const double area = static_cast<double>(r.right - r.left) * (r.bottom - r.top);
    if (area <= 100.0) return kOutside;
    if (r.left < 0 || r.top < 0 || r.right > anchor.width || r.bottom > anchor.height) {
        return kOutside;
    }
    double sumF = 0.0;
    double sumR = 0.0;
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        const std::uint16_t* f = binned.pixels[y + oy] + ox;
        const std::uint16_t* a = anchor.pixels[y];
        for (std::int32_t x = r.left; x < r.right; ++x) {
            sumF += f[x];
            sumR += a[x];
        }
    }
    const double meanF = sumF / area;
    // Scales the frame to the anchor's mean so that a change in brightness alone does not count as
    // a difference: means of 1000 in the anchor and 800 in the frame give 1.25. An all-black patch
    // would divide by zero, so its mean is taken as 1; the result is then simply the anchor's
    // mean.
    const float gain = static_cast<float>((sumR / area) / (meanF != 0.0 ? meanF : 1.0));
    float sum = 0.0f;
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        const std::uint16_t* f = binned.pixels[y + oy] + ox;
        const std::uint16_t* a = anchor.pixels[y];
        float row = 0.0f;
        for (std::int32_t x = r.left; x < r.right; ++x) {
            row += std::abs(gain * static_cast<float>(f[x]) - static_cast<float>(a[x]));
        }
        sum += row;
    }
    return sum / area;
}

// Tries every whole-bin shift within the radius around the start, then refines the best one below
// a bin. Start and result are in source pixels, the search in binned ones. The rectangle is a
// copy, so its narrowing carries over between candidates but never reaches the caller.
SurfaceShift searchSurface(const image::TImgWord& anchor, AnchorRect r,
                           const image::TImgWord& binned, double startX, double startY,
                           std::int32_t radius, std::int32_t bin) {
    const auto sx = static_cast<std::int32_t>(std::nearbyint(startX / bin));
    const auto sy = static_cast<std::int32_t>(std::nearbyint(startY / bin));
    const std::int32_t side = 2 * radius + 1;
    std::vector<double> table(static_cast<std::size_t>(side) * side);
    double best = 0.0;
    std::int32_t bestX = 0;
    std::int32_t bestY = 0;
    bool first = true;
    for (std::int32_t dy = -radius; dy <= radius; ++dy) {
        for (std::int32_t dx = -radius; dx <= radius; ++dx) {
            const double d = surfaceDifference(anchor, r, binned, sx + dx, sy + dy);
            table[static_cast<std::size_t>(dy + radius) * side + (dx + radius)] = d;
            // Only a strictly smaller difference replaces the best, so the first of equal ones
            // stays. If every position is kOutside, that is the corner at (-radius, -radius),
            // which the border test below reports as not found.
            if (first || d < best) {
                best = d;
                bestX = dx;
                bestY = dy;
                first = false;
            }
        }
    }
    SurfaceShift out;
    double fx = bestX;
    double fy = bestY;
    // A minimum on the border may only be the slope towards a better place further out, so it is
    // not trusted. The test also guarantees that the four neighbours read below lie inside the
    // table.
    out.found = std::abs(bestX) != radius && std::abs(bestY) != radius;
    if (out.found) {
        auto at = [&](std::int32_t dx, std::int32_t dy) {
            return table[static_cast<std::size_t>(dy + radius) * side + (dx + radius)];
        };
        fx += image::SubPixelOffset(at(bestX - 1, bestY), at(bestX, bestY), at(bestX + 1, bestY))
                  .offset;
        fy += image::SubPixelOffset(at(bestX, bestY - 1), at(bestX, bestY), at(bestX, bestY + 1))
                  .offset;
    }
    // With a start of 14 and bins of 4, 3.5 rounds to 4 (ties go to even by default); a best step
    // of -2 refined by 0.25 then gives (-1.75 + 4) * 4 = 9 source pixels.
    out.x = (fx + sx) * bin;
    out.y = (fy + sy) * bin;
    return out;
}

// Returns whether the frame's position was found. The binned image must be reduced by kSurfaceBin,
// since positions are scaled by it.
bool SurfaceTrackingStep(Pipeline& pipeline, std::int32_t frameNr, const image::TImgWord& binned,
                         std::int32_t radius) {
    session::TProcessingSession& session = pipeline.session;
    session::TFrames& frames = session.frames;
    session::TFrameInformation& frame = frames.items[static_cast<std::size_t>(frameNr)];
    if (frameNr == 0) {
        // A new anchor replaces the old one as a whole: jobs still searching keep theirs.
        auto anchor = std::make_shared<image::TImgWord>();
        // Copied before the lock is taken, so other jobs wait only for the pointer to change
        // hands.
        image::copyImgWord(binned, *anchor);
        std::lock_guard guard(programLock());
        session.surfaceAnchor = std::move(anchor);
        frame.surfaceX = frame.surfaceY = 0.0;
        frames.lastSurfaceScanned = 0;
        frame.surfaceFound = true;
        return true;
    }
    std::shared_ptr<const image::TImgWord> anchor;
    double startX = 0.0;
    double startY = 0.0;
    {
        std::lock_guard guard(programLock());
        // Holding a share of the anchor keeps it alive through the unlocked search. The start is
        // the position of whichever frame was found last by any job, not necessarily the frame
        // just before this one.
        anchor = session.surfaceAnchor;
        const session::TFrameInformation& last =
            frames.items[static_cast<std::size_t>(frames.lastSurfaceScanned)];
        startX = last.surfaceX;
        startY = last.surfaceY;
    }
    SurfaceShift shift;
    if (!frame.DroppedFrame && anchor && anchor->width > 0) {
        const AnchorRect r = anchorRect(anchor->width, anchor->height, session.anchorX,
                                        session.anchorY, session.anchorDivisor);
        shift = searchSurface(*anchor, r, binned, startX, startY, radius, kSurfaceBin);
    }
    std::lock_guard guard(programLock());
    if (shift.found) {
        frame.surfaceX = shift.x;
        frame.surfaceY = shift.y;
        frames.lastSurfaceScanned = frameNr;
    } else {
        // A lost frame takes over the last found position, read afresh because another job may
        // have moved it on during the search. lastSurfaceScanned stays put, so later searches
        // still start from a found frame, and the range of shifts gets no stray values.
        const session::TFrameInformation& last =
            frames.items[static_cast<std::size_t>(frames.lastSurfaceScanned)];
        frame.surfaceX = last.surfaceX;
        frame.surfaceY = last.surfaceY;
    }
    frame.surfaceFound = shift.found;
    return shift.found;
}

// Shifts from -10.5 to 30.2 span 41 pixels. A 640-pixel-wide source then has an optimal width of
// 599, an output width of 592 (or 680 when expanding, both cut to a multiple of 8) and a view
// offset of -10, the negated middle of the range.
SurfaceWindow surfaceWindow(double minX, double maxX, double minY, double maxY,
                            std::int32_t sourceWidth, std::int32_t sourceHeight, bool expand) {
    const auto spanX = static_cast<std::int32_t>(std::ceil(maxX - minX));
    const auto spanY = static_cast<std::int32_t>(std::ceil(maxY - minY));
    SurfaceWindow w;
    w.optimalArea = {0, 0, sourceWidth - spanX, sourceHeight - spanY};
    w.viewOffsetX = -static_cast<std::int32_t>(std::floor(std::ceil(maxX + minX) / 2.0));
    w.viewOffsetY = -static_cast<std::int32_t>(std::floor(std::ceil(maxY + minY) / 2.0));
    const std::int32_t sign = expand ? 1 : -1;
    // A span larger than the source would give a negative size, so it ends at 0.
    w.width = std::max(0, (sourceWidth + sign * spanX) / 8 * 8);
    w.height = std::max(0, (sourceHeight + sign * spanY) / 8 * 8);
    return w;
}

void SurfaceSizeChoiceChanged(session::TProcessingSession& session, std::int32_t sourceWidth,
                              std::int32_t sourceHeight, bool expand) {
    session::TFrames& frames = session.frames;
    // The shift range only means something after a finished pass; before that the output size is
    // left alone. The view offsets need no update, as they do not depend on the choice.
    if (frames.surfaceScanned) {
        const SurfaceWindow window = surfaceWindow(frames.minX, frames.maxX, frames.minY,
                                                   frames.maxY, sourceWidth, sourceHeight, expand);
        session.outputWidth = window.width;
        session.outputHeight = window.height;
        session.outputMinSide = std::min(window.width, window.height);
    }
    // Points placed for the old window would not fit the new one.
    frames.numAlignmentPoints = 0;
    frames.containsManualAPs = false;
}

bool SurfaceAlignment(Pipeline& pipeline, std::int32_t jobs) {
    session::TProcessingSession& session = pipeline.session;
    session::TFrames& frames = session.frames;
    session::Host& host = pipeline.host;
    const auto start = std::chrono::steady_clock::now();
    // When the setting already asks for the large radius, the retry below is skipped, because it
    // would only repeat the same search.
    bool large = pipeline.settings.checkSurfaceAccuracy;
    std::int32_t lost = trackFrames(pipeline, jobs, large);
    frames.surfaceScanned = session.processing && lost >= 0;
    if (lost < 0 || !session.processing) {
        host.setStageTime(session::Stage::surface, "N/A");
        return false;
    }
    if (!large && lost > 0) {
        // Once more from the start with the large search area.
        LogMessage("Retrying with improved tracking. Tracking was lost " + std::to_string(lost) +
                   " times");
        host.setStageTime(session::Stage::surface, "RETRY");
        large = true;
        // The first pass's results and window are cleared before frame 0 is grabbed again, so the
        // second pass starts from the full source size, cut to a multiple of 8.
        session.ClearAllFrameDynamics();
        session.viewOffsetX = 0;
        session.viewOffsetY = 0;
        session.outputWidth = pipeline.source.getWidth() / 8 * 8;
        session.outputHeight = pipeline.source.getHeight() / 8 * 8;
        session.outputMinSide = std::min(session.outputWidth, session.outputHeight);
        frames.surfaceScanned = false;
        frames.qualityEstimated = false;
        host.setStageState(session::Stage::surface, session::StageState::running);
        grabAnchor(pipeline);
        lost = trackFrames(pipeline, jobs, large);
        frames.surfaceScanned = session.processing && lost >= 0;
        if (lost < 0 || !session.processing) {
            host.setStageTime(session::Stage::surface, "N/A");
            return false;
        }
    }

    // Starting from 0 keeps frame 0's own position inside the range, even when all other frames
    // drifted to one side.
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;
    for (std::int32_t i = 0; i < frames.count; ++i) {
        const session::TFrameInformation& f = frames.items[static_cast<std::size_t>(i)];
        minX = std::min(minX, f.surfaceX);
        maxX = std::max(maxX, f.surfaceX);
        minY = std::min(minY, f.surfaceY);
        maxY = std::max(maxY, f.surfaceY);
    }
    frames.minX = minX;
    frames.maxX = maxX;
    frames.minY = minY;
    frames.maxY = maxY;
    const SurfaceWindow window =
        surfaceWindow(minX, maxX, minY, maxY, pipeline.source.getWidth(),
                      pipeline.source.getHeight(), pipeline.settings.MaximumSize);
    frames.surfaceOptimalArea = window.optimalArea;
    session.viewOffsetX = window.viewOffsetX;
    session.viewOffsetY = window.viewOffsetY;
    session.outputWidth = window.width;
    session.outputHeight = window.height;
    session.outputMinSide = std::min(window.width, window.height);
    host.redrawFrame();

    reportStageDone(host, session::Stage::surface, start, "Done SurfaceAlignment ");
    if (lost > 0) {
        LogMessage("Check alignment anchor, tracking was lost " + std::to_string(lost) + " times");
        // Set after the stage is reported done, so that this text follows the reported time. Lost
        // frames do not fail the stage: they keep the position they took over.
        host.setStageTime(session::Stage::surface, "!#@Anchor");
    }
    return true;
}

bool TrackSurface(Pipeline& pipeline) {
    session::TProcessingSession& session = pipeline.session;
    pipeline.host.setStageState(session::Stage::surface, session::StageState::running);
    grabAnchor(pipeline);
    // The multithreading setting is passed as the number of jobs.
    const bool done = SurfaceAlignment(pipeline, pipeline.settings.multithreading);
    // Processing is checked again, so a cancel that arrives after the alignment has returned still
    // marks the stage as failed.
    session.frames.surfaceScanned = session.processing && done;
    pipeline.host.setStageState(session::Stage::surface, session.frames.surfaceScanned
                                                             ? session::StageState::done
                                                             : session::StageState::failed);
    return session.frames.surfaceScanned;
}

}  // namespace orvanta::analysis
