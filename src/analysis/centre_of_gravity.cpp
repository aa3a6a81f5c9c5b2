#include "analysis/centre_of_gravity.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstddef>

namespace orvanta::analysis {
namespace {

constexpr int kLevels = 256;
constexpr int kPeakSearchLast = 220;

using Histogram = std::array<std::int64_t, kLevels>;

struct Histograms {
    Histogram raw{};     // frame pixels of the binned area, by v / 256
    Histogram binned{};  // binned pixels, by b / 256
};

// The mean of `area` pixels that sum to `sum`, to the nearest integer with halves to even.
inline std::uint16_t roundedMean(std::uint64_t sum, std::uint64_t area) {
    std::uint64_t mean = sum / area;
    const std::uint64_t twiceRest = 2 * (sum - mean * area);
    if (twiceRest > area || (twiceRest == area && (mean & 1U) != 0)) ++mean;
    return static_cast<std::uint16_t>(mean);
}

// One pass over the binned area of `frame`: the block means into `binned` and both
// histograms. kBin > 0 fixes the factor at compile time (the pipeline's 4); 0 uses `bin`.
template <int kBin>
void binAndCount(const image::TImgWord& frame, image::TImgWord& binned, int bin,
                 Histograms& histograms) {
    const int n = kBin > 0 ? kBin : bin;
    const auto area = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n);
    const auto stride = static_cast<std::size_t>(frame.pixels.rowLength());
    // Four raw histograms taken in turn by column: on a flat sky neighbouring pixels fall
    // in the same level, and a single counter would chain every increment on the last.
    std::array<std::array<std::uint64_t, kLevels>, 4> raw{};
    for (int by = 0; by < binned.height; ++by) {
        const std::uint16_t* blockRow = frame.pixels[by * n];
        std::uint16_t* out = binned.pixels[by];
        for (int bx = 0; bx < binned.width; ++bx) {
            std::uint64_t sum = 0;
            for (int r = 0; r < n; ++r) {
                const std::uint16_t* p = blockRow + static_cast<std::size_t>(r) * stride +
                                         static_cast<std::size_t>(bx) * static_cast<std::size_t>(n);
                for (int c = 0; c < n; ++c) {
                    sum += p[c];
                    ++raw[static_cast<std::size_t>(c & 3)][p[c] >> 8];
                }
            }
            const std::uint16_t b = roundedMean(sum, area);
            out[bx] = b;
            ++histograms.binned[b >> 8];
        }
    }
    for (const auto& part : raw) {
        for (int k = 0; k < kLevels; ++k) histograms.raw[k] += static_cast<std::int64_t>(part[k]);
    }
}

}  // namespace

CentreMeasurement MeasureCentre(const image::TImgWord& frame, image::TImgWord& binned,
                                std::int32_t bin, std::int32_t threshold, bool dynamic,
                                bool planetMode, std::int32_t normalizeScale) {
    assert(bin >= 1);
    const int n = std::max(bin, 1);
    const int w = std::max(frame.width, 0) / n;
    const int h = std::max(frame.height, 0) / n;
    image::setSizeImgWord(binned, w, h, false);

    Histograms histograms;
    if (w > 0 && h > 0) {
        if (n == 4) {
            binAndCount<4>(frame, binned, n, histograms);
        } else {
            binAndCount<0>(frame, binned, n, histograms);
        }
    }
    const Histogram& raw = histograms.raw;
    const Histogram& count = histograms.binned;

    // A sky almost entirely below level 1 would otherwise put the background peak at level
    // 0, under every faint detail: then level 0 is left out of the search.
    const std::int64_t onePercent =
        static_cast<std::int64_t>(std::max(frame.width, 0)) * std::max(frame.height, 0) / 100;
    int firstAboveOnePercent = kLevels;
    std::int64_t lowCount = 0;
    for (int k = 1; k < kLevels; ++k) {
        lowCount += raw[k];
        if (lowCount > onePercent) {
            firstAboveOnePercent = k;
            break;
        }
    }
    const int searchStart = firstAboveOnePercent > 10 ? 1 : 0;

    int p = searchStart;
    for (int k = searchStart + 1; k <= kPeakSearchLast; ++k) {
        if (count[k] > count[p]) p = k;
    }

    CentreMeasurement m;
    // Sub-level peak from the parabola through the logarithms of the peak and its neighbours.
    m.peakHistogram = static_cast<float>(p);
    if (p > 0) {
        const std::int64_t a = count[p - 1];
        const std::int64_t b = count[p];
        const std::int64_t c = count[p + 1];
        if (a > 0 && b > 0 && c > 0 && ((b > a && b > c) || (b < a && b < c))) {
            const double la = std::log(static_cast<double>(a));
            const double lb = std::log(static_cast<double>(b));
            const double lc = std::log(static_cast<double>(c));
            m.peakHistogram = static_cast<float>(p + 0.5 * (la - lc) / (la + lc - 2.0 * lb));
        }
    }

    for (int k = kLevels - 1; k >= 1; --k) {
        if (count[k] > 0) {
            m.brightness = k;
            break;
        }
    }
    m.DroppedFrame = m.brightness == 0.0;

    std::int64_t topCount = 0;
    for (int k = kLevels - 1; k >= 0; --k) {
        topCount += count[k];
        if (topCount > normalizeScale) {
            m.brightness_2 = k;
            break;
        }
    }

    if (planetMode) {
        for (int k = p - 1; k >= 0; --k) {
            if (10 * count[k] < count[p]) {
                m.darkness = k;
                break;
            }
        }
    }

    int halfWidth = p;
    for (int k = p - 1; k >= 0; --k) {
        if (2 * count[k] < count[p]) {
            halfWidth = p - k;
            break;
        }
    }
    const std::int64_t t = dynamic ? (2 * halfWidth >= 5 ? p + 2 * halfWidth : p + 5) : threshold;
    const std::int64_t level = 256 * t;

    std::int64_t sumLX = 0;
    std::int64_t sumLY = 0;
    std::int64_t sumL = 0;
    std::int64_t sumB = 0;
    std::int64_t counted = 0;
    for (int y = 1; y < h - 1; ++y) {
        const std::uint16_t* row = binned.pixels[y];
        std::int64_t rowL = 0;
        for (int x = 1; x < w - 1; ++x) {
            const std::int64_t l = row[x] - level;
            if (l > 0) {
                sumLX += l * x;
                rowL += l;
                sumB += row[x];
                ++counted;
            }
        }
        sumL += rowL;
        sumLY += rowL * y;
    }
    const double weight = sumL > 0 ? static_cast<double>(sumL) : 1.0;
    // A binned pixel stands for an n × n block whose centre lies (n - 1) / 2 further on.
    const double blockCentre = (n - 1) / 2.0;
    m.cogX = n * static_cast<double>(sumLX) / weight + blockCentre;
    m.cogY = n * static_cast<double>(sumLY) / weight + blockCentre;
    m.size = static_cast<std::int32_t>(counted);
    m.mean = static_cast<double>(sumB) / static_cast<double>(std::max<std::int64_t>(counted, 1));
    return m;
}

std::pair<double, double> debayerSafeCentre(double cogX, double cogY) {
    const auto even = [](double c) {
        const double rounded = std::nearbyint(c);  // the default mode: halves to even
        return std::fmod(rounded, 2.0) != 0.0 ? rounded + 1.0 : c;
    };
    return {even(cogX), even(cogY)};
}

}  // namespace orvanta::analysis
