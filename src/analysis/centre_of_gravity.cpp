#include "analysis/centre_of_gravity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <vector>

#include "image/sub_pixel.h"

namespace orvanta::analysis {
namespace {

constexpr int kLevels = 256;
constexpr int kPeakSearchLast = 220;

using Histogram = std::array<std::int64_t, kLevels>;

// Only whether levels 1..10 hold more than 1 % of the frame matters of the raw pixels: the
// background peak may then lie in level 0. Counting that band replaces a full histogram.
constexpr std::uint32_t kLowBandFirst = 256;       // level 1
constexpr std::uint32_t kLowBandWidth = 10 * 256;  // levels 1..10

// One pass over the binned area of `frame`: the block means into `binned`, their histogram
// and the number of frame pixels in levels 1..10.
void binAndCount(const image::TImgWord& frame, image::TImgWord& binned, int n, Histogram& histogram,
                 std::int64_t& lowBand) {
    const auto area = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n);
    const int areaShift = std::has_single_bit(area) ? std::countr_zero(area) : -1;
    const auto columns = static_cast<std::size_t>(binned.width) * static_cast<std::size_t>(n);
    // Column sums over the n rows of a block row first: plain loops the compiler vectorises.
    std::vector<std::uint32_t> columnSum(columns);
    std::uint64_t low = 0;
    for (int by = 0; by < binned.height; ++by) {
        std::fill(columnSum.begin(), columnSum.end(), 0U);
        for (int r = 0; r < n; ++r) {
            const std::uint16_t* row = frame.pixels[by * n + r];
            std::uint32_t rowLow = 0;
            for (std::size_t x = 0; x < columns; ++x) {
                columnSum[x] += row[x];
                rowLow += static_cast<std::uint32_t>(row[x]) - kLowBandFirst < kLowBandWidth;
            }
            low += rowLow;
        }
        std::uint16_t* out = binned.pixels[by];
        for (int bx = 0; bx < binned.width; ++bx) {
            const std::uint32_t* c = columnSum.data() + static_cast<std::size_t>(bx) * n;
            std::uint64_t sum = 0;
            for (int k = 0; k < n; ++k) sum += c[k];
            // The block mean to the nearest integer, halves to even; a shift where the area
            // allows it, since a division per block costs more than the block's pixels.
            std::uint64_t mean = areaShift >= 0 ? sum >> areaShift : sum / area;
            const std::uint64_t twiceRest = 2 * (sum - mean * area);
            if (twiceRest > area || (twiceRest == area && (mean & 1U) != 0)) ++mean;
            out[bx] = static_cast<std::uint16_t>(mean);
            ++histogram[mean >> 8];
        }
    }
    lowBand = static_cast<std::int64_t>(low);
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

    Histogram count{};
    std::int64_t lowBand = 0;
    if (w > 0 && h > 0) binAndCount(frame, binned, n, count, lowBand);

    // A sky almost entirely below level 1 would otherwise put the background peak at level
    // 0, under every faint detail: then level 0 is left out of the search.
    const std::int64_t onePercent =
        static_cast<std::int64_t>(std::max(frame.width, 0)) * std::max(frame.height, 0) / 100;
    const int searchStart = lowBand > onePercent ? 0 : 1;

    int p = searchStart;
    for (int k = searchStart + 1; k <= kPeakSearchLast; ++k) {
        if (count[k] > count[p]) p = k;
    }

    CentreMeasurement m;
    // Sub-level peak from the parabola through the logarithms of the peak and its neighbours.
    m.peakHistogram = static_cast<float>(p);
    if (p > 0) {
        const image::SubPixel peak =
            image::SubPixelOffset(static_cast<double>(count[p - 1]), static_cast<double>(count[p]),
                                  static_cast<double>(count[p + 1]));
        if (peak.ok) m.peakHistogram = static_cast<float>(p + peak.offset);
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
