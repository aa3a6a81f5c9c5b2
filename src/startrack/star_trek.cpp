#include "startrack/star_trek.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <system_error>

#include "base/atomic_file.h"
#include "base/thread_scratch.h"
#include "image/image_types.h"

namespace orvanta::startrack {
namespace {

// The background ring around a binned pixel: 28 offsets at distance 4 to 5.
constexpr std::array<std::array<int, 2>, 28> kRing = [] {
    std::array<std::array<int, 2>, 28> ring{};
    std::size_t k = 0;
    for (int s : {-5, 5}) {
        for (int d : {-1, 0, 1}) ring[k++] = {s, d};  // dx = ±5
        for (int d : {-1, 0, 1}) ring[k++] = {d, s};  // dy = ±5
    }
    for (int s : {-4, 4}) {
        for (int d : {-3, -2, 2, 3}) ring[k++] = {s, d};  // dx = ±4
        for (int d : {-3, -2, 2, 3}) ring[k++] = {d, s};  // dy = ±4
    }
    return ring;
}();

// Candidates are looked for this far from the binned image's border: the ring and the
// search for the brightest pixel stay inside.
constexpr int kScanMargin = 10;
// The brightest pixel is searched, and the square marked visited, this far around.
constexpr int kPeakReach = 4;
// Centroid windows of radius 6, 5, 4 and 3 in turn.
constexpr int kFirstRadius = 6;
constexpr int kLastRadius = 3;
// A kept star has more pixels above the background than this in its last window.
constexpr int kMinimumPixels = 4;
// A frame's size is the median of its stars' sizes only with this many stars.
constexpr std::int32_t kMinimumStarsForSize = 11;

// The frame binned 2 × 2 into sums of four pixels (an odd last row or column left out),
// with the scan's visited marks: a view on buffers kept per thread, passed by value so that
// the loops keep its fields in registers.
struct Grid {
    int width = 0;
    int height = 0;
    const std::int32_t* sum = nullptr;
    std::uint8_t* visited = nullptr;

    std::int32_t at(int x, int y) const {
        return sum[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)];
    }
    std::uint8_t& mark(int x, int y) const {
        return visited[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)];
    }
};

struct GridBuffers {
    std::vector<std::int32_t> sum;
    std::vector<std::uint8_t> visited;
    std::vector<std::int32_t> rows;
};

Grid bin(const image::TImgWord& img, GridBuffers& buffers) {
    const int width = std::max(img.width, 0) / 2;
    const int height = std::max(img.height, 0) / 2;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    buffers.sum.resize(n);  // every sum is written below
    buffers.visited.assign(n, 0);
    buffers.rows.resize(static_cast<std::size_t>(2 * width));
    std::int32_t* rows = buffers.rows.data();
    // The two rows added first, then neighbouring columns: loops the compiler vectorises.
    for (int y = 0; y < height; ++y) {
        const std::uint16_t* r0 = img.pixels[2 * y];
        const std::uint16_t* r1 = img.pixels[2 * y + 1];
        for (int x = 0; x < 2 * width; ++x) rows[x] = static_cast<std::int32_t>(r0[x]) + r1[x];
        std::int32_t* out = buffers.sum.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) out[x] = rows[2 * x] + rows[2 * x + 1];
    }
    return {width, height, buffers.sum.data(), buffers.visited.data()};
}

// Marks the square of half-side `reach` around (x, y), clipped to the image.
void markAround(const Grid& b, int x, int y, int reach) {
    for (int v = std::max(y - reach, 0); v <= std::min(y + reach, b.height - 1); ++v) {
        for (int u = std::max(x - reach, 0); u <= std::min(x + reach, b.width - 1); ++u) {
            b.mark(u, v) = 1;
        }
    }
}

// The eight neighbours of a pixel the scan reaches (never on the border).
void markNeighbours(const Grid& b, int x, int y) {
    const auto w = static_cast<std::size_t>(b.width);
    std::uint8_t* above = b.visited + static_cast<std::size_t>(y - 1) * w + x;
    std::uint8_t* row = above + w;
    std::uint8_t* below = row + w;
    above[-1] = above[0] = above[1] = 1;
    row[-1] = row[1] = 1;
    below[-1] = below[0] = below[1] = 1;
}

