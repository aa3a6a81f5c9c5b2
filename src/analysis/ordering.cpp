/*
 * Turns measured frame qualities into an order from best to worst, and the stack size settings
 * into the ranks and stacks of a run. `MeasureProblemFrame` supplies the figures for
 * `MarkMisformedFrames`, whose negative qualities send frames to the back when `SortFrames` builds
 * `sortedOrder`; `DiscardWorstFrames` then works on that order. `ReadSavePoints` must run before
 * `stackList`, which reads the `stackFrames` it fills. `FrameRank` and `FrameRanks` look frames up
 * in the global order or in one point's own, so the order in use has to be built before they are
 * asked.
 */
#include "analysis/ordering.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvanta::analysis {
namespace {

// A frame number that is negative or past the end of `selectedFrames` counts as not selected.
bool isSelected(const session::TFrames& frames, std::int32_t frame) {
    return frame >= 0 && static_cast<std::size_t>(frame) < frames.selectedFrames.size() &&
           frames.selectedFrames[static_cast<std::size_t>(frame)] != 0;
}

// The smaller of `count` and the number of stored items, and at least 0, so that loops up to it
// can index `items` without a further check.
std::int32_t frameCount(const session::TFrames& frames) {
    return std::max(
        std::min<std::int32_t>(frames.count, static_cast<std::int32_t>(frames.items.size())), 0);
}

// The largest jump between neighbouring profile entries over the median jump; 0 when the
// median jump is 0.
double jumpRatio(const std::vector<float>& error) {
    const auto n = static_cast<std::int32_t>(error.size());
    // Slots 1 to n - 4 are filled below; the first and the last stay 0 and still count in the
    // median. The indexing needs more than two entries, which `MeasureProblemFrame` ensures by
    // turning away profiles of 20 or fewer.
    std::vector<double> jumps(static_cast<std::size_t>(n - 2), 0.0);
    for (std::int32_t i = 3; i <= n - 2; ++i) {
        // Rounding to whole numbers makes jumps below half a unit 0, so a nearly flat profile has
        // a median of 0 and gets the ratio 0.
        jumps[static_cast<std::size_t>(i - 2)] =
            std::nearbyint(std::abs(static_cast<double>(error[static_cast<std::size_t>(i - 1)]) -
                                    error[static_cast<std::size_t>(i)]));
    }
    std::sort(jumps.begin(), jumps.end());
    // 22 entries give 20 jumps, of which the sorted list's index 10 is taken. With a median of 4
    // and a largest jump of 60 the ratio is 15.
    const double median = jumps[static_cast<std::size_t>((n - 2) / 2)];
    return median > 0.0 ? jumps.back() / median : 0.0;
}

std::array<std::int32_t, 4> frameFields(const session::TSessionSettings& s) {
    return {s.atFrame1, s.atFrame2, s.atFrame3, s.atFrame4};
}
std::array<std::int32_t, 4> percentageFields(const session::TSessionSettings& s) {
    return {s.atPercentage1, s.atPercentage2, s.atPercentage3, s.atPercentage4};
}

// The fields with a repeated earlier size read as 0.
std::array<std::int32_t, 4> withoutRepeats(std::array<std::int32_t, 4> fields) {
    // {500, 500, 200, 0} becomes {500, 0, 200, 0}: the earlier field wins, and empty fields are
    // not compared as repeats.
    for (std::size_t later = 1; later < fields.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            if (fields[later] >= 1 && fields[earlier] == fields[later]) fields[later] = 0;
        }
    }
    return fields;
}

}  // namespace

void MeasureProblemFrame(session::TFrameInformation& frame, const image::TContrastImg& contrast) {
    // Both figures are reset before the length test, so that a profile too short to judge leaves 0
    // and not the result of an earlier measurement.
    frame.problemFrame = 0.0;
    frame.problemFrameNormalized = 0.0;
    if (contrast.errorW.size() <= 20 || contrast.errorH.size() <= 20) return;
    frame.problemFrame = std::max(jumpRatio(contrast.errorW), jumpRatio(contrast.errorH));
}

