#pragma once

#include <cstdint>
#include <vector>

#include "startrack/star_field.h"

namespace orvanta::startrack {

/// One pair of stars of two frames. `distance`: between `star1` and `star2` shifted by the
/// estimated offset; `dx`, `dy`: `star2` − `star1` without it; `dbrightnessChange`:
/// `star2.brightness` / `star1.brightness`, 0 when the first is not above 0.
struct TStarMatch {
    TStar star1;
    TStar star2;
    float distance = 0.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    float minBrightness = 0.0f;
    float dbrightnessChange = 0.0f;
};

/// Grown by 100 entries at a time, like `TStars`.
struct TStarMatches : GrowingList<TStarMatch> {};

/// Appends, for each star of `stars1` in order, the star of `stars2` nearest to it once
/// shifted by the estimate (the first on equal distances). Nothing when `stars2` is empty.
void MatchStars(const TStars& stars1, const TStars& stars2, TStarMatches& matches,
                float estimatedOffsetX, float estimatedOffsetY);

/// Removes pairs whose distance, then whose brightness ratio, lies too far from the median
/// (in median absolute deviations), in at most `iterations` rounds each.
void RejectStarMatches(TStarMatches& matches, float rejectSigmaDistance,
                       float rejectSigmaBrightnessChange, std::int32_t iterations);

/// The shift (median of `dx`, `dy`), mean distance and median `star2.roundness` of every
/// match but the last. Fewer than two matches: `x`, `y` 0 and the rest left as they were.
void DetectOffset(const TStarMatches& matches, float& x, float& y, float& avgDistance,
                  float& avgQuality);

/// The median turn, radians, of the directions from each match to the last one between the
/// first and the second frame; 0 with fewer than two matches.
void DetectRotation(const TStarMatches& matches, float& rotation);

}  // namespace orvanta::startrack