// The threshold is never below the ring's brightest sample: the spread alone reaches from
// the rounded mean to it, and it reaches past it by more than half a level unless every
// other sample equals the rounded mean, when the mean lies above that. So a pixel (and a
// neighbour) must be brighter than every ring sample. Whether `value` is no brighter than
// one of the four samples straight out from (x, y): in plain sky, ties of 8-bit levels
// included, this settles most pixels with four samples.
bool notAboveAxes(const Grid& b, int x, int y, std::int32_t value) {
    const std::int32_t axes = std::max(std::max(b.at(x + 5, y), b.at(x - 5, y)),
                                       std::max(b.at(x, y + 5), b.at(x, y - 5)));
    return value <= axes;
}

// The brightest of the eight neighbours of (x, y).
std::int32_t brightestNeighbour(const Grid& b, int x, int y) {
    std::int32_t brightest = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0) brightest = std::max(brightest, b.at(x + dx, y + dy));
    return brightest;
}

// Whether `value` is no brighter than one of four more ring samples, spread between the axes:
// of the pixels the axes leave, this settles most of the rest before the whole ring is summed.
bool notAboveDiagonals(const Grid& b, int x, int y, std::int32_t value) {
    const std::int32_t diagonals = std::max(std::max(b.at(x + 4, y + 3), b.at(x - 4, y - 3)),
                                            std::max(b.at(x - 3, y + 4), b.at(x + 3, y - 4)));
    return value <= diagonals;
}

// Step 2 of detection: candidates over the binned image, appended to `stars` unrefined.
void findCandidates(const Grid b, TStars& stars) {
    // The ring as steps in the binned image, worked out once per frame.
    std::array<std::ptrdiff_t, kRing.size()> ring{};
    for (std::size_t k = 0; k < kRing.size(); ++k)
        ring[k] = static_cast<std::ptrdiff_t>(kRing[k][1]) * b.width + kRing[k][0];
    for (int i = kScanMargin; i <= b.height - 1 - kScanMargin; ++i) {
        for (int j = kScanMargin; j <= b.width - 1 - kScanMargin; ++j) {
            if (b.mark(j, i) != 0) continue;
            const std::int32_t value = b.at(j, i);
            if (notAboveAxes(b, j, i, value) || notAboveDiagonals(b, j, i, value)) {
                markNeighbours(b, j, i);
                continue;
            }
            const std::int32_t* at = &b.sum[static_cast<std::size_t>(i) * b.width + j];
            std::int64_t ringSum = 0;
            std::int32_t brightest = 0;
            for (const std::ptrdiff_t step : ring) {
                const std::int32_t sample = at[step];
                ringSum += sample;
                brightest = std::max(brightest, sample);
            }
            const double mean = static_cast<double>(ringSum) / static_cast<double>(kRing.size());
            const std::int32_t centre = roundEven(mean);
            // The spread reaches at least from the rounded mean to the brightest sample, and
            // rounding keeps order: the threshold is not below this floor. A flat or quiet sky
            // (many equal samples in 8-bit frames) ends here without working out the spread.
            const std::int32_t floor =
                std::max(roundEven(mean + std::abs(brightest - centre)), brightest);
            if (value <= floor || brightestNeighbour(b, j, i) <= floor) {
                markNeighbours(b, j, i);
                continue;
            }
            double squares = 0.0;
            for (const std::ptrdiff_t step : ring) {
                const double d = at[step] - centre;
                squares += d * d;
            }
            const double dev = std::sqrt(squares);
            const std::int64_t t = roundEven(mean + dev);
            bool candidate = false;
            double provisional = 0.0;
            if (value > t) {
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dx == 0 && dy == 0) continue;
                        const std::int32_t v = b.at(j + dx, i + dy);
                        if (v > t) {
                            candidate = true;
                            provisional += static_cast<double>(v - t);
                        }
                    }
                }
            }
            if (!candidate) {
                // Plain background: the scan then tests every second pixel of every second row.
                markNeighbours(b, j, i);
                continue;
            }
            b.mark(j, i) = 1;
            int px = j;
            int py = i;
            std::int32_t peak = b.at(j, i);
            for (int v = i - kPeakReach; v <= i + kPeakReach; ++v) {
                for (int u = j - kPeakReach; u <= j + kPeakReach; ++u) {
                    if (b.at(u, v) > peak) {
                        peak = b.at(u, v);
                        px = u;
                        py = v;
                    }
                }
            }
            markAround(b, px, py, kPeakReach);
            TStar star;
            star.x = static_cast<float>(2 * px) - 0.5f;
            star.y = static_cast<float>(2 * py) - 0.5f;
            star.brightness = static_cast<float>(provisional);
            star.background_mean = static_cast<float>(mean / 4.0);
            star.background_stdev = static_cast<float>(dev);
            stars.add(star);
        }
    }
}

