#include "analysis/star_tracking.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "analysis/ordering.h"
#include "analysis/stage_runner.h"
#include "base/input_error.h"
#include "base/log.h"
#include "base/program_lock.h"
#include "image/image_types.h"
#include "threadpool/thread_job.h"

namespace orvanta::analysis {
namespace {

using startrack::TStar;
using startrack::TStarMatches;
using startrack::TStars;

constexpr double kDegreesPerRadian = 57.2957795;
// The detection runs this many jobs whatever the thread-count setting.
constexpr std::int32_t kDetectionJobs = 4;
// The walk's matching failed when the pairs lie further apart than this on average...
constexpr float kLostDistance = 15.0f;
// ... and a grid search has found the frame once this close with more than kGridPairs pairs.
constexpr float kFoundDistance = 2.0f;
constexpr std::int32_t kGridPairs = 5;
constexpr std::int32_t kGridStep = 30;
// A frame's quality is this minus the size of its stars.
constexpr float kQualityScale = 20.0f;
// Pairing radii of the refinement against the reference: the first pairing takes what the
// estimate from the frame before may have missed, the second only close pairs.
constexpr double kPairingRadius = 5.0;
constexpr double kClosePairingRadius = 2.0;
// The estimate of a frame's shift may be this far off before the refinement.
constexpr double kVotingReach = 32.0;
// A pose is taken when at least this many of the other frame's stars it puts inside the
// frame meet a star there within kClosePairingRadius, and half of them do: a field packed
// tight pairs a few stars by chance under any pose.
constexpr std::int32_t kPlacedPairs = 5;
// The bins of the search over the whole frame, pixels.
constexpr double kSearchBin = 2.0;

// Which frames are detected (or not to be detected): set by the jobs, read by the walk.
using DoneFlags = std::vector<std::atomic<bool>>;

// The detection of one worker: every frame it takes is read into the worker's own image and
// its stars found; the frame is then marked done for the walk.
auto detectStars(Pipeline& pipeline, DoneFlags& done) {
    return [&pipeline, &done, img = image::TImgWord()](const session::TWorkFrame& item) mutable {
        session::TProcessingSession& session = pipeline.session;
        bool read = false;
        {
            std::lock_guard guard(programLock());
            try {
                read = pipeline.source.getFrame(item.frameNr, img, false);
                if (!read) session.noteUnreadableFrame(item.frameNr, kUndecodableFrame);
            } catch (const InputError& error) {
                LogMessage(" frame " + std::to_string(item.frameNr) +
                           " unreadable: " + error.what());
                session.noteUnreadableFrame(item.frameNr, error.what());
            }
        }
        // An unreadable frame stays undetected: it pairs with nothing and rates 0.
        if (read) session.starTrek.Engage(img, item.frameNr, startrack::kMaxStarsPerFrame);
        done[static_cast<std::size_t>(item.frameNr)].store(true, std::memory_order_release);
        session.progressCounter = item.frameNr;
    };
}

// Where `pose` puts reference positions in the frame (the turn's sine and cosine worked out
// once for all the stars).
struct Placement {
    Placement(const StarPose& pose, double centreX, double centreY)
        : c(std::cos(pose.angle)),
          s(std::sin(pose.angle)),
          cx(centreX),
          cy(centreY),
          dx(pose.dx),
          dy(pose.dy) {}

    void operator()(double x, double y, double& px, double& py) const {
        px = c * (x - cx) - s * (y - cy) + cx + dx;
        py = s * (x - cx) + c * (y - cy) + cy + dy;
    }

    double c, s, cx, cy, dx, dy;
};

// A frame's stars in order of x, so that the stars near a place are looked up in a narrow
// column instead of among all of them.
class StarColumns {
public:
    explicit StarColumns(const TStars& stars)
        : stars_(stars.items.begin(), stars.items.begin() + std::max(stars.count, 0)) {
        std::sort(stars_.begin(), stars_.end(),
                  [](const TStar& a, const TStar& b) { return a.x < b.x; });
    }

