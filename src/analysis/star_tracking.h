#pragma once

#include <cstdint>
#include <vector>

#include "analysis/pipeline.h"
#include "startrack/star_trek.h"

namespace orvanta::analysis {

/// How one frame lies against the reference (frame 0): a reference position p is seen at
/// R(p − c) + c + (dx, dy) in the frame, c the frame centre, R the turn by `angle` radians
/// (image coordinates, y down).
struct StarPose {
    double angle = 0.0;
    double dx = 0.0;
    double dy = 0.0;
};

/// The pose that best carries `reference` positions onto `frame` positions (least squares,
/// pairs in order); a shift alone when `shiftOnly`. Needs at least one pair.
[[nodiscard]] StarPose fitStarPose(const std::vector<startrack::TStar>& reference,
                                   const std::vector<startrack::TStar>& frame, double cx, double cy,
                                   bool shiftOnly);

/// The pose of frame `frameNr` refined against the stars of `referenceNr`, starting from
/// `estimate`: the reference stars are placed by the estimate, paired with the frame's star
/// within `radius` pixels, far pairs set aside and the pose fitted; twice, the second time
/// with the first's result. False (pose unchanged) with fewer than 3 pairs.
bool refineStarPose(const startrack::TStarTrek& trek, std::int32_t referenceNr,
                    std::int32_t frameNr, bool shiftOnly, double radius, StarPose& pose);

struct StarTrackingResult {
    bool done = false;  // false when cancelled
    double seconds = 0.0;
};

/// The star-tracking pass over the open recording: detects the stars of every selected frame
/// (four jobs), walks the frames storing each one's shift (`deepskyX`, `deepskyY`) and turn
/// (`surfaceRotation`, degrees) against the first frame, rates each by the size of its stars,
/// sorts the frames (and discards the worst as the settings say) when `sortAndDiscard`, and
/// switches star alignment on. A cancelled pass keeps what it stored but leaves qualities and
/// star alignment as they were.
StarTrackingResult TrackStars(Pipeline& pipeline, bool sortAndDiscard);

}  // namespace orvanta::analysis