// One centroid pass over the window of `radius` around (cx, cy), clipped to the frame.
struct Centroid {
    double x = 0.0;
    double y = 0.0;
    double sum = 0.0;
    std::int32_t count = 0;
};

Centroid centroid(const image::TImgWord& img, int cx, int cy, int radius, std::int32_t bg) {
    Centroid c;
    // Whole numbers throughout (exact, as the sums in doubles were), without a branch per
    // pixel: a pixel at or below the background adds 0. A row's sums fit 32 bits (at most 13
    // samples, columns counted from the window's left edge).
    std::int64_t sum = 0;
    std::int64_t sx = 0;
    std::int64_t sy = 0;
    std::int32_t count = 0;
    const int x0 = std::max(cx - radius, 0);
    const int n = std::min(cx + radius, img.width - 1) - x0 + 1;
    for (int y = std::max(cy - radius, 0); y <= std::min(cy + radius, img.height - 1); ++y) {
        const std::uint16_t* row = img.pixels[y] + x0;
        std::int32_t rowSum = 0;
        std::int32_t rowX = 0;
        std::int32_t rowCount = 0;
        for (int k = 0; k < n; ++k) {
            const std::int32_t d = static_cast<std::int32_t>(row[k]) - bg;
            const std::int32_t excess = d & ~(d >> 31);
            rowSum += excess;
            rowX += excess * k;
            rowCount += excess != 0 ? 1 : 0;
        }
        sum += rowSum;
        sx += rowX + static_cast<std::int64_t>(x0) * rowSum;
        sy += static_cast<std::int64_t>(rowSum) * y;
        count += rowCount;
    }
    c.sum = static_cast<double>(sum);
    c.count = count;
    if (sum > 0) {
        c.x = static_cast<double>(sx) / c.sum;
        c.y = static_cast<double>(sy) / c.sum;
    }
    return c;
}

// Step 3 of detection: true centroid, brightness and size; false when the star goes.
bool refine(const image::TImgWord& img, TStar& star) {
    const std::int32_t bg = roundEven(star.background_mean);
    double x = star.x;
    double y = star.y;
    Centroid c;
    for (int radius = kFirstRadius; radius >= kLastRadius; --radius) {
        c = centroid(img, roundEven(x), roundEven(y), radius, bg);
        // Nothing above the background: the star has no core to centre on. Going on would
        // centre the next window on the frame's corner and could invent a star there.
        if (c.sum <= 0.0) return false;
        x = c.x;
        y = c.y;
    }
    if (c.count <= kMinimumPixels) return false;
    star.x = static_cast<float>(x);
    star.y = static_cast<float>(y);
    star.brightness = static_cast<float>(c.sum);
    star.fwhm = starSize(img, star.x, star.y, bg);
    star.roundness = star.fwhm;
    return true;
}

// Step 4: only stars brighter than the one of rank count − MaxStars − 1 stay.
void keepBrightest(TStars& stars, std::int32_t maxStars) {
    if (stars.count <= maxStars) return;
    std::vector<float> brightness(static_cast<std::size_t>(stars.count));
    for (std::int32_t i = 0; i < stars.count; ++i)
        brightness[static_cast<std::size_t>(i)] =
            stars.items[static_cast<std::size_t>(i)].brightness;
    const float limit =
        rankElement(brightness, static_cast<std::size_t>(stars.count - std::max(maxStars, 0) - 1));
    for (std::int32_t i = 0; i < stars.count;) {
        if (stars.items[static_cast<std::size_t>(i)].brightness <= limit) {
            stars.removeAt(i);
        } else {
            ++i;
        }
    }
}

}  // namespace