    /// The stars whose x lies within `reach` of `x` (and a few beyond it: callers test the
    /// distance themselves).
    [[nodiscard]] std::span<const TStar> near(double x, double reach) const {
        const auto first = std::partition_point(
            stars_.begin(), stars_.end(), [&](const TStar& s) { return s.x < x - reach - 1.0; });
        const auto last = std::partition_point(
            first, stars_.end(), [&](const TStar& s) { return s.x <= x + reach + 1.0; });
        return {first, last};
    }

private:
    std::vector<TStar> stars_;
};

// The reference stars placed by `pose`, each paired with the frame's nearest star within
// `reach`.
void pairStars(const TStars& reference, const StarColumns& frame, const StarPose& pose, double cx,
               double cy, double reach, std::vector<TStar>& from, std::vector<TStar>& to) {
    from.clear();
    to.clear();
    const Placement place(pose, cx, cy);
    for (std::int32_t i = 0; i < reference.count; ++i) {
        const TStar& r = reference.items[static_cast<std::size_t>(i)];
        double px = 0.0;
        double py = 0.0;
        place(r.x, r.y, px, py);
        const TStar* best = nullptr;
        double bestSquare = reach * reach;
        for (const TStar& f : frame.near(px, reach)) {
            const double square = (f.x - px) * (f.x - px) + (f.y - py) * (f.y - py);
            if (square <= bestSquare) {
                bestSquare = square;
                best = &f;
            }
        }
        if (best != nullptr) {
            from.push_back(r);
            to.push_back(*best);
        }
    }
}

// Drops the pairs that `pose` leaves far off compared with the rest (3 sigma by the median
// absolute deviation, at least half a pixel), keeping at least three.
void dropFarPairs(const StarPose& pose, double cx, double cy, std::vector<TStar>& from,
                  std::vector<TStar>& to) {
    std::vector<float> residual(from.size());
    const Placement place(pose, cx, cy);
    for (std::size_t i = 0; i < from.size(); ++i) {
        double px = 0.0;
        double py = 0.0;
        place(from[i].x, from[i].y, px, py);
        residual[i] = static_cast<float>(std::hypot(to[i].x - px, to[i].y - py));
    }
    std::vector<float> scratch = residual;
    const float median = startrack::rankElement(scratch, scratch.size() / 2);
    for (float& v : scratch) v = std::abs(v - median);
    const float mad = startrack::rankElement(scratch, scratch.size() / 2);
    const float limit = std::max(median + 3.0f * 1.4826f * mad, 0.5f);
    std::vector<TStar> keptFrom;
    std::vector<TStar> keptTo;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (residual[i] <= limit) {
            keptFrom.push_back(from[i]);
            keptTo.push_back(to[i]);
        }
    }
    if (keptFrom.size() < 3) return;
    from.swap(keptFrom);
    to.swap(keptTo);
}

// Moves `pose` by the shift most pairs of reference and frame stars agree on: every pair
// within `reach` of each other once the reference star is placed by the pose votes for its
// difference, in one-pixel bins; the fullest bin (the first on equal counts) and its eight
// neighbours give the mean shift. Finds a frame however the estimate missed it within
// `reach`, as long as the field is not packed closer than that.
void voteShift(const TStars& reference, const StarColumns& frame, double cx, double cy,
               double reach, StarPose& pose) {
    const int half = static_cast<int>(std::ceil(reach));
    const int side = 2 * half + 1;
    std::vector<std::int32_t> votes(static_cast<std::size_t>(side) * side, 0);
    std::vector<std::array<double, 2>> differences;
    const Placement place(pose, cx, cy);
    for (std::int32_t i = 0; i < reference.count; ++i) {
        const TStar& r = reference.items[static_cast<std::size_t>(i)];
        double px = 0.0;
        double py = 0.0;
        place(r.x, r.y, px, py);
        for (const TStar& f : frame.near(px, reach)) {
            const double dx = f.x - px;
            const double dy = f.y - py;
            if (std::abs(dx) > reach || std::abs(dy) > reach) continue;
            differences.push_back({dx, dy});
            const auto bx = static_cast<std::size_t>(std::lround(dx) + half);
            const auto by = static_cast<std::size_t>(std::lround(dy) + half);
            ++votes[by * static_cast<std::size_t>(side) + bx];
        }
    }
    if (differences.empty()) return;
    const auto best =
        static_cast<int>(std::max_element(votes.begin(), votes.end()) - votes.begin());
    const int bx = best % side - half;
    const int by = best / side - half;
    double sx = 0.0;
    double sy = 0.0;
    int count = 0;
    for (const auto& [dx, dy] : differences) {
        if (std::abs(dx - bx) <= 1.5 && std::abs(dy - by) <= 1.5) {
            sx += dx;
            sy += dy;
            ++count;
        }
    }
    pose.dx += sx / count;
    pose.dy += sy / count;
}

// Of the stars of `referenceNr`, how many `pose` places inside the frame's area, and how many
// of those meet a star of `frameNr` (none given: not counted) within kClosePairingRadius.
struct Placed {
    std::int32_t inside = 0;
    std::int32_t paired = 0;
};
Placed placeStars(const startrack::TStarTrek& trek, std::int32_t referenceNr,
                  std::optional<std::int32_t> frameNr, const StarPose& pose) {
    const TStars& reference = trek.stars(referenceNr);
    const std::optional<StarColumns> frame =
        frameNr ? std::optional<StarColumns>(trek.stars(*frameNr)) : std::nullopt;
    const double width = trek.getWidth();
    const double height = trek.getHeight();
    const Placement place(pose, width * 0.5, height * 0.5);
    Placed placed;
    for (std::int32_t i = 0; i < reference.count; ++i) {
        const TStar& r = reference.items[static_cast<std::size_t>(i)];
        double px = 0.0;
        double py = 0.0;
        place(r.x, r.y, px, py);
        if (px < 0.0 || py < 0.0 || px > width - 1.0 || py > height - 1.0) continue;
        ++placed.inside;
        if (!frame) continue;
        for (const TStar& f : frame->near(px, kClosePairingRadius)) {
            if (std::hypot(f.x - px, f.y - py) <= kClosePairingRadius) {
                ++placed.paired;
                break;
            }
        }
    }
    return placed;
}

// Whether `pose` really puts the stars of `referenceNr` onto those of `frameNr`: of the
// reference stars it places inside the frame, enough meet a star there closely.
bool poseHolds(const startrack::TStarTrek& trek, std::int32_t referenceNr, std::int32_t frameNr,
               const StarPose& pose) {
    const Placed placed = placeStars(trek, referenceNr, frameNr, pose);
    const std::int32_t comparable = std::min(placed.inside, std::max(trek.stars(frameNr).count, 0));
    return placed.paired >= kPlacedPairs && 2 * placed.paired >= comparable;
}

// The search over the whole frame for a frame whose estimate is lost: every pair of a
// reference star (turned as `estimate` says) and a frame star votes for its difference, in
// bins of kSearchBin pixels; the fullest bins are tried, best first, refined and checked.
// True with `pose` set when one holds.
bool searchWholeFrame(const startrack::TStarTrek& trek, std::int32_t referenceNr,
                      std::int32_t frameNr, bool shiftOnly, StarPose& pose) {
    const TStars& reference = trek.stars(referenceNr);
    const TStars& stars = trek.stars(frameNr);
    if (reference.count < 3 || stars.count < 3) return false;
    const double cx = trek.getWidth() * 0.5;
    const double cy = trek.getHeight() * 0.5;
    const StarPose turned{pose.angle, 0.0, 0.0};
    const Placement place(turned, cx, cy);
    std::map<std::pair<std::int64_t, std::int64_t>, std::int32_t> votes;
    for (std::int32_t i = 0; i < reference.count; ++i) {
        const TStar& r = reference.items[static_cast<std::size_t>(i)];
        double px = 0.0;
        double py = 0.0;
        place(r.x, r.y, px, py);
        for (std::int32_t j = 0; j < stars.count; ++j) {
            const TStar& f = stars.items[static_cast<std::size_t>(j)];
            ++votes[{std::llround((f.x - px) / kSearchBin), std::llround((f.y - py) / kSearchBin)}];
        }
    }
    std::vector<std::pair<std::int32_t, std::pair<std::int64_t, std::int64_t>>> ranked;
    for (const auto& [bin, count] : votes) {
        if (count >= kPlacedPairs) ranked.emplace_back(count, bin);
    }
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    constexpr std::size_t kTried = 8;
    for (std::size_t k = 0; k < std::min(ranked.size(), kTried); ++k) {
        StarPose candidate{shiftOnly ? 0.0 : pose.angle,
                           static_cast<double>(ranked[k].second.first) * kSearchBin,
                           static_cast<double>(ranked[k].second.second) * kSearchBin};
        if (refineStarPose(trek, referenceNr, frameNr, shiftOnly, kPairingRadius, candidate) &&
            poseHolds(trek, referenceNr, frameNr, candidate)) {
            pose = candidate;
            return true;
        }
    }
    return false;
}

// The pose of the walk: `relative` (from the frame before, as the matching found it) after
// `base` (that frame's pose). The matching's shift is the median of the pairs' shifts, which
// for the small turns between neighbouring frames is the shift of the frame centre.
StarPose compose(const StarPose& relative, const StarPose& base) {
    const double c = std::cos(relative.angle);
    const double s = std::sin(relative.angle);
    return {base.angle + relative.angle, c * base.dx - s * base.dy + relative.dx,
            s * base.dx + c * base.dy + relative.dy};
}

// The walk's step for one frame against the frame `r` before it, as the user's program
// matched frames: nearest stars under the last shift, outliers rejected, median turn and
// shift; a grid of estimates when a sharp frame did not match. `x`, `y` carry the last shift.
struct WalkStep {
    float rotation = 0.0f;
    float distance = 0.0f;
    std::int32_t pairs = 0;
    bool waiting = false;  // for the frames' sizes
};

// Without `good` (the frames' sizes not all known yet) a lost frame is left as it was and
// the step says so: it is taken again once they are.
WalkStep walkStep(const startrack::TStarTrek& trek, std::int32_t r, std::int32_t i,
                  std::optional<float> good, float& x, float& y, float& distance,
                  TStarMatches& matches) {
    WalkStep step;
    const float before[3] = {x, y, distance};
    float quality = 0.0f;
    trek.MatchFrames(r, i, matches, -x, -y);
    startrack::RejectStarMatches(matches, 1.0f, 1.0f, 2);
    startrack::DetectRotation(matches, step.rotation);
    startrack::DetectOffset(matches, x, y, distance, quality);
    const float size = trek.GetFrameFWHM(i);
    if (distance > kLostDistance && !good) {
        x = before[0];
        y = before[1];
        distance = before[2];
        step.waiting = true;
        return step;
    }
    if (distance > kLostDistance && *good > size) {
        const std::int32_t k = std::min(trek.getHeight(), trek.getWidth()) / kGridStep;
        bool found = false;
        for (std::int32_t gy = -k; gy <= k && !found; ++gy) {
            for (std::int32_t gx = -k; gx <= k && !found; ++gx) {
                trek.MatchFrames(r, i, matches, static_cast<float>(kGridStep * gx),
                                 static_cast<float>(kGridStep * gy));
                startrack::RejectStarMatches(matches, 1.0f, 1.0f, 2);
                if (matches.count <= kGridPairs) continue;
                startrack::DetectOffset(matches, x, y, distance, quality);
                if (distance > kLostDistance) continue;
                trek.MatchFrames(r, i, matches, -x, -y);
                startrack::RejectStarMatches(matches, 1.0f, 1.0f, 2);
                startrack::DetectOffset(matches, x, y, distance, quality);
                if (matches.count > kGridPairs && distance <= kFoundDistance) {
                    startrack::DetectRotation(matches, step.rotation);
                    found = true;
                }
            }
        }
    }
    step.distance = distance;
    step.pairs = matches.count;
    return step;
}

// The walk over the frames in order. It runs while the detection still goes on, as far as
// the frames detected so far allow, and once they all are, to the end.
class Walk {
public:
    Walk(session::TProcessingSession& session, std::int32_t count)
        : session_(session),
          trek_(session.starTrek),
          count_(count),
          poses_(static_cast<std::size_t>(std::max(count, 0))) {
        if (count_ > 0) store(0, StarPose{});
    }

