/*
 * Measures how far a block has moved between a reference and a frame. BlockAlign first compares
 * frames binned 2 × 2, which BuildSquaredFrame must have filled: it tables the differences around
 * offset 0, walks downhill if the best lies on the border, and fits a position between the cells.
 * On request RefineBlockAlign then repeats the search over 5 × 5 offsets at full resolution. Each
 * difference scales the frame's block to the reference's mean, so a change in brightness doesn't
 * pass for a shift. The plain and SSE2 paths compute the same measure, so a change to one has to
 * be made in the other.
 */
#include "stacking/block_align.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
// On other targets the vector code isn't compiled at all, and the sse2 argument then has no
// effect.
#define ORVANTA_BLOCK_ALIGN_SSE2 1
#else
#define ORVANTA_BLOCK_ALIGN_SSE2 0
#endif

namespace orvanta::stacking {
namespace {

using image::TImgWord;
using image::TSquareFrame;
using session::TAlignInfo;
using session::TRect;

// The coarse search never looks further than this many binned pixels.
constexpr std::int32_t kMaxOffset = 10;
// Offsets -10 to 10 on each axis, so 21 × 21 cells.
constexpr std::int32_t kTableSide = 2 * kMaxOffset + 1;
// A table cell not evaluated yet; every difference is 0 or more.
constexpr double kUnevaluated = -1.0;
// The plain path's gain is fixed point with this many steps per unit.
constexpr std::int64_t kGainOne = 16384;
// The fine search looks this far around the coarse offset.
constexpr std::int32_t kFineReach = 2;
constexpr std::int32_t kFineSide = 2 * kFineReach + 1;

// Right and bottom are exclusive here. The casts come before the product so that large blocks
// don't overflow 32 bits.
[[nodiscard]] std::int64_t area(const TRect& r) {
    return static_cast<std::int64_t>(r.right - r.left) *
           static_cast<std::int64_t>(r.bottom - r.top);
}

// Whether the cells [left, right) × [top, bottom) exist in `a`.
template <typename Img>
[[nodiscard]] bool covers(const Img& a, const TRect& r) {
    // The stated size and the buffer are both checked, so an image that has a size but no pixels
    // fails instead of being read.
    return r.left >= 0 && r.top >= 0 && r.right <= a.width && r.bottom <= a.height &&
           a.pixels.rows() >= a.height && a.pixels.rowLength() >= a.width;
}

template <typename T>
[[nodiscard]] std::int64_t sumBlock(const image::Array2D<T>& a, const TRect& r) {
    // 64 bits, as a block of 16-bit pixels exceeds 32 bits from some 33,000 bright pixels on.
    std::int64_t sum = 0;
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        const T* p = a[y];
        for (std::int32_t x = r.left; x < r.right; ++x) sum += p[x];
    }
    return sum;
}

// ---- The coarse difference on binned frames ----------------------------------------------

[[nodiscard]] double coarsePlain(const TSquareFrame& f, const TSquareFrame& r, std::int32_t dx,
                                 std::int32_t dy, const TRect& b, double referenceMean) {
    const std::int64_t n = area(b);
    const TRect moved{b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
    const double frameMean =
        static_cast<double>(sumBlock(f.pixels, moved)) / static_cast<double>(n);
    // A black block has no usable gain, and dividing by its mean must not happen. Written with a
    // negation, the test also catches a NaN.
    if (!(referenceMean > 0.0) || !(frameMean > 0.0)) return kNoDifference;
    // For means of 120 and 100 the gain is 1.2 × 16384, rounded to 19661.
    const auto gain = std::llround(referenceMean / frameMean * static_cast<double>(kGainOne));
    std::int64_t sum = 0;
    for (std::int32_t y = b.top; y < b.bottom; ++y) {
        const std::int32_t* fp = f.pixels[y + dy] + dx;
        const std::int32_t* rp = r.pixels[y];
        for (std::int32_t x = b.left; x < b.right; ++x) {
            // Both sides carry the factor 16384, so the sum is exact in integers. With the gain
            // 19661, a cell of 100 against 120 gives 1966100 - 1966080 = 20, about 0.001 of a
            // level.
            sum += std::llabs(gain * fp[x] - kGainOne * rp[x]);
        }
    }
    // The mean per cell, not the sum, because BlockDifference clips blocks and so compares areas
    // of different size.
    return static_cast<double>(sum) / static_cast<double>(kGainOne) / static_cast<double>(n);
}

#if ORVANTA_BLOCK_ALIGN_SSE2

// Widens before adding, so four large lanes can't overflow together.
[[nodiscard]] inline std::int64_t laneSum(__m128i v) {
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return static_cast<std::int64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}

[[nodiscard]] inline double laneSum(__m128 v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return (static_cast<double>(lanes[0]) + lanes[1]) + (static_cast<double>(lanes[2]) + lanes[3]);
}

// The unaligned load is needed because a block may start at any column.
inline __m128i load4(const std::int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

[[nodiscard]] double coarseSse2(const TSquareFrame& f, const TSquareFrame& r, std::int32_t dx,
                                std::int32_t dy, const TRect& b, double referenceMean) {
    const std::int64_t n = area(b);
    const std::int32_t w = b.right - b.left;
    // Unclipped blocks are whole vector steps wide; a clipped one ends in a scalar tail.
    const std::int32_t vectorEnd = w & ~3;
    // Each row is added up in 32-bit lanes and then drained into 64 bits. A cell is at most 4 ×
    // 1023 = 4092, so a lane could take over 500,000 additions.
    std::int64_t frameSum = 0;
    for (std::int32_t y = b.top; y < b.bottom; ++y) {
        const std::int32_t* fp = f.pixels[y + dy] + b.left + dx;
        __m128i acc = _mm_setzero_si128();
        std::int32_t x = 0;
        for (; x < vectorEnd; x += 4) acc = _mm_add_epi32(acc, load4(fp + x));
        frameSum += laneSum(acc);
        // A clipped row of 23 cells takes five vector steps and leaves three cells for this loop.
        for (; x < w; ++x) frameSum += fp[x];
    }
    const double frameMean = static_cast<double>(frameSum) / static_cast<double>(n);
    if (!(referenceMean > 0.0) || !(frameMean > 0.0)) return kNoDifference;

    const auto gain = static_cast<float>(referenceMean / frameMean);
    const __m128 gains = _mm_set1_ps(gain);
    // Clearing the sign bit of a float gives its absolute value.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    double total = 0.0;
    for (std::int32_t y = b.top; y < b.bottom; ++y) {
        const std::int32_t* fp = f.pixels[y + dy] + b.left + dx;
        const std::int32_t* rp = r.pixels[y] + b.left;
        __m128 acc = _mm_setzero_ps();
        std::int32_t x = 0;
        for (; x < vectorEnd; x += 4) {
            const __m128 d = _mm_sub_ps(_mm_mul_ps(gains, _mm_cvtepi32_ps(load4(fp + x))),
                                        _mm_cvtepi32_ps(load4(rp + x)));
            acc = _mm_add_ps(acc, _mm_and_ps(d, absMask));
        }
        // Each row's lanes go into a double, so long blocks lose nothing to the float sums.
        total += laneSum(acc);
        for (; x < w; ++x) {
            total += std::fabs(gain * static_cast<float>(fp[x]) - static_cast<float>(rp[x]));
        }
    }
    // Plain floats need no fixed-point factor taken out, so dividing by the cell count is enough
    // to match coarsePlain up to rounding.
    return total / static_cast<double>(n);
}

// ---- The fine difference on full-resolution frames ---------------------------------------

inline void widen8(const std::uint16_t* p, __m128i& low, __m128i& high) {
    // Interleaving with zeros widens unsigned values, so pixels above 32767 stay positive. The
    // first four pixels land in low, the next four in high.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    low = _mm_unpacklo_epi16(v, _mm_setzero_si128());
    high = _mm_unpackhi_epi16(v, _mm_setzero_si128());
}

[[nodiscard]] double fineSse2(const TImgWord& f, const TImgWord& r, std::int32_t dx,
                              std::int32_t dy, const TRect& b, double referenceMean) {
    const std::int64_t n = area(b);
    const std::int32_t w = b.right - b.left;
    const std::int32_t vectorEnd = w & ~7;
    std::int64_t frameSum = 0;
    for (std::int32_t y = b.top; y < b.bottom; ++y) {
        const std::uint16_t* fp = f.pixels[y + dy] + b.left + dx;
        // A lane gains at most 2 × 65535 per step, so it holds 16,384 steps, a row of 131,072
        // pixels, before the row is drained.
        __m128i acc = _mm_setzero_si128();
        std::int32_t x = 0;
        for (; x < vectorEnd; x += 8) {
            __m128i low;
            __m128i high;
            widen8(fp + x, low, high);
            acc = _mm_add_epi32(acc, _mm_add_epi32(low, high));
        }
        frameSum += laneSum(acc);
        for (; x < w; ++x) frameSum += fp[x];
    }
    // The 64 turns 16-bit levels into the 10-bit units of the binned frames. The reference mean
    // passed in must be scaled alike, or the gain is off by that factor.
    const double frameMean = static_cast<double>(frameSum) / (64.0 * static_cast<double>(n));
    if (!(referenceMean > 0.0) || !(frameMean > 0.0)) return kNoDifference;

    const auto gain = static_cast<float>(referenceMean / frameMean);
    const __m128 gains = _mm_set1_ps(gain);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    double total = 0.0;
    for (std::int32_t y = b.top; y < b.bottom; ++y) {
        const std::uint16_t* fp = f.pixels[y + dy] + b.left + dx;
        const std::uint16_t* rp = r.pixels[y] + b.left;
        __m128 acc = _mm_setzero_ps();
        std::int32_t x = 0;
        for (; x < vectorEnd; x += 8) {
            __m128i fLow;
            __m128i fHigh;
            __m128i rLow;
            __m128i rHigh;
            widen8(fp + x, fLow, fHigh);
            widen8(rp + x, rLow, rHigh);
            const __m128 d0 =
                _mm_sub_ps(_mm_mul_ps(gains, _mm_cvtepi32_ps(fLow)), _mm_cvtepi32_ps(rLow));
            const __m128 d1 =
                _mm_sub_ps(_mm_mul_ps(gains, _mm_cvtepi32_ps(fHigh)), _mm_cvtepi32_ps(rHigh));
            acc = _mm_add_ps(acc, _mm_add_ps(_mm_and_ps(d0, absMask), _mm_and_ps(d1, absMask)));
        }
        total += laneSum(acc);
        for (; x < w; ++x) {
            total += std::fabs(gain * static_cast<float>(fp[x]) - static_cast<float>(rp[x]));
        }
    }
    // A sum, not a mean: offsets that leave the frame are skipped rather than clipped, so the
    // values compared with each other cover equal areas. An exact match gives 1.
    return 1.0 + total / 64.0;
}

#endif  // ORVANTA_BLOCK_ALIGN_SSE2

[[nodiscard]] double finePlain(const TImgWord& f, const TImgWord& r, std::int32_t dx,
                               std::int32_t dy, const TRect& b, double referenceMean) {
    const std::int64_t n = area(b);
    const TRect moved{b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
    const double frameMean =
        static_cast<double>(sumBlock(f.pixels, moved)) / (64.0 * static_cast<double>(n));
    if (!(referenceMean > 0.0) || !(frameMean > 0.0)) return kNoDifference;
    const auto gain = std::llround(referenceMean / frameMean * static_cast<double>(kGainOne));
    std::int64_t sum = 0;
    for (std::int32_t y = b.top; y < b.bottom; ++y) {
        const std::uint16_t* fp = f.pixels[y + dy] + dx;
        const std::uint16_t* rp = r.pixels[y];
        for (std::int32_t x = b.left; x < b.right; ++x) {
            // Each term in 10-bit units, as the vector path's sum is scaled.
            sum += std::llabs(gain * fp[x] - kGainOne * rp[x]) / 64;
        }
    }
    return 1.0 + static_cast<double>(sum) / static_cast<double>(kGainOne);
}

// ---- The fine stage ------------------------------------------------------------------------

struct Refined {
    // Set only when both axes could be fitted. x and y may hold the best whole offset while this
    // is false, and BlockAlign then ignores them.
    bool ok = false;
    double x = 0.0;
    double y = 0.0;
};

[[nodiscard]] Refined RefineBlockAlign(const BlockSearch& search, const TRect& block,
                                       std::int32_t sx, std::int32_t sy) {
    Refined result;
    if (search.frame == nullptr || search.reference == nullptr) return result;
    const TImgWord& f = *search.frame;
    const TImgWord& r = *search.reference;
    if (block.right - block.left <= 0 || block.bottom - block.top <= 0) return result;
    // Every moved block is kept inside the working frame, which both images must hold.
    const TRect frameRect{0, 0, search.W, search.H};
    if (!covers(f, frameRect) || !covers(r, frameRect) || !covers(r, block)) return result;

    // Computed once, since the reference's block stays put while the frame's block moves.
    const double referenceMean =
        static_cast<double>(sumBlock(r.pixels, block)) / (64.0 * static_cast<double>(area(block)));
    std::array<double, kFineSide * kFineSide> cells{};
    const auto cell = [&cells](std::int32_t i, std::int32_t j) -> double& {
        // Maps (-2, -2) to 0, (0, 0) to 12 and (2, 2) to 24.
        return cells[static_cast<std::size_t>((j + kFineReach) * kFineSide + i + kFineReach)];
    };
    bool skipped = false;
    std::int32_t bestI = 0;
    std::int32_t bestJ = 0;
    double best = kNoDifference;
    for (std::int32_t j = -kFineReach; j <= kFineReach; ++j) {
        for (std::int32_t i = -kFineReach; i <= kFineReach; ++i) {
            const std::int32_t dx = sx + i;
            const std::int32_t dy = sy + j;
            // Such an offset keeps 0 in its cell, which would look like a perfect neighbour in the
            // fit. The flag therefore stops the function before the fit, whichever cell was left
            // out.
            if (block.left + dx < 0 || block.right + dx > search.W - 1 ||
                block.bottom + dy > search.H - 1 || block.top + dy < 0) {
                skipped = true;
                continue;
            }
            const double v = BlockDifferenceFine(f, r, dx, dy, block, referenceMean, search.sse2);
            cell(i, j) = v;
            // The first cell is taken whatever its value, so best agrees with its position even if
            // no offset gives a usable difference.
            if ((i == -kFineReach && j == -kFineReach) || v < best) {
                best = v;
                bestI = i;
                bestJ = j;
            }
        }
    }
    result.x = sx + bestI;
    result.y = sy + bestJ;
    // A best cell on the edge of the 5 × 5 has no neighbour on one side to fit with.
    if (skipped || std::abs(bestI) > 1 || std::abs(bestJ) > 1) return result;
    // Each axis is fitted on its own from the best cell and its two neighbours; the diagonals play
    // no part.
    const SubPixel fx = SubPixelOffset(cell(bestI - 1, bestJ), best, cell(bestI + 1, bestJ));
    const SubPixel fy = SubPixelOffset(cell(bestI, bestJ - 1), best, cell(bestI, bestJ + 1));
    result.x += fx.offset;
    result.y += fy.offset;
    result.ok = fx.ok && fy.ok;
    return result;
}

}  // namespace

double BlockDifference(const TSquareFrame& frame, const TSquareFrame& reference, std::int32_t dx,
                       std::int32_t dy, TRect block, double referenceMean, bool sse2) {
    // The block is given in reference coordinates, and its moved copy must fit the frame. With dx
    // = -10 a left of 4 becomes 10, so the copy starts at 0. With dx = 10 and a width of 321, a
    // right of 315 becomes 309, so the copy ends at 319.
    if (block.left + dx < 0) block.left = -dx;
    if (block.top + dy < 0) block.top = -dy;
    // Leaves out the last two cells. For an image of even width the last one gets no pixels in
    // BuildSquaredFrame and would add a false dark edge.
    if (block.right + dx > frame.width - 2) block.right = frame.width - dx - 2;
    if (block.bottom + dy > frame.height - 2) block.bottom = frame.height - dy - 2;
    // Clipping can invert both sides, whose product would then look like an area.
    if (block.right <= block.left || block.bottom <= block.top || area(block) <= 50) {
        return kNoDifference;
    }
    // The clipping has bounded the frame's side only by its stated size, so the caller has to know
    // that its buffer is that large, as BlockAlign checks.
    if (!covers(reference, block)) return kNoDifference;
#if ORVANTA_BLOCK_ALIGN_SSE2
    if (sse2) return coarseSse2(frame, reference, dx, dy, block, referenceMean);
#else
    (void)sse2;
#endif
    return coarsePlain(frame, reference, dx, dy, block, referenceMean);
}

double BlockDifferenceFine(const TImgWord& frame, const TImgWord& reference, std::int32_t dx,
                           std::int32_t dy, const TRect& block, double referenceMean, bool sse2) {
    // Nothing is clipped or checked against the images here: the caller must make sure that the
    // block fits the reference and its moved copy the frame.
    if (block.right <= block.left || block.bottom <= block.top || area(block) <= 100) {
        return kNoDifference;
    }
#if ORVANTA_BLOCK_ALIGN_SSE2
    if (sse2) return fineSse2(frame, reference, dx, dy, block, referenceMean);
#else
    (void)sse2;
#endif
    return finePlain(frame, reference, dx, dy, block, referenceMean);
}

TAlignInfo BlockAlign(const BlockSearch& search) {
    const TAlignInfo failed{-1, 0.0f, 0.0f};
    if (search.squared == nullptr || search.squaredReference == nullptr) return failed;
    const TSquareFrame& f = *search.squared;
    const TSquareFrame& r = *search.squaredReference;
    // The table has room for 10 cells each way, so a wider request is cut down to that.
    const std::int32_t s = std::min(search.searchArea, kMaxOffset);

    // Whole vector steps at full resolution, and so at half resolution too.
    TRect block = search.block;
    block.right = block.left + ((block.right - block.left) / 8) * 8;
    // A block from 101 to 156 is cut to 48 columns, ending at 149, and becomes cells 50 to 74,
    // three steps of eight. More than 100 cells are required: 20 × 20 pixels shrink to 8 × 10
    // cells and fail.
    const TRect binned{block.left / 2, block.top / 2, block.right / 2, block.bottom / 2};
    if (binned.right <= binned.left || binned.bottom <= binned.top || area(binned) <= 100) {
        return failed;
    }
    // The sign is tested on the full-size block, because halving -1 gives 0 and would hide it.
    if (block.left < 0 || block.top < 0 || !covers(r, binned) || f.pixels.rows() < f.height ||
        f.pixels.rowLength() < f.width) {
        return failed;
    }
    const double referenceMean =
        static_cast<double>(sumBlock(r.pixels, binned)) / static_cast<double>(area(binned));

    std::array<double, kTableSide * kTableSide> table;
    table.fill(kUnevaluated);
    const auto at = [&table](std::int32_t dx, std::int32_t dy) -> double& {
        return table[static_cast<std::size_t>((dy + kMaxOffset) * kTableSide + dx + kMaxOffset)];
    };
    double best = kNoDifference;
    std::int32_t bestX = 0;
    std::int32_t bestY = 0;
    // Writes the table and moves the best together, so the two can't disagree. On a tie the offset
    // seen first stays.
    const auto evaluate = [&](std::int32_t dx, std::int32_t dy) {
        const double v = BlockDifference(f, r, dx, dy, binned, referenceMean, search.sse2);
        at(dx, dy) = v;
        if (v < best) {
            best = v;
            bestX = dx;
            bestY = dy;
        }
    };
    // With s = 3 this takes 49 differences instead of 441; the walk below adds others only where
    // they are needed.
    for (std::int32_t dy = -s; dy <= s; ++dy) {
        for (std::int32_t dx = -s; dx <= s; ++dx) evaluate(dx, dy);
    }

    // A best cell on the border of the square may only be the way down to a minimum outside
    // it: follow the differences downhill.
    if (std::abs(bestX) == s || std::abs(bestY) == s) {
        for (;;) {
            // The centre is copied because evaluate may move bestX and bestY while its neighbours
            // are still being visited.
            const std::int32_t cx = bestX;
            const std::int32_t cy = bestY;
            for (std::int32_t dx = cx - 1; dx <= cx + 1; ++dx) {
                for (std::int32_t dy = cy - 1; dy <= cy + 1; ++dy) {
                    if (dx != cx && dy != cy) continue;  // no diagonals
                    if (std::abs(dx) > kMaxOffset || std::abs(dy) > kMaxOffset) continue;
                    if (at(dx, dy) == kUnevaluated) evaluate(dx, dy);
                }
            }
            // Must come before the neighbours are read: a cell at ±10 has none on one side, and
            // the index would leave its row or the table. With a search area of 10 a best cell on
            // the border therefore fails.
            if (std::abs(bestX) >= kMaxOffset || std::abs(bestY) >= kMaxOffset) return failed;
            // An unevaluated neighbour (-1) keeps the walk going.
            if (best <= at(bestX - 1, bestY) && best <= at(bestX + 1, bestY) &&
                best <= at(bestX, bestY - 1) && best <= at(bestX, bestY + 1)) {
                // The walk ends because the best value falls with every move; without a move the
                // four neighbours are all evaluated and none is lower.
                break;
            }
        }
    }

    // Here |bestX|, |bestY| < 10 (or the square was empty), so the neighbours exist.
    const SubPixel fx =
        SubPixelOffset(at(bestX - 1, bestY), at(bestX, bestY), at(bestX + 1, bestY));
    const SubPixel fy =
        SubPixelOffset(at(bestX, bestY - 1), at(bestX, bestY), at(bestX, bestY + 1));
    const bool coarseOk = fx.ok && fy.ok;
    // Starts from the coarse fit alone: 0 when both axes fitted, -1 otherwise. Unlike the early
    // failures, a -1 from here comes with an offset.
    TAlignInfo result{coarseOk ? 0 : -1, 0.0f, 0.0f};
    // One binned cell is two pixels: a best of 3 with a fitted 0.2 gives 6.4. The refinement then
    // starts at 6 and tries 4 to 8.
    double x = 2.0 * (bestX + fx.offset);
    double y = 2.0 * (bestY + fy.offset);

    if (search.refine) {
        const Refined fine =
            RefineBlockAlign(search, block, static_cast<std::int32_t>(std::nearbyint(x)),
                             static_cast<std::int32_t>(std::nearbyint(y)));
        if (fine.ok) {
            x = fine.x;
            y = fine.y;
        } else {
            // The coarse offset is kept. -2 says that just the refinement failed, -3 that the
            // coarse fit had failed as well.
            result.success_code = coarseOk ? -2 : -3;
        }
    }
    result.x = static_cast<float>(x);
    result.y = static_cast<float>(y);
    return result;
}

void BuildSquaredFrame(const TImgWord& img, std::int32_t imgWidth, std::int32_t imgHeight,
                       TSquareFrame& destination, std::int32_t H, std::int32_t W) {
    // One cell more than half, so the last column of an odd width has a cell to go to: 641 pixels
    // fill 321 cells.
    const std::int32_t width = std::max(W / 2 + 1, 0);
    const std::int32_t height = std::max(H / 2 + 1, 0);
    const std::int32_t rowLength = image::roundUp4(width);
    destination.width = width;
    destination.height = height;
    // Frames are binned over and over at one size: keep the buffer when it fits.
    if (destination.pixels.rows() == height && destination.pixels.rowLength() == rowLength) {
        // The cells are added to below, so the sums of the frame before must be wiped.
        destination.pixels.fill(0);
    } else {
        destination.pixels.allocate(height, rowLength);
    }

    // Only pixels the image holds and the cells can take.
    const std::int32_t rows = std::min({imgHeight, img.height, img.pixels.rows(), 2 * height});
    // Twice the cell count bounds x / 2 to the row when the image is larger than the working
    // frame.
    const std::int32_t columns = std::min({imgWidth, img.width, img.pixels.rowLength(), 2 * width});
    std::int64_t total = 0;
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint16_t* p = img.pixels[y];
        std::int32_t* cells = destination.pixels[y / 2];
        std::int64_t rowTotal = 0;
        for (std::int32_t x = 0; x < columns; ++x) {
            const std::int32_t v = p[x] >> 6;  // 10 bits: four of them fit any cell sum
            // Four neighbouring pixels add up in one cell: four of level 6400 are 100 each after
            // the shift and make 400.
            cells[x / 2] += v;
            rowTotal += v;
        }
        total += rowTotal;
    }
    // The average is per pixel, not per cell, so that example counts as 100. It divides by the
    // size passed in, so pixels left out above count as black.
    const double pixels = static_cast<double>(imgHeight) * static_cast<double>(imgWidth);
    destination.avg = pixels > 0.0 ? static_cast<double>(total) / pixels : 0.0;
}

TAlignInfo BlockAlign(const session::TProcessingSession& s, std::int32_t ap, std::int32_t frame,
                      bool refine, std::int32_t searchArea, bool sse2) {
    const auto& frames = s.frames;
    const auto items = static_cast<std::int32_t>(frames.items.size());
    // Slot 0 is accepted as a point number. The reference image sits in the item just after the
    // counted frames, so that item has to exist too.
    if (ap < 0 || ap >= static_cast<std::int32_t>(frames.AlignmentPoints.size()) || frame < 0 ||
        frame >= items || frames.count < 0 || frames.count >= items) {
        return {-1, 0.0f, 0.0f};
    }
    const auto& item = frames.items[static_cast<std::size_t>(frame)];
    BlockSearch search;
    search.block = frames.AlignmentPoints[static_cast<std::size_t>(ap)].rect;
    search.squared = &item.squared;
    search.squaredReference = &frames.reference;
    search.frame = &item.img;
    search.reference = &frames.items[static_cast<std::size_t>(frames.count)].img;
    search.W = s.outputWidth;
    search.H = s.outputHeight;
    search.refine = refine;
    search.searchArea = searchArea;
    search.sse2 = sse2;
    return BlockAlign(search);
}

void BuildSquaredFrame(session::TProcessingSession& s, std::int32_t frame) {
    if (frame < 0 || frame >= static_cast<std::int32_t>(s.frames.items.size())) return;
    auto& item = s.frames.items[static_cast<std::size_t>(frame)];
    // The cells follow the working frame's size rather than the image's, so frames of different
    // sizes give binned frames of equal size that can be compared.
    BuildSquaredFrame(item.img, item.width, item.height, item.squared, s.outputHeight,
                      s.outputWidth);
}

void FreeSquaredFrame(session::TProcessingSession& s, std::int32_t frame) {
    if (frame < 0 || frame >= static_cast<std::int32_t>(s.frames.items.size())) return;
    auto& item = s.frames.items[static_cast<std::size_t>(frame)];
    // The full image stays, so BuildSquaredFrame can make this binned frame again before the next
    // alignment; it does not refill dog_squared.
    image::initSquareFrame(item.squared);
    item.dog_squared.pixels.release();
}

}  // namespace orvanta::stacking