void TStarTrek::Initialize(std::int32_t numFrames) {
    _numFrames = std::max(numFrames, 0);
    mostCandidates_ = 0;
    if (_starFields.size() < static_cast<std::size_t>(_numFrames)) {
        _starFields.resize(static_cast<std::size_t>(_numFrames));
    }
    for (TStarField& field : _starFields) field.stars = TStars{};  // not detected
}

std::int32_t TStarTrek::StarCount(std::int32_t frameNr) const {
    return inRange(frameNr) ? _starFields[static_cast<std::size_t>(frameNr)].stars.count : -1;
}

const TStars& TStarTrek::stars(std::int32_t frameNr) const {
    static const TStars kNone;
    return inRange(frameNr) ? _starFields[static_cast<std::size_t>(frameNr)].stars : kNone;
}

std::int32_t TStarTrek::Engage(const image::TImgWord& img, std::int32_t frameNr,
                               std::int32_t MaxStars) {
    if (!inRange(frameNr)) return 0;
    _width = img.width;
    _height = img.height;
    TStars& stars = _starFields[static_cast<std::size_t>(frameNr)].stars;
    stars.reset();
    GridBuffers& buffers = threadScratch<GridBuffers>();
    findCandidates(bin(img, buffers), stars);
    std::int32_t most = mostCandidates_.load();
    while (stars.count > most && !mostCandidates_.compare_exchange_weak(most, stars.count)) {
    }
    for (std::int32_t i = 0; i < stars.count;) {
        if (refine(img, stars.items[static_cast<std::size_t>(i)])) {
            ++i;
        } else {
            stars.removeAt(i);  // the last star moves here and is refined next
        }
    }
    keepBrightest(stars, MaxStars);
    return stars.count;
}

float TStarTrek::GetFrameFWHM(std::int32_t frameNr) const {
    if (!inRange(frameNr)) return kNoSize;
    const TStars& stars = _starFields[static_cast<std::size_t>(frameNr)].stars;
    if (stars.count < kMinimumStarsForSize) return kNoSize;
    std::vector<float> sizes(static_cast<std::size_t>(stars.count));
    for (std::int32_t i = 0; i < stars.count; ++i)
        sizes[static_cast<std::size_t>(i)] = stars.items[static_cast<std::size_t>(i)].fwhm;
    return rankElement(sizes, sizes.size() / 2);
}

void TStarTrek::GetMedianFWHM(float& medianFWHM, float& madFWHM) const {
    std::vector<float> sizes;
    for (std::int32_t k = 0; k < _numFrames; ++k) {
        const float size = GetFrameFWHM(k);
        if (size > 0.0f) sizes.push_back(size);
    }
    if (sizes.size() <= 1) {
        medianFWHM = GetFrameFWHM(_numFrames - 1);
        madFWHM = 0.0f;
        return;
    }
    const std::size_t middle = sizes.size() / 2;
    medianFWHM = rankElement(sizes, middle);
    for (float& s : sizes) s = std::abs(s - medianFWHM);
    madFWHM = 1.4826f * rankElement(sizes, middle);
}

bool TStarTrek::SaveStarFields(const std::filesystem::path& filename,
                               const std::string& sourceFilename) const {
    if (_starFields.size() < static_cast<std::size_t>(_numFrames)) return false;
    std::string text;
    const auto line = [&text](const std::string& s) {
        text += s;
        text += "\r\n";
    };
    line(sourceFilename);
    line(std::to_string(_numFrames));
    char buffer[256];
    for (std::int32_t k = 0; k < _numFrames; ++k) {
        const TStars& stars = _starFields[static_cast<std::size_t>(k)].stars;
        line("Frame");
        line(std::to_string(k));
        line(std::to_string(stars.count));
        for (std::int32_t i = 0; i < stars.count; ++i) {
            const TStar& s = stars.items[static_cast<std::size_t>(i)];
            std::snprintf(buffer, sizeof buffer, "%d\t%.6f\t%.6f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f", i,
                          static_cast<double>(s.x), static_cast<double>(s.y),
                          static_cast<double>(s.brightness), static_cast<double>(s.background_mean),
                          static_cast<double>(s.background_stdev), static_cast<double>(s.fwhm),
                          static_cast<double>(s.roundness));
            line(buffer);
        }
    }
    AtomicFile file(filename);
    if (file.error()) throw std::system_error(file.error(), filename.string());
    std::error_code error = file.write(std::as_bytes(std::span(text.data(), text.size())));
    if (!error) error = file.commit();
    if (error) throw std::system_error(error, filename.string());
    return true;
}