    /// Walks frames below `ready`; without `good`, up to the first lost frame.
    void advance(std::int32_t ready, std::optional<float> good) {
        const bool shiftOnly = session_.starIgnoreRotation;
        for (; next_ < std::min(ready, count_) && session_.processing; ++next_) {
            const std::int32_t i = next_;
            // Matched against the last frame placed: one that could not be placed tells
            // nothing of where the next one lies.
            const std::int32_t r = session_.starTrackFirst ? 0 : lastFound_;
            const float carried[3] = {x_, y_, distance_};
            const WalkStep step = walkStep(trek_, r, i, good, x_, y_, distance_, matches_);
            if (step.waiting) return;
            // The walk gives the turn and shift against the frame before; stored as they are,
            // they would not bring the frames onto one reference. They are carried onto the
            // first frame, then refined against its stars so that no error adds up.
            const bool matched = step.pairs > kGridPairs && step.distance <= kFoundDistance;
            const StarPose relative{shiftOnly ? 0.0 : step.rotation, x_, y_};
            StarPose estimate = poses_[static_cast<std::size_t>(lastFound_)];
            if (matched) estimate = r == 0 ? relative : compose(relative, poses_[r]);
            if (shiftOnly) estimate.angle = 0.0;
            std::optional<StarPose> pose;
            if (trek_.StarCount(i) > 0) pose = place(r, i, estimate, relative, matched, shiftOnly);
            if (!pose) {
                // Nothing to align on, or no place that the stars confirm: the frame is left
                // out, and the frames after it are matched against the last one placed.
                lost_.push_back(i);
                store(i, StarPose{});
                x_ = carried[0];
                y_ = carried[1];
                distance_ = carried[2];
                continue;
            }
            // The next frame is looked for where this one moved from the one before.
            const StarPose& from = poses_[static_cast<std::size_t>(r)];
            x_ = static_cast<float>(pose->dx - from.dx);
            y_ = static_cast<float>(pose->dy - from.dy);
            lastFound_ = i;
            store(i, *pose);
        }
    }
    /// The frames that could not be placed (no stars, or none that confirm a place).
    [[nodiscard]] const std::vector<std::int32_t>& lost() const { return lost_; }
    [[nodiscard]] bool finished() const { return next_ >= count_; }

private:
    // Where frame `i` lies against the first frame, as its stars confirm it: the estimate
    // refined against the first frame's stars; where the first frame is mostly out of view,
    // the walk's match refined against frame `r`; else a search over the whole frame against
    // the first frame, then against `r`. Nothing when no place holds.
    [[nodiscard]] std::optional<StarPose> place(std::int32_t r, std::int32_t i,
                                                const StarPose& estimate, const StarPose& relative,
                                                bool matched, bool shiftOnly) const {
        StarPose pose = estimate;
        if (refineStarPose(trek_, 0, i, shiftOnly, kPairingRadius, pose) &&
            poseHolds(trek_, 0, i, pose)) {
            return pose;
        }
        if (r != 0) {
            StarPose step = relative;
            const bool fromWalk = matched &&
                                  refineStarPose(trek_, r, i, shiftOnly, kPairingRadius, step) &&
                                  poseHolds(trek_, r, i, step);
            // Taken only when the first frame cannot tell: the chain adds its errors up.
            if (fromWalk && placeStars(trek_, 0, std::nullopt, compose(step, poses_[r])).inside <
                                kPlacedPairs) {
                return compose(step, poses_[r]);
            }
        }
        pose = estimate;
        if (searchWholeFrame(trek_, 0, i, shiftOnly, pose)) return pose;
        if (r != 0) {
            StarPose step = relative;
            if (searchWholeFrame(trek_, r, i, shiftOnly, step)) return compose(step, poses_[r]);
        }
        return std::nullopt;
    }

