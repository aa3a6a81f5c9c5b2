#pragma once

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

/// A list grown by 100 entries at a time; `count` −1 marks a field not detected yet.
struct TStars {
    static constexpr std::int32_t kGrowth = 100;

    std::int32_t count = -1;
    std::int32_t size = 0;
    std::vector<TStar> items;

    void add(const TStar& star);
    /// Removes entry i: the last entry moves into its slot (order is not kept).
    void removeAt(std::int32_t i);
    /// Empty and detected.
    void reset();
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