void TStarTrek::MatchFrames(std::int32_t frameNr1, std::int32_t frameNr2, TStarMatches& matches,
                            float estimatedOffsetX, float estimatedOffsetY) const {
    matches.clear();
    if (!inRange(frameNr1) || !inRange(frameNr2)) return;
    MatchStars(_starFields[static_cast<std::size_t>(frameNr1)].stars,
               _starFields[static_cast<std::size_t>(frameNr2)].stars, matches, estimatedOffsetX,
               estimatedOffsetY);
}

float starSize(const image::TImgWord& img, float x, float y, std::int32_t bg) {
    constexpr int kHalf = 10;
    constexpr int kSide = 2 * kHalf + 1;
    const int e = static_cast<int>(std::floor(x));
    const int f = static_cast<int>(std::floor(y));
    if (e <= kHalf || e >= img.width - 11 || f <= kHalf || f >= img.height - 11) return 0.0f;
    constexpr float kCorner = 0.052356f;
    constexpr float kEdge = 0.124103f;
    constexpr float kCentre = 0.294168f;
    // The smoothed patch, each value made when the fill first asks for it: the fill looks
    // at the core and its rim only, a fraction of the patch.
    constexpr std::int32_t kNotMade = -1;
    std::array<std::int32_t, kSide * kSide> patch;
    patch.fill(kNotMade);
    const auto valueAt = [&](int u, int v) {
        std::int32_t& value = patch[static_cast<std::size_t>(v * kSide + u)];
        if (value == kNotMade) {
            const int sy = f - kHalf + v;
            const int sx = e - kHalf + u;
            const std::uint16_t* up = img.pixels[sy - 1];
            const std::uint16_t* mid = img.pixels[sy];
            const std::uint16_t* down = img.pixels[sy + 1];
            const float s =
                kCorner *
                    (static_cast<float>(up[sx - 1]) + up[sx + 1] + down[sx - 1] + down[sx + 1]) +
                kEdge * (static_cast<float>(up[sx]) + down[sx] + mid[sx - 1] + mid[sx + 1]) +
                kCentre * static_cast<float>(mid[sx]);
            value = std::max(roundEven(static_cast<double>(s) - bg), 0);
        }
        return value;
    };
    const std::int32_t threshold = roundEven(valueAt(kHalf, kHalf) * 0.5);
    // Flood fill from the centre over four-connected pixels of the core.
    std::array<std::uint8_t, kSide * kSide> filled{};
    std::array<int, kSide * kSide> todo;
    std::size_t pending = 0;
    todo[pending++] = kHalf * kSide + kHalf;
    filled[static_cast<std::size_t>(kHalf * kSide + kHalf)] = 1;
    const double ox = x - e + kHalf;
    const double oy = y - f + kHalf;
    double distance = 0.0;
    int count = 0;
    while (pending > 0) {
        const int p = todo[--pending];
        const int u = p % kSide;
        const int v = p / kSide;
        distance += std::sqrt((u - ox) * (u - ox) + (v - oy) * (v - oy));
        ++count;
        const std::array<std::array<int, 2>, 4> next = {
            {{u - 1, v}, {u + 1, v}, {u, v - 1}, {u, v + 1}}};
        for (const auto& [nu, nv] : next) {
            if (nu < 0 || nu >= kSide || nv < 0 || nv >= kSide) continue;
            const auto q = static_cast<std::size_t>(nv * kSide + nu);
            if (filled[q] != 0 || valueAt(nu, nv) < threshold) continue;
            filled[q] = 1;
            todo[pending++] = static_cast<int>(q);
        }
    }
    // The centre itself always belongs to its core.
    return count > 0 ? static_cast<float>(distance / count) : kNoSize;
}

}  // namespace orvanta::startrack
