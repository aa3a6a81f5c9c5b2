/*
 * Pairs the stars of two frames and derives from the pairs how the second frame is shifted and
 * turned against the first. All steps share one match list: matching appends to it, rejection
 * thins it by robust limits, and the offset and rotation steps only read it. Removal moves the
 * last pair into the gap, so which pair ends up last, the one both readings treat apart, depends
 * on the rejection before them.
 */
#include "startrack/star_match.h"

#include <cmath>

namespace orvanta::startrack {
namespace {

constexpr float kMadToSigma = 1.4826f;

// Median and scaled median absolute deviation of one field of the matches.
struct Spread {
    float median = 0.0f;
    float mad = 0.0f;
};

// Needs at least one match, since rank 0 of an empty list fails the assertion. An even count takes
// the upper middle: 1, 2, 4, 9 give median 4, deviations 3, 2, 0, 5 and mad 3, still without
// kMadToSigma.
template <typename Field>
Spread spreadOf(const TStarMatches& matches, Field field) {
    const auto n = static_cast<std::size_t>(matches.count);
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = field(matches.items[i]);
    Spread s;
    s.median = rankElement(values, n / 2);
    for (float& v : values) v = std::abs(v - s.median);
    s.mad = rankElement(values, n / 2);
    return s;
}

// Rounds of removal while they remove many: the removals are counted over all rounds, and
// the pass ends once a round starts with more than ten times as many pairs.
template <typename Field, typename Outside>
void rejectPass(TStarMatches& matches, std::int32_t iterations, Field field, Outside outside) {
    std::int32_t removed = 0;
    for (std::int32_t round = 0; round < iterations && matches.count > 0; ++round) {
        const std::int32_t n = matches.count;
        // Worked out before the round removes anything, so its limits do not depend on the order
        // of the pairs.
        const Spread s = spreadOf(matches, field);
        for (std::int32_t i = 0; i < matches.count;) {
            if (outside(field(matches.items[static_cast<std::size_t>(i)]), s)) {
                // The index stays put, because the former last pair now sits here and is still
                // untested.
                matches.removeAt(i);
                ++removed;
            } else {
                ++i;
            }
        }
        // From 100 pairs, 5 removals end the pass (10 > 5); after 20, the next round starts with
        // 80 and goes on even if it removes none.
        if (0.1 * n > removed) break;
    }
}

}  // namespace

void MatchStars(const TStars& stars1, const TStars& stars2, TStarMatches& matches,
                float estimatedOffsetX, float estimatedOffsetY) {
    if (stars2.count <= 0) return;
    for (std::int32_t i = 0; i < stars1.count; ++i) {
        const TStar& s1 = stars1.items[static_cast<std::size_t>(i)];
        // Nearest by the squared distance: one square root per star, not per pair.
        std::int32_t best = 0;
        float bestSquare = 0.0f;
        for (std::int32_t k = 0; k < stars2.count; ++k) {
            const TStar& s2 = stars2.items[static_cast<std::size_t>(k)];
            // The estimate is added to the second star: one seen at x 100 and then at 105 lines up
            // with an estimate of −5, though its dx is +5.
            const float ex = s2.x + estimatedOffsetX - s1.x;
            const float ey = s2.y + estimatedOffsetY - s1.y;
            const float square = ex * ex + ey * ey;
            if (k == 0 || square < bestSquare) {
                best = k;
                bestSquare = square;
            }
        }
        const float bestDistance = std::sqrt(bestSquare);
        const TStar& s2 = stars2.items[static_cast<std::size_t>(best)];
        TStarMatch m;
        m.star1 = s1;
        m.star2 = s2;
        m.distance = bestDistance;
        m.dx = s2.x - s1.x;
        m.dy = s2.y - s1.y;
        m.minBrightness = std::min(s1.brightness, s2.brightness);
        m.dbrightnessChange = s1.brightness > 0.0f ? s2.brightness / s1.brightness : 0.0f;
        // Nothing marks a second star as taken, so several first stars may share it.
        matches.add(m);
    }
}

void RejectStarMatches(TStarMatches& matches, float rejectSigmaDistance,
                       float rejectSigmaBrightnessChange, std::int32_t iterations) {
    if (matches.count <= 0) return;
    rejectPass(
        matches, iterations, [](const TStarMatch& m) { return m.distance; },
        [rejectSigmaDistance](float v, const Spread& s) {
            return v > s.median + kMadToSigma * s.mad * rejectSigmaDistance;
        });
    // Works on the pairs the distance pass left, and cuts both ways: median 1.0, mad 0.1 and sigma
    // 2 keep ratios from about 0.70 to 1.30.
    rejectPass(
        matches, iterations, [](const TStarMatch& m) { return m.dbrightnessChange; },
        [rejectSigmaBrightnessChange](float v, const Spread& s) {
            const float reach = kMadToSigma * s.mad * rejectSigmaBrightnessChange;
            return v < s.median - reach || v > s.median + reach;
        });
}

void DetectOffset(const TStarMatches& matches, float& x, float& y, float& avgDistance,
                  float& avgQuality) {
    const std::int32_t n = matches.count - 1;
    if (n < 1) {
        x = 0.0f;
        y = 0.0f;
        return;
    }
    const auto used = static_cast<std::size_t>(n);
    std::vector<float> dx(used), dy(used), quality(used);
    double distance = 0.0;
    for (std::size_t i = 0; i < used; ++i) {
        const TStarMatch& m = matches.items[i];
        dx[i] = m.dx;
        dy[i] = m.dy;
        quality[i] = m.star2.roundness;
        distance += m.distance;
    }
    // Each list is reordered on its own, so dx and dy at one index no longer belong to the same
    // pair.
    x = rankElement(dx, used / 2);
    y = rankElement(dy, used / 2);
    avgDistance = static_cast<float>(distance / static_cast<double>(n));
    avgQuality = rankElement(quality, used / 2);
}

void DetectRotation(const TStarMatches& matches, float& rotation) {
    rotation = 0.0f;
    if (matches.count < 2) return;
    const auto last = static_cast<std::size_t>(matches.count - 1);
    // The pivot of all directions; as these are differences within one frame, a common shift
    // cancels out.
    const TStarMatch& L = matches.items[last];
    std::vector<float> turns(last);
    for (std::size_t i = 0; i < last; ++i) {
        const TStarMatch& m = matches.items[i];
        // Not wrapped to ±π: the median sets aside the few pairs across the branch cut.
        const double second = std::atan2(L.star2.y - m.star2.y, L.star2.x - m.star2.x);
        const double first = std::atan2(L.star1.y - m.star1.y, L.star1.x - m.star1.x);
        turns[i] = static_cast<float>(second - first);
    }
    rotation = rankElement(turns, last / 2);
}

}  // namespace orvanta::startrack