    void store(std::int32_t i, const StarPose& pose) {
        poses_[static_cast<std::size_t>(i)] = pose;
        session::TFrameInformation& frame = session_.frames.items[static_cast<std::size_t>(i)];
        frame.surfaceRotation = session_.starIgnoreRotation ? 0.0 : -pose.angle * kDegreesPerRadian;
        frame.deepskyX = static_cast<float>(pose.dx);
        frame.deepskyY = static_cast<float>(pose.dy);
    }

    session::TProcessingSession& session_;
    const startrack::TStarTrek& trek_;
    const std::int32_t count_;
    std::vector<StarPose> poses_;
    std::int32_t next_ = 1;       // frame 0 is the reference
    std::int32_t lastFound_ = 0;  // the last frame placed
    std::vector<std::int32_t> lost_;
    float x_ = 0.0f;
    float y_ = 0.0f;
    float distance_ = 0.0f;
    TStarMatches matches_;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

StarPose fitStarPose(const std::vector<TStar>& reference, const std::vector<TStar>& frame,
                     double cx, double cy, bool shiftOnly) {
    const std::size_t n = std::min(reference.size(), frame.size());
    double mpx = 0.0, mpy = 0.0, mqx = 0.0, mqy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        mpx += reference[i].x - cx;
        mpy += reference[i].y - cy;
        mqx += frame[i].x - cx;
        mqy += frame[i].y - cy;
    }
    const double count = static_cast<double>(std::max<std::size_t>(n, 1));
    mpx /= count;
    mpy /= count;
    mqx /= count;
    mqy /= count;
    StarPose pose;
    if (!shiftOnly) {
        double cross = 0.0;
        double dot = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double ax = reference[i].x - cx - mpx;
            const double ay = reference[i].y - cy - mpy;
            const double bx = frame[i].x - cx - mqx;
            const double by = frame[i].y - cy - mqy;
            cross += ax * by - ay * bx;
            dot += ax * bx + ay * by;
        }
        pose.angle = std::atan2(cross, dot);
    }
    const double c = std::cos(pose.angle);
    const double s = std::sin(pose.angle);
    pose.dx = mqx - (c * mpx - s * mpy);
    pose.dy = mqy - (s * mpx + c * mpy);
    return pose;
}

