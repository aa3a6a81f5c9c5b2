#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvanta::startrack {

/// The size a frame with too few stars gets, and the size of a star with no measurable
/// core: the largest single-precision value, so that such frames sort as the worst.
inline constexpr float kNoSize = std::numeric_limits<float>::max();

/// One star: centroid in full-resolution pixels (column, row; 0 is the first pixel), the
/// sum of its pixels above the background, the background's level per pixel and spread (in
/// units of 2 × 2 sums), and its size; `roundness` holds the size as well.
struct TStar {
    float x = 0.0f;
    float y = 0.0f;
    float brightness = 0.0f;
    float background_mean = 0.0f;
    float background_stdev = 0.0f;
    float fwhm = 0.0f;
    float roundness = 0.0f;
};

/// A list grown by 100 entries at a time (`size` is the length held, `count` the entries in
/// use); removing entry i moves the last entry into its slot, so order is not kept.
template <typename Item>
struct GrowingList {
    static constexpr std::int32_t kGrowth = 100;

    std::int32_t count = 0;
    std::int32_t size = 0;
    std::vector<Item> items;

    void add(const Item& item) {
        count = std::max(count, 0);
        if (count >= size) {
            size += kGrowth;
            items.resize(static_cast<std::size_t>(size));
        }
        items[static_cast<std::size_t>(count)] = item;
        ++count;
    }
    void removeAt(std::int32_t i) {
        assert(i >= 0 && i < count);
        items[static_cast<std::size_t>(i)] = items[static_cast<std::size_t>(count - 1)];
        --count;
    }
    void clear() {
        count = 0;
        size = 0;
        items.clear();
    }
};

/// The stars of a frame; `count` −1 marks a field not detected yet.
struct TStars : GrowingList<TStar> {
    TStars() { count = -1; }
    /// Empty and detected.
    void reset() { clear(); }
};

struct TStarField {
    TStars stars;
};

/// The element of rank k (0-based, ascending) of `values`, which it reorders.
[[nodiscard]] float rankElement(std::vector<float>& values, std::size_t k);

/// To the nearest integer, halves to the even neighbour (for |value| below 2^31). Inline, as
/// it runs for every pixel of a star's patch: adding and taking off 1.5 × 2^52 leaves the
/// value rounded by the processor's default mode, which is to the nearest, halves to even.
[[nodiscard]] inline std::int32_t roundEven(double value) {
    constexpr double kShifter = 6755399441055744.0;
    volatile double shifted = value + kShifter;  // kept from being folded away
    return static_cast<std::int32_t>(shifted - kShifter);
}

}  // namespace orvanta::startrack
