#include "calibration/row_column.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "image/vector_kernels.h"

namespace orvanta::calibration {
namespace {

constexpr double kWordFullScale = 65535.0;

// 16-bit local means: rows use 16 pixels, columns 30 rows.
constexpr std::int32_t kRowSegment = 16;
constexpr std::int32_t kRowSegmentStep = 8;
constexpr std::int32_t kColumnSegment = 30;
// Float local means use 4 pixels and need more than 2 of them with data.
constexpr std::int32_t kFloatSegment = 4;
constexpr std::int32_t kFloatSegmentStep = 2;
constexpr std::int32_t kFloatMinimumValues = 3;

using Levels = std::vector<std::optional<double>>;

// floor(count × q), kept inside the set so that q = 1 takes the largest mean. The allowance
// keeps products such as 20 × 0.15 from landing just below their integer.
std::int32_t levelIndex(std::size_t count, double q) {
    const double k = std::floor(static_cast<double>(count) * q + 1e-9);
    const double last = static_cast<double>(count) - 1.0;
    return static_cast<std::int32_t>(std::clamp(k, 0.0, last));
}

// The level of one row or column; none without any local mean.
std::optional<double> levelOf(std::span<double> means, double q) {
    if (means.empty()) return std::nullopt;
    const auto last = static_cast<std::int32_t>(means.size()) - 1;
    return SelectKth(means, levelIndex(means.size(), q), 0, last);
}

// The mean background e over the lines that have a level; none when no line has one.
std::optional<double> meanLevel(const Levels& levels) {
    double sum = 0.0;
    std::size_t count = 0;
    for (const std::optional<double>& level : levels) {
        if (!level) continue;
        sum += *level;
        ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / static_cast<double>(count);
}

// What a line with level L does to its values: without a new background v - L + e, with
// one g × (n + v - L), where g = 1 / ((n - e) / fullScale + 1) keeps full scale at full scale
// on a line whose level is e.
struct Mapping {
    bool newBackground = false;
    double e = 0.0;
    double n = 0.0;
    double g = 1.0;

    [[nodiscard]] double operator()(double v, double level) const {
        return newBackground ? g * (n + v - level) : e + v - level;
    }
};

// None when the gain has no finite value (a background of full scale asked to become 0):
// the image is then left as it is.
std::optional<Mapping> mappingFor(const Levels& levels, bool applyNewBackground,
                                  double newBackground, double fullScale) {
    const std::optional<double> e = meanLevel(levels);
    if (!e) return std::nullopt;
    Mapping m;
    m.e = *e;
    if (!applyNewBackground) return m;
    m.newBackground = true;
    m.n = newBackground * fullScale;
    const double denominator = (m.n - m.e) / fullScale + 1.0;
    if (!(denominator > 0.0)) return std::nullopt;
    m.g = 1.0 / denominator;
    return m;
}

// Clamped to 0..65535 and rounded to nearest, ties to even.
std::uint16_t toWord(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= kWordFullScale) return 65535;
    return static_cast<std::uint16_t>(std::nearbyint(v));
}

// One pixel as the kernel `subtractConstWordsClamp` treats it, so that columns round as
// rows do.
std::uint16_t subtractClamped(std::uint16_t p, float x) {
    return static_cast<std::uint16_t>(
        std::nearbyint(std::clamp(static_cast<float>(p) - x, 0.0f, 65535.0f)));
}

void applyWordRows(image::TImgWord& img, const Levels& levels, bool applyNewBackground,
                   double newBackground, const image::VectorKernels& kernels) {
    const std::optional<Mapping> m =
        mappingFor(levels, applyNewBackground, newBackground, kWordFullScale);
    if (!m) return;
    // The shift runs over whole vector steps; the row padding takes the overrun.
    const std::int32_t steps = (img.width + 7) / 8;
    assert(steps * 8 <= img.pixels.rowLength());
    for (std::int32_t y = 0; y < img.height; ++y) {
        if (!levels[static_cast<std::size_t>(y)]) continue;
        const double level = *levels[static_cast<std::size_t>(y)];
        if (!m->newBackground) {
            kernels.subtractConstWordsClamp(img.pixels[y], static_cast<float>(level - m->e), steps);
            continue;
        }
        for (std::uint16_t& p : image::row(img, y)) p = toWord((*m)(p, level));
    }
}

void applyWordColumns(image::TImgWord& img, const Levels& levels, bool applyNewBackground,
                      double newBackground) {
    const std::optional<Mapping> m =
        mappingFor(levels, applyNewBackground, newBackground, kWordFullScale);
    if (!m) return;
    std::vector<float> shift(static_cast<std::size_t>(img.width), 0.0f);
    for (std::size_t c = 0; c < shift.size(); ++c) {
        if (levels[c]) shift[c] = static_cast<float>(*levels[c] - m->e);
    }
    for (std::int32_t y = 0; y < img.height; ++y) {
        const std::span<std::uint16_t> pixels = image::row(img, y);
        for (std::size_t c = 0; c < pixels.size(); ++c) {
            if (!levels[c]) continue;
            pixels[c] = m->newBackground ? toWord((*m)(pixels[c], *levels[c]))
                                         : subtractClamped(pixels[c], shift[c]);
        }
    }
}

void applyFloatRows(image::TImgSingle& img, const Levels& levels, bool applyNewBackground,
                    double newBackground) {
    const std::optional<Mapping> m = mappingFor(levels, applyNewBackground, newBackground, 1.0);
    if (!m) return;
    for (std::int32_t y = 0; y < img.height; ++y) {
        if (!levels[static_cast<std::size_t>(y)]) continue;
        const double level = *levels[static_cast<std::size_t>(y)];
        for (float& v : image::row(img, y)) v = static_cast<float>((*m)(v, level));
    }
}

void applyFloatColumns(image::TImgSingle& img, const Levels& levels, bool applyNewBackground,
                       double newBackground) {
    const std::optional<Mapping> m = mappingFor(levels, applyNewBackground, newBackground, 1.0);
    if (!m) return;
    for (std::int32_t y = 0; y < img.height; ++y) {
        const std::span<float> values = image::row(img, y);
        for (std::size_t c = 0; c < values.size(); ++c) {
            if (levels[c]) values[c] = static_cast<float>((*m)(values[c], *levels[c]));
        }
    }
}

}  // namespace

double SelectKth(std::span<double> a, std::int32_t k, std::int32_t from, std::int32_t to) {
    assert(from >= 0 && from <= k && k <= to && static_cast<std::size_t>(to) < a.size());
    std::int32_t l = from;
    std::int32_t r = to;
    while (l < r) {
        // Partitioning around the middle element keeps runs of equal means cheap.
        const double pivot = a[static_cast<std::size_t>((l + r) / 2)];
        std::int32_t i = l;
        std::int32_t j = r;
        while (i <= j) {
            while (a[static_cast<std::size_t>(i)] < pivot) ++i;
            while (pivot < a[static_cast<std::size_t>(j)]) --j;
            if (i <= j) {
                std::swap(a[static_cast<std::size_t>(i)], a[static_cast<std::size_t>(j)]);
                ++i;
                --j;
            }
        }
        // a[l..j] <= pivot <= a[i..r]; anything between j and i equals the pivot.
        if (j < k) l = i;
        if (k < i) r = j;
    }
    return a[static_cast<std::size_t>(k)];
}

void CorrectRows(image::TImgWord& img, bool applyNewBackground, double newBackground,
                 double percentile, bool sse2) {
    if (img.width <= 0 || img.height <= 0) return;
    const image::VectorKernels& kernels = image::vectorKernels(sse2);
    // Two interleaved sets of segments: from column 0 and from column 8, every 16 columns.
    const std::int32_t first = img.width / kRowSegment;
    const std::int32_t second = std::max(0, (img.width - kRowSegmentStep) / kRowSegment);
    std::vector<std::int32_t> sums(static_cast<std::size_t>(std::max(first, 1)));
    std::vector<double> means;
    means.reserve(static_cast<std::size_t>(first + second));
    Levels levels(static_cast<std::size_t>(img.height));
    for (std::int32_t y = 0; y < img.height; ++y) {
        means.clear();
        const std::uint16_t* pixels = img.pixels[y];
        for (const auto& [start, count] :
             {std::pair{0, first}, std::pair{kRowSegmentStep, second}}) {
            if (count <= 0) continue;
            kernels.sum16Words(pixels + start, sums.data(), count);
            for (std::int32_t s = 0; s < count; ++s) {
                means.push_back(sums[static_cast<std::size_t>(s)] / double{kRowSegment});
            }
        }
        levels[static_cast<std::size_t>(y)] = levelOf(means, percentile);
    }
    applyWordRows(img, levels, applyNewBackground, newBackground, kernels);
}

void CorrectColumns(image::TImgWord& img, bool applyNewBackground, double newBackground,
                    double percentile, bool sse2) {
    if (img.width <= 0 || img.height <= 0) return;
    const image::VectorKernels& kernels = image::vectorKernels(sse2);
    // Every segment holds 30 rows, so each one has the more than 15 pixels a mean needs.
    const std::int32_t segments = img.height / kColumnSegment;
    const auto width = static_cast<std::size_t>(img.width);
    const std::int32_t steps = (img.width + 3) / 4;
    assert(steps * 4 <= img.pixels.rowLength());
    // Float sums of at most 30 words are exact.
    std::vector<float> sums(static_cast<std::size_t>(steps) * 4);
    // means[c × segments + s]: segment s of column c.
    std::vector<double> means(width * static_cast<std::size_t>(segments));
    for (std::int32_t s = 0; s < segments; ++s) {
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (std::int32_t r = 0; r < kColumnSegment; ++r) {
            kernels.addWordsToSingles(sums.data(), img.pixels[s * kColumnSegment + r], steps);
        }
        for (std::size_t c = 0; c < width; ++c) {
            means[c * static_cast<std::size_t>(segments) + static_cast<std::size_t>(s)] =
                std::nearbyint(double{sums[c]} / kColumnSegment);
        }
    }
    Levels levels(width);
    for (std::size_t c = 0; c < width; ++c) {
        levels[c] = levelOf(std::span(means).subspan(c * static_cast<std::size_t>(segments),
                                                     static_cast<std::size_t>(segments)),
                            percentile);
    }
    applyWordColumns(img, levels, applyNewBackground, newBackground);
}

void CorrectRowsFloat(image::TImgSingle& img, bool applyNewBackground, double newBackground,
                      double percentile) {
    if (img.width <= 0 || img.height <= 0) return;
    // Segments of 4 pixels every 2 pixels; the last ones are cut at the row's end.
    const std::int32_t segments = img.width / kFloatSegment * 2;
    std::vector<double> means;
    means.reserve(static_cast<std::size_t>(segments));
    Levels levels(static_cast<std::size_t>(img.height));
    for (std::int32_t y = 0; y < img.height; ++y) {
        means.clear();
        const float* values = img.pixels[y];
        for (std::int32_t s = 0; s < segments; ++s) {
            const std::int32_t start = s * kFloatSegmentStep;
            const std::int32_t end = std::min(start + kFloatSegment, img.width);
            double sum = 0.0;
            std::int32_t count = 0;
            for (std::int32_t x = start; x < end; ++x) {
                if (!(values[x] >= 0.0f)) continue;  // empty pixel
                sum += values[x];
                ++count;
            }
            if (count >= kFloatMinimumValues) means.push_back(sum / count);
        }
        levels[static_cast<std::size_t>(y)] = levelOf(means, percentile);
    }
    applyFloatRows(img, levels, applyNewBackground, newBackground);
}

void CorrectColumnsFloat(image::TImgSingle& img, bool applyNewBackground, double newBackground,
                         double percentile) {
    if (img.width <= 0 || img.height <= 0) return;
    const std::int32_t segments = img.height / kFloatSegment;
    const auto width = static_cast<std::size_t>(img.width);
    std::vector<double> sums(width);
    std::vector<std::int32_t> counts(width);
    // means[c × segments + i], the first used[c] of them filled for column c.
    std::vector<double> means(width * static_cast<std::size_t>(segments));
    std::vector<std::size_t> used(width, 0);
    for (std::int32_t s = 0; s < segments; ++s) {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (std::int32_t r = 0; r < kFloatSegment; ++r) {
            const std::span<const float> values = image::row(img, s * kFloatSegment + r);
            for (std::size_t c = 0; c < width; ++c) {
                if (!(values[c] >= 0.0f)) continue;  // empty pixel
                sums[c] += values[c];
                ++counts[c];
            }
        }
        for (std::size_t c = 0; c < width; ++c) {
            if (counts[c] < kFloatMinimumValues) continue;
            means[c * static_cast<std::size_t>(segments) + used[c]++] = sums[c] / counts[c];
        }
    }
    Levels levels(width);
    for (std::size_t c = 0; c < width; ++c) {
        levels[c] = levelOf(
            std::span(means).subspan(c * static_cast<std::size_t>(segments), used[c]), percentile);
    }
    applyFloatColumns(img, levels, applyNewBackground, newBackground);
}

void CorrectRowsFloatRGB(image::TImgSingleRGB& img, bool applyNewBackground, double newBackground,
                         double percentile) {
    for (image::TImgSingle* plane : {&img.R, &img.G, &img.B})
        CorrectRowsFloat(*plane, applyNewBackground, newBackground, percentile);
}

void CorrectColumnsFloatRGB(image::TImgSingleRGB& img, bool applyNewBackground,
                            double newBackground, double percentile) {
    for (image::TImgSingle* plane : {&img.R, &img.G, &img.B})
        CorrectColumnsFloat(*plane, applyNewBackground, newBackground, percentile);
}

}  // namespace orvanta::calibration