bool refineStarPose(const startrack::TStarTrek& trek, std::int32_t referenceNr,
                    std::int32_t frameNr, bool shiftOnly, double radius, StarPose& pose) {
    const TStars& reference = trek.stars(referenceNr);
    const TStars& stars = trek.stars(frameNr);
    if (reference.count < 3 || stars.count < 3) return false;
    const StarColumns frame(stars);
    const double cx = trek.getWidth() * 0.5;
    const double cy = trek.getHeight() * 0.5;
    StarPose refined = pose;
    voteShift(reference, frame, cx, cy, kVotingReach, refined);
    std::vector<TStar> from;
    std::vector<TStar> to;
    for (const double reach : {radius, std::min(radius, kClosePairingRadius)}) {
        pairStars(reference, frame, refined, cx, cy, reach, from, to);
        if (from.size() < 3) return false;
        refined = fitStarPose(from, to, cx, cy, shiftOnly);
        dropFarPairs(refined, cx, cy, from, to);
        refined = fitStarPose(from, to, cx, cy, shiftOnly);
    }
    pose = refined;
    return true;
}

StarTrackingResult TrackStars(Pipeline& pipeline, bool sortAndDiscard) {
    const auto start = std::chrono::steady_clock::now();
    session::TProcessingSession& session = pipeline.session;
    session::TFrames& frames = session.frames;
    startrack::TStarTrek& trek = session.starTrek;
    const std::int32_t n =
        std::min<std::int32_t>(frames.count, static_cast<std::int32_t>(frames.items.size()));
    session.starAlignment = false;
    trek.Initialize(n);
    fillSelectedFrameQueue(session);
    // Frames the queue leaves out count as done: they stay undetected.
    DoneFlags done(static_cast<std::size_t>(std::max(n, 0)));
    for (std::int32_t k = 0; k < n; ++k) done[static_cast<std::size_t>(k)] = true;
    for (const session::TWorkFrame& item : session.frameQueue.items)
        done[static_cast<std::size_t>(item.frameNr)] = false;
    Walk walk(session, n);
    std::int32_t ready = 0;  // frames below are detected
    const auto walkDetected = [&] {
        while (ready < n && done[static_cast<std::size_t>(ready)].load(std::memory_order_acquire))
            ++ready;
        walk.advance(ready, std::nullopt);
    };
    const bool detected = runQueueStage(
        pipeline, kDetectionJobs, std::max(n - 1, 0), pipeline.session.frameQueue,
        [&pipeline, &done] { return detectStars(pipeline, done); }, {.onPoll = walkDetected});
    if (!detected) return {false, secondsSince(start)};

    // The grid search of a lost frame asks how sharp the recording's frames are.
    float median = 0.0f;
    float mad = 0.0f;
    trek.GetMedianFWHM(median, mad);
    walk.advance(n, median + mad);
    if (!walk.finished() || !session.processing) return {false, secondsSince(start)};

    for (std::int32_t i = 0; i < n; ++i) {
        frames.items[static_cast<std::size_t>(i)].quality =
            std::max(0.0f, kQualityScale - trek.GetFrameFWHM(i));
    }
    // A frame its stars do not place would be stacked where it does not belong: it is left
    // out of the stacks, and the user is told.
    const std::vector<std::int32_t>& lost = walk.lost();
    for (const std::int32_t f : lost) session.SetFrameStatus(f, false, false, false);
    if (!lost.empty()) {
        std::string list;
        for (std::size_t k = 0; k < lost.size() && k < 10; ++k) {
            list += (k > 0 ? ", " : "") + std::to_string(lost[k]);
        }
        if (lost.size() > 10) list += ", ...";
        const std::string text =
            std::to_string(lost.size()) + (lost.size() == 1 ? " frame" : " frames") +
            " could not be placed by " + (lost.size() == 1 ? "its" : "their") + " stars and " +
            (lost.size() == 1 ? "is" : "are") + " left out (" + list + ")";
        LogMessage(" " + text);
        pipeline.host.showMessage(text);
    }
    frames.surfaceScanned = true;
    frames.qualityEstimated = true;
    if (sortAndDiscard) {
        SortFrames(frames);
        if (pipeline.settings.DiscardWorstGlobalQuality)
            DiscardWorstFrames(frames, pipeline.settings.discardFraction);
    }
    session.starAlignment = true;
    pipeline.host.redrawFrame();
    const std::int32_t candidates = trek.mostCandidates();
    if (candidates > 10 * startrack::kMaxStarsPerFrame) {
        LogMessage("  star detection: up to " + std::to_string(candidates) +
                   " candidates in one frame, the " + std::to_string(startrack::kMaxStarsPerFrame) +
                   " brightest kept");
    }
    return {true, secondsSince(start)};
}

}  // namespace orvanta::analysis