void MarkMisformedFrames(session::TFrames& frames) {
    const std::int32_t n = frameCount(frames);
    if (n <= 0) return;
    std::vector<double> figures;
    figures.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i)
        figures.push_back(frames.items[static_cast<std::size_t>(i)].problemFrame);
    // For n = 100 the index used below is (99 / 3) * 2 = 66; for three frames or fewer it is 0,
    // the smallest figure.
    std::sort(figures.begin(), figures.end());
    // Five times the figure two thirds of the way up: far beyond what ordinary frames show.
    const double X = 5.0 * figures[static_cast<std::size_t>(((n - 1) / 3) * 2)];
    for (std::int32_t i = 0; i < n; ++i) {
        session::TFrameInformation& frame = frames.items[static_cast<std::size_t>(i)];
        // With a limit of 0 there is nothing to divide by: no frame is marked as misformed and
        // `problemFrameNormalized` stays as it was. With a limit of 20, a figure of 30 becomes 1.5
        // and the frame is discarded.
        if (X > 0.0) {
            frame.problemFrameNormalized = frame.problemFrame / X;
            if (frame.problemFrameNormalized > 1.0) frame.quality = session::kQualityDiscarded;
        }
        // This comes after the misformed test, so a frame that is both ends up with the
        // duplicate's quality.
        if (frame.SameQualityFrame) frame.quality = session::kQualityDuplicate;
    }
}

void SortFrames(session::TFrames& frames) {
    const std::int32_t n = frameCount(frames);
    std::vector<image::TIndexedSingle> pairs;
    pairs.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        session::TFrameInformation& frame = frames.items[static_cast<std::size_t>(i)];
        // The mark replaces the measured quality, so selecting the frame again later does not
        // bring that back; it has to be measured anew.
        if (!isSelected(frames, i)) frame.quality = session::kQualityDeselected;
        // Qualities that differ only beyond float precision become ties here and fall back to
        // frame order.
        pairs.push_back({i, static_cast<float>(frame.quality)});
    }
    // Best first; equal qualities keep frame order, so that a run is repeatable.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const image::TIndexedSingle& a, const image::TIndexedSingle& b) {
                         return a.value > b.value;
                     });
    frames.sortedOrder.resize(static_cast<std::size_t>(n));
    frames.lowestNonZeroQuality = 0.0;
    for (std::int32_t p = 0; p < n; ++p) {
        const std::int32_t frame = pairs[static_cast<std::size_t>(p)].index;
        frames.sortedOrder[static_cast<std::size_t>(p)] = frame;
        session::TFrameInformation& item = frames.items[static_cast<std::size_t>(frame)];
        item.orderedPosition = p;
        // The walk goes from best to worst, so the last positive quality stored is the lowest.
        // With none above 0 the figure stays 0.
        if (item.quality > 0.0) frames.lowestNonZeroQuality = item.quality;
    }
}

// Reads the order `SortFrames` left and changes qualities only; `sortedOrder`, `orderedPosition`
// and `lowestNonZeroQuality` keep their values.
void DiscardWorstFrames(session::TFrames& frames, double fraction) {
    const auto n = static_cast<std::int32_t>(frames.sortedOrder.size());
    const double kept = std::floor(fraction * n);
    // The product is held between 0 and n before the cast, and the start does not go below 0. With
    // n = 200 and a fraction of 0.25 the start is position 49.
    const std::int32_t first =
        std::max(static_cast<std::int32_t>(std::min<double>(n, std::max(kept, 0.0))) - 1, 0);
    for (std::int32_t p = first; p < n; ++p) {
        frames.items[static_cast<std::size_t>(frames.sortedOrder[static_cast<std::size_t>(p)])]
            .quality = session::kQualityDiscarded;
    }
}

void ReadSavePoints(session::TProcessingSession& session,
                    const session::TSessionSettings& settings) {
    const std::int32_t count = std::max(session.frames.count, 0);
    const auto counts = withoutRepeats(frameFields(settings));
    const auto percentages = withoutRepeats(percentageFields(settings));
    std::int32_t largest = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        // A size is stored as the last rank it uses, counted from 0: 500 frames become 499 and an
        // empty field becomes -1. Slots 1 to 4 hold the frame counts, 5 to 8 the percentages.
        session.stackFrames[k + 1] = counts[k] - 1;
        // 25 percent of 1000 frames is 250, stored as 249. In the default rounding mode halves go
        // to the even number: 50 percent of 1001 is 500.5, which gives 500 and is stored as 499.
        session.stackFrames[k + 5] =
            static_cast<std::int32_t>(std::nearbyint(percentages[k] / 100.0 * count)) - 1;
        largest = std::max({largest, session.stackFrames[k + 1], session.stackFrames[k + 5]});
    }
    // A size above the recording's would point past its last frame: 500 asked of 400 frames gives
    // 399. With all fields empty the rank is 0.
    session.maxRank = std::clamp(largest, 0, std::max(count - 1, 0));
}

// Applies the rule of `withoutRepeats` to the settings themselves, through pointers to their
// fields, and so changes what the caller holds.
std::vector<std::string> ClearRepeatedStackSizes(session::TSessionSettings& settings) {
    std::vector<std::string> cleared;
    const auto clear = [&cleared](std::array<std::int32_t*, 4> fields, const char* stem) {
        for (std::size_t later = 1; later < fields.size(); ++later) {
            for (std::size_t earlier = 0; earlier < later; ++earlier) {
                // A field just set to 0 fails the first test from then on, so its name is added
                // once even when more earlier fields had the same size.
                if (*fields[later] >= 1 && *fields[earlier] == *fields[later]) {
                    *fields[later] = 0;
                    cleared.push_back(stem + std::to_string(later + 1));
                }
            }
        }
    };
    clear({&settings.atFrame1, &settings.atFrame2, &settings.atFrame3, &settings.atFrame4},
          "atFrame");
    clear({&settings.atPercentage1, &settings.atPercentage2, &settings.atPercentage3,
           &settings.atPercentage4},
          "atPercentage");
    return cleared;
}

std::vector<StackRequest> stackList(const session::TProcessingSession& session,
                                    const session::TSessionSettings& settings) {
    std::vector<StackRequest> stacks;
    const auto counts = withoutRepeats(frameFields(settings));
    const auto percentages = withoutRepeats(percentageFields(settings));
    for (std::int32_t k = 1; k <= 8; ++k) {
        const std::int32_t frames = session.stackFrames[static_cast<std::size_t>(k)];
        // No stack comes from an empty field (-1), a single frame (0) or a size above the
        // recording's: 500 asked of 400 frames is stored as 499, which is not below 400.
        if (frames <= 0 || frames >= session.frames.count) continue;
        // The number in the stem is read from the settings again, so they must be the ones
        // `ReadSavePoints` worked from, or names and sizes disagree.
        const std::string stem =
            k <= 4 ? "QZ_f" + std::to_string(counts[static_cast<std::size_t>(k - 1)])
                   : "QZ_p" + std::to_string(percentages[static_cast<std::size_t>(k - 5)]);
        stacks.push_back({k, frames + 1, stem});
    }
    return stacks;
}

std::int32_t FrameRank(const session::TFrames& frames, const session::TSessionSettings& settings,
                       std::int32_t frame, std::int32_t maxRank, std::int32_t ap) {
    if (!isSelected(frames, frame) || frame >= static_cast<std::int32_t>(frames.items.size())) {
        return -1;
    }
    // Without local quality, or with the edge measure, the point does not matter: the position
    // `SortFrames` gave the frame is its rank.
    if (!settings.localQuality || settings.edge) {
        const std::int32_t position = frames.items[static_cast<std::size_t>(frame)].orderedPosition;
        return position <= maxRank ? position : -1;
    }
    if (ap < 0 || ap >= static_cast<std::int32_t>(frames.AlignmentPoints.size())) return -1;
    const auto& order = frames.AlignmentPoints[static_cast<std::size_t>(ap)].order;
    // An empty order makes this -1, so the loop is skipped and the frame has no rank.
    const auto last = std::min<std::int64_t>(maxRank, static_cast<std::int64_t>(order.size()) - 1);
    for (std::int64_t r = 0; r <= last; ++r) {
        // The search is linear in the rank. For all frames of one point, `FrameRanks` does the
        // same work in a single pass.
        if (order[static_cast<std::size_t>(r)].index == frame) return static_cast<std::int32_t>(r);
    }
    return -1;
}

std::vector<std::int32_t> FrameRanks(const session::TFrames& frames,
                                     const session::TSessionSettings& settings,
                                     std::int32_t maxRank, std::int32_t ap) {
    const auto count = static_cast<std::size_t>(std::max(frames.count, 0));
    std::vector<std::int32_t> ranks(count, -1);
    if (!settings.localQuality || settings.edge) {
        for (std::size_t f = 0; f < count; ++f)
            ranks[f] = FrameRank(frames, settings, static_cast<std::int32_t>(f), maxRank, ap);
        return ranks;
    }
    if (ap < 0 || ap >= static_cast<std::int32_t>(frames.AlignmentPoints.size())) return ranks;
    // The first place of a frame in the point's order counts, as in `FrameRank`.
    const auto& order = frames.AlignmentPoints[static_cast<std::size_t>(ap)].order;
    const auto last = std::min<std::int64_t>(maxRank, static_cast<std::int64_t>(order.size()) - 1);
    // Walking backwards lets a lower rank overwrite a higher one of the same frame, without a test
    // for whether it already has one.
    for (std::int64_t r = last; r >= 0; --r) {
        const std::int32_t f = order[static_cast<std::size_t>(r)].index;
        // The same conditions as in `FrameRank`; the order may also hold deselected frames, which
        // keep -1.
        if (f >= 0 && static_cast<std::size_t>(f) < count && isSelected(frames, f) &&
            f < static_cast<std::int32_t>(frames.items.size())) {
            ranks[static_cast<std::size_t>(f)] = static_cast<std::int32_t>(r);
        }
    }
    return ranks;
}

}  // namespace orvanta::analysis
