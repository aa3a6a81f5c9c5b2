/*
 * Grades frames by sharpness, for the whole frame and around each alignment point.
 * `MeasureFrameQuality` uses either the edge steps in four brightness profiles or the squared
 * differences between binned cells; the second way also fills the frame's contrast grid.
 * `LocalQuality` sums that grid around a point, and `LocalQualitySort` turns the sums into one
 * frame order per point. In a parallel run `MarkDuplicateFrames` has to follow once the frames are
 * measured, and before the local ranking, which reads its flags. Jobs share the list of contrast
 * images and the quality count, and size or set them under the program lock.
 */
#include "analysis/quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <mutex>

#include "analysis/ordering.h"
#include "analysis/stage_runner.h"
#include "base/program_lock.h"
#include "base/thread_scratch.h"
#include "image/color_code.h"
#include "image/vector_kernels.h"

namespace orvanta::analysis {
namespace {

// The cut-out binned into g × g cells of mean 8-bit level; a cell touching a pixel outside
// the frame (value 0) is invalid.
struct Cells {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Row by row, `width` cells to a row, as is `valid`; cell (x, y) is at y * width + x.
    std::vector<float> value;
    std::vector<std::uint8_t> valid;

    [[nodiscard]] float at(std::int32_t x, std::int32_t y) const {
        return value[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)];
    }
    [[nodiscard]] bool ok(std::int32_t x, std::int32_t y) const {
        return valid[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)] != 0;
    }
};

// The calling thread's buffers of the two measures, kept between frames.
struct ColumnSums {
    // 32 bits suffice: even a full 8 × 8 cell of 65535 sums to 4,194,240.
    std::vector<std::uint32_t> sum;
    std::vector<std::uint16_t> zero;
};
struct GradientCells {
    Cells cells;
};
struct EdgeCells {
    Cells cells;
};

// With variable transparency recovery a frame's cells are rescaled by its own background
// and brightness, so that a frame dimmed by passing cloud is not taken for a blurred one.
struct Rescale {
    bool on = false;
    double darkness = 0.0;
    double factor = 1.0;
};

Rescale rescaleOf(const session::TFrameInformation& frame,
                  const session::TSessionSettings& settings) {
    Rescale r;
    r.on = settings.variableTransparencyRecovery && settings.Planet;
    r.darkness = frame.darkness;
    // Maps the frame's background to 0 and its mean to 0.7 * 255 = 178.5. With a darkness of 10
    // and a mean of 61 the factor is 178.5 / 51 = 3.5, so a cell at level 61 becomes 178.5. The
    // lower bound of 1 prevents a division by 0 or a negative factor for frames hardly brighter
    // than their background.
    r.factor = 0.7 * 255.0 / std::max(frame.mean - frame.darkness, 1.0);
    return r;
}

void binCells(const image::TImgWord& img, std::int32_t g, const Rescale& rescale, Cells& cells) {
    // Only whole cells count: a width of 1003 with g = 4 gives 250 cells, and the last 3 columns
    // are ignored. A g of 0 or less gives an empty grid.
    cells.width = g > 0 ? std::max(img.width, 0) / g : 0;
    cells.height = g > 0 ? std::max(img.height, 0) / g : 0;
    const std::size_t n =
        static_cast<std::size_t>(cells.width) * static_cast<std::size_t>(cells.height);
    cells.value.assign(n, 0.0f);
    cells.valid.assign(n, 0);
    if (n == 0) return;
    // Divides by the g * g pixels and brings 16-bit values to the 8-bit scale. For g = 4 and
    // pixels of 32768 the sum is 524288, and 524288 / 4096 = 128.
    const double scale = 1.0 / (static_cast<double>(g) * g * 256.0);
    // Column sums and zero flags over the g rows of one cell row, then g columns per cell:
    // plain loops the compiler vectorises (a flag, unlike an unsigned 16-bit minimum, needs
    // nothing beyond SSE2). A pixel of 0 lies outside the frame and makes its cell invalid.
    const std::size_t columns = static_cast<std::size_t>(cells.width) * static_cast<std::size_t>(g);
    ColumnSums& sums = threadScratch<ColumnSums>();
    std::vector<std::uint32_t>& columnSum = sums.sum;
    std::vector<std::uint16_t>& columnZero = sums.zero;
    // The scratch buffers may still hold another frame's values and size; they are cleared again
    // for each row of cells.
    columnSum.resize(columns);
    columnZero.resize(columns);
    for (std::int32_t cy = 0; cy < cells.height; ++cy) {
        std::fill(columnSum.begin(), columnSum.end(), 0U);
        std::fill(columnZero.begin(), columnZero.end(), std::uint16_t{0});
        for (std::int32_t r = 0; r < g; ++r) {
            const std::uint16_t* row = img.pixels[cy * g + r];
            for (std::size_t x = 0; x < columns; ++x) {
                columnSum[x] += row[x];
                // The flag is gathered with OR, so one zero pixel in any of the g rows marks the
                // column, and one marked column makes the cell invalid.
                columnZero[x] |= row[x] == 0 ? 1 : 0;
            }
        }
        for (std::int32_t cx = 0; cx < cells.width; ++cx) {
            const std::size_t first = static_cast<std::size_t>(cx) * static_cast<std::size_t>(g);
            std::uint32_t sum = 0;
            std::uint16_t zero = 0;
            for (std::size_t c = first; c < first + static_cast<std::size_t>(g); ++c) {
                sum += columnSum[c];
                zero |= columnZero[c];
            }
            double v = sum * scale;
            if (rescale.on) v = (v - rescale.darkness) * rescale.factor;
            const std::size_t i = static_cast<std::size_t>(cy) * cells.width + cx;
            cells.value[i] = static_cast<float>(v);
            // An invalid cell still gets a value, a mean pulled down by its zero pixels, so the
            // flag has to be checked where that matters.
            cells.valid[i] = zero == 0 ? 1 : 0;
        }
    }
}

// Returns the contrast image of a frame and lengthens the list when the frame lies past its end.
// The size is tested again after `growEssentialItems`, as its growth may not reach this frame.
image::TContrastImg& contrastOf(session::TProcessingSession& session, std::int32_t frameNr) {
    auto& essential = session.frames.essentialItems;
    if (static_cast<std::size_t>(frameNr) >= essential.size()) {
        std::lock_guard guard(programLock());
        session.growEssentialItems();
        if (static_cast<std::size_t>(frameNr) >= essential.size()) {
            essential.resize(static_cast<std::size_t>(frameNr) + 1);
        }
    }
    return essential[static_cast<std::size_t>(frameNr)].contrastImg;
}

// Response of the edge filter at position i of a profile: a smoothed step, B(i) - A(i);
// nothing when a position it reads was touched by a pixel outside the frame.
bool edgeResponse(const std::vector<std::int16_t>& p, std::int32_t i, std::int32_t& response) {
    if (i - 3 < 0 || i + 2 >= static_cast<std::int32_t>(p.size())) return false;
    for (std::int32_t k = i - 3; k <= i + 2; ++k) {
        if (p[static_cast<std::size_t>(k)] == -1) return false;
    }
    const auto at = [&p](std::int32_t k) {
        return static_cast<std::int32_t>(p[static_cast<std::size_t>(k)]);
    };
    // Both sums use the weights 1, 4, 7, 4, 1, one position apart, so a flat profile gives 0. For
    // a step from 0 to 100 between i - 1 and i, a is 500 and b is 1200, a response of 700.
    const std::int32_t a = at(i - 3) + 4 * at(i - 2) + 7 * at(i - 1) + 4 * at(i) + at(i + 1);
    const std::int32_t b = at(i - 2) + 4 * at(i - 1) + 7 * at(i) + 4 * at(i + 1) + at(i + 2);
    response = b - a;
    return true;
}

// The rising edge (largest response in the first half) and the falling edge (smallest in
// the second half) of a profile of half-length m; 0 where no response is larger or smaller.
struct Edges {
    std::int32_t rising = 0;
    std::int32_t falling = 0;
};

// Nine positions on either side of the centre are skipped, and four at the start, so that centre
// detail does not pass for an edge. For m below 14 neither loop runs and both edges are 0.
Edges profileEdges(const std::vector<std::int16_t>& p, std::int32_t m) {
    Edges e;
    std::int32_t response = 0;
    for (std::int32_t i = 4; i <= m - 10; ++i) {
        if (edgeResponse(p, i, response) && response > e.rising) e.rising = response;
    }
    // Falling edges give negative responses, so the strongest is the smallest; `falling` is 0 or
    // below and callers negate it.
    for (std::int32_t i = 2 * m - 4; i >= m + 10; --i) {
        if (edgeResponse(p, i, response) && response < e.falling) e.falling = response;
    }
    return e;
}

// The count is the same for every frame of a run; jobs set it under the lock.
void setQualityCount(session::TFrames& frames, std::int32_t count) {
    std::lock_guard guard(programLock());
    if (frames.qualityCount != count) frames.qualityCount = count;
}

float sumCells(const float* row, std::int32_t count, const image::VectorKernels* kernels) {
    // The kernel takes the number of whole groups of four and the remainder: 10 cells are passed
    // as 2 and 2. Shorter rows, or no kernels, use the plain loop.
    if (kernels != nullptr && count >= 4) return kernels->sumSingles(row, count / 4, count % 4);
    float sum = 0.0f;
    for (std::int32_t i = 0; i < count; ++i) sum += row[i];
    return sum;
}

}  // namespace

// The setting is held to 2 to 8. A Bayer mosaic repeats every two pixels, so an even cell size
// gives each cell the same mix of colours: settings up to 4 use 4 and higher ones 6.
std::int32_t gradientBin(std::int32_t gradientScale, std::int32_t colorType) {
    const std::int32_t scale = std::clamp(gradientScale, 2, 8);
    if (image::isBayer(colorType)) return scale > 4 ? 6 : 4;
    return scale;
}

// How many cells along each side form one square of the contrast grid. The square stays near 8
// pixels for small cells: 2 * 4, 3 * 3 and 4 * 2; larger cells are still paired, so g = 8 gives 16
// pixels.
std::int32_t groupingFactor(std::int32_t g) {
    if (g == 2) return 4;
    if (g == 3) return 3;
    return 2;
}

// The description follows the setting, while the added note shows the cell size really used:
// setting 5 on Bayer data gives "Normal range" and a note with 6.
std::string gradientScaleText(std::int32_t gradientScale, std::int32_t g) {
    std::string text;
    switch (gradientScale) {
        case 2:
            text = "Focus on very small\r\n(high SNR data)!";
            break;
        case 3:
        case 4:
        case 5:
            text = "Normal range";
            break;
        case 6:
            text = "Focus on big features\r\n(oversampled data)";
            break;
        case 7:
            text = "Focus on huge features\r\n(resized data)";
            break;
        case 8:
            text = "Focus on enormous features\r\n(resized data)";
            break;
        default:
            break;
    }
    if (g != gradientScale) text += "\r\n(bayer override -> " + std::to_string(g) + ")";
    return text;
}

// Bins the frame, then compares each usable cell with its left and upper neighbours. The squared
// differences go to three places: the contrast grid for `LocalQuality`, the column and row
// profiles for `MeasureProblemFrame`, and the central area's mean, which is returned. The frame's
// image must be in memory.
double GradientQuality(session::TProcessingSession& session, std::int32_t frameNr, std::int32_t g,
                       std::int32_t q, const session::TSessionSettings& settings, bool processing) {
    session::TFrameInformation& frame = session.frames.items[static_cast<std::size_t>(frameNr)];
    Cells& cells = threadScratch<GradientCells>().cells;
    binCells(frame.img, g, rescaleOf(frame, settings), cells);
    const std::int32_t w = cells.width;
    const std::int32_t h = cells.height;
    const std::int32_t q1 = std::max(q, 1);
    // The extra square holds the cells left over when w is not a multiple of q1: 251 cells in
    // pairs reach group 125, which needs 126 squares.
    const std::int32_t cw = w / q1 + 1;
    const std::int32_t ch = h / q1 + 1;

    image::TContrastImg& contrast = contrastOf(session, frameNr);
    if (processing) {
        // Every frame of a run gets the same grid, so that the point stages can rely on it.
        // The test belongs under the lock too: another job may be sizing this very grid.
        std::lock_guard guard(programLock());
        // The first job to find a wrong size resizes the grids of all frames, and later jobs find
        // theirs fitting. Resizing only its own would leave frames with different grids.
        if (contrast.width != cw || contrast.height != ch) {
            for (session::TEssentialFrameInformation& e : session.frames.essentialItems) {
                image::setSizeContrastImg(e.contrastImg, cw, ch, w, h);
            }
        }
    } else {
        image::setSizeContrastImg(contrast, cw, ch, w, h);
    }
    // The error profiles belong to this measurement alone: a second analysis must not add
    // onto the first, and a grid of unchanged size may come from another output size.
    contrast.errorW.assign(static_cast<std::size_t>(w), 0.0f);
    contrast.errorH.assign(static_cast<std::size_t>(h), 0.0f);

    const bool horizontalOnly = settings.checkOnlyHorizontalQuality;
    // The returned quality covers the middle half in each direction: of 200 cells those from 50 to
    // 150. The grid and the profiles cover the whole frame.
    const std::int32_t centreX0 = w / 4;
    const std::int32_t centreX1 = w - w / 4;
    const std::int32_t centreY0 = h / 4;
    const std::int32_t centreY1 = h - h / 4;
    double S = 0.0;
    std::int64_t N = 0;
    const auto stride = static_cast<std::size_t>(w);
    for (std::int32_t y = 0; y < h; ++y) {
        float* contrastRow = contrast.pixels[y / q1];
        const bool centreRow = y >= centreY0 && y <= centreY1;
        const bool groupRow = y % q1 == 0;
        const std::size_t rowStart = static_cast<std::size_t>(y) * stride;
        const float* value = cells.value.data() + rowStart;
        const std::uint8_t* valid = cells.valid.data() + rowStart;
        // x / q1 and x % q1 counted along, not divided out per cell.
        std::int32_t group = 0;
        // `inGroup` is stepped before `group` in the loop header, and that order matters: with q1
        // = 3, x = 3 wraps `inGroup` to 0, which in turn moves `group` to 1.
        std::int32_t inGroup = 0;
        // The row's sum in a register: added in memory, every cell would wait for the last.
        float rowError = 0.0f;
        for (std::int32_t x = 0; x < w;
             ++x, inGroup = inGroup + 1 == q1 ? 0 : inGroup + 1, group += inGroup == 0 ? 1 : 0) {
            float& cell = contrastRow[group];
            // The first row and column have no neighbour to compare with, and a difference against
            // an invalid cell would measure the frame's border, not detail.
            const bool used = x > 0 && y > 0 && valid[x] != 0 && valid[x - 1] != 0 &&
                              valid[static_cast<std::ptrdiff_t>(x) - w] != 0;
            if (!used) {
                // The first cell of a group can be an unusable one, as at x = 0 or y = 0, and then
                // the reset further down is not reached. Without this line the grid would keep the
                // value of an earlier measurement.
                cell = 0.0f;
                continue;
            }
            // The groups gather over q1 rows, so the sum starts anew only at the first cell of the
            // group's first row.
            if (inGroup == 0 && groupRow) cell = 0.0f;
            const bool central = centreRow && x >= centreX0 && x <= centreX1;
            const float c = value[x];
            const float dx = c - value[x - 1];
            const float dx2 = dx * dx;
            cell += dx2;
            contrast.errorW[static_cast<std::size_t>(x)] += dx2;
            if (central) {
                // A cell counts once although it adds both its horizontal and its vertical
                // difference. With 100 in the cell, 103 to the left and 98 above, it adds 9 + 4 =
                // 13 to S and 1 to N.
                ++N;
                S += dx2;
            }
            // When only the horizontal quality is checked, `errorH` stays 0, and `jumpRatio` gives
            // 0 for such a profile.
            if (!horizontalOnly) {
                const float dy = c - value[static_cast<std::ptrdiff_t>(x) - w];
                const float dy2 = dy * dy;
                cell += dy2;
                rowError += dy2;
                if (central) S += dy2;
            }
        }
        contrast.errorH[static_cast<std::size_t>(y)] += rowError;
    }
    // With no usable cell in the central area this gives 0 instead of 0 / 0.
    return S / static_cast<double>(std::max<std::int64_t>(N, 1));
}

// Takes one rising and one falling edge from each of the four profiles, so eight sectors around
// the object, and sums those the settings switch on. The profiles must be filled; from empty ones
// all edges come out as 0.
EdgeQualityResult EdgeQuality(session::TFrameInformation& frame,
                              const session::TSessionSettings& settings) {
    const std::int32_t mH = frame.width / 2;
    const std::int32_t mV = frame.height / 2;
    const std::int32_t mD = std::min(frame.width, frame.height) / 2;
    const Edges horizontal = profileEdges(frame.horizontaal, mH);
    const Edges vertical = profileEdges(frame.verticaal, mV);
    const Edges fallingDiagonal = profileEdges(frame.lb_ro, mD);
    const Edges risingDiagonal = profileEdges(frame.lo_rb, mD);

    // Sectors that are switched off must read 0 and not an earlier run's value, as
    // `CombineEdgeSectors` averages all eight.
    frame.qLB = frame.qB = frame.qRB = frame.qL = frame.qR = frame.qLO = frame.qO = frame.qRO = 0;
    EdgeQualityResult result;
    std::int32_t count = 0;
    std::int64_t sum = 0;
    const auto set = [&](bool on, std::int32_t& sector, std::int32_t value) {
        if (!on) return;
        sector = value;
        sum += value;
        ++count;
    };
    set(settings.topleft, frame.qLB, fallingDiagonal.rising);
    set(settings.bottomright, frame.qRO, -fallingDiagonal.falling);
    set(settings.bottomleft, frame.qLO, risingDiagonal.rising);
    set(settings.topright, frame.qRB, -risingDiagonal.falling);
    set(settings.left, frame.qL, horizontal.rising);
    set(settings.right, frame.qR, -horizontal.falling);
    set(settings.top, frame.qB, vertical.rising);
    set(settings.bottom, frame.qO, -vertical.falling);
    // At least 1, since callers divide by it even when no sector is switched on.
    result.qualityCount = std::max(count, 1);
    // This is still the sum over the sectors; `MeasureFrameQuality` divides it by the count and
    // the brightness.
    result.quality = 40.0 * static_cast<double>(sum);
    return result;
}

// Gives a frame graded by its edges the profiles that `MeasureProblemFrame` needs, by adding up
// squared steps between neighbouring cells. The contrast grid's own pixels are left alone, so this
// is no basis for `LocalQuality`.
void EdgeContrastProfiles(session::TProcessingSession& session, std::int32_t frameNr,
                          std::int32_t g, const session::TSessionSettings& settings) {
    session::TFrameInformation& frame = session.frames.items[static_cast<std::size_t>(frameNr)];
    Cells& cells = threadScratch<EdgeCells>().cells;
    binCells(frame.img, g, rescaleOf(frame, settings), cells);
    image::TContrastImg& contrast = contrastOf(session, frameNr);
    contrast.errorW.assign(static_cast<std::size_t>(cells.width), 0.0f);
    contrast.errorH.assign(static_cast<std::size_t>(cells.height), 0.0f);
    for (std::int32_t y = 1; y < cells.height; ++y) {
        for (std::int32_t x = 1; x < cells.width; ++x) {
            const float c = cells.at(x, y);
            // Column 1 stays 0 in `errorW`, as its step would involve the outermost column; rows
            // are counted from 1 on.
            if (x >= 2) {
                const float dx = c - cells.at(x - 1, y);
                contrast.errorW[static_cast<std::size_t>(x)] += dx * dx;
            }
            const float dy = c - cells.at(x, y - 1);
            contrast.errorH[static_cast<std::size_t>(y)] += dy * dy;
        }
    }
}

// The five absolute differences share one tolerance of 0.001 in total, so a difference of 0.002 in
// a single figure already makes two frames distinct. Repeated pictures give the same figures
// without a comparison of pixels.
bool IsDuplicateFrame(const session::TFrameInformation& a, const session::TFrameInformation& b) {
    const double difference = std::abs(a.quality - b.quality) + std::abs(a.mean - b.mean) +
                              std::abs(a.brightness - b.brightness) + std::abs(a.cogX - b.cogX) +
                              std::abs(a.cogY - b.cogY);
    return difference <= 0.001;
}

namespace {

// A frame duplicates a neighbour that was analysed with it; frames left out of the
// analysis have no figures to compare.
bool duplicatesNeighbour(const session::TFrames& frames, std::int32_t i) {
    const auto selected = [&frames](std::int32_t k) {
        return k >= 0 && k < frames.count &&
               static_cast<std::size_t>(k) < frames.selectedFrames.size() &&
               frames.selectedFrames[static_cast<std::size_t>(k)] != 0;
    };
    const auto& items = frames.items;
    const auto& frame = items[static_cast<std::size_t>(i)];
    return (i > 0 && selected(i - 1) &&
            IsDuplicateFrame(frame, items[static_cast<std::size_t>(i - 1)])) ||
           (i + 1 < frames.count && selected(i + 1) &&
            IsDuplicateFrame(frame, items[static_cast<std::size_t>(i + 1)]));
}

}  // namespace

// Run this while `quality` still holds the measured figures: `MarkMisformedFrames` overwrites some
// of them, and it reads the flags set here.
void MarkDuplicateFrames(session::TFrames& frames) {
    const std::int32_t n =
        std::min<std::int32_t>(frames.count, static_cast<std::int32_t>(frames.items.size()));
    std::vector<std::uint8_t> duplicate(static_cast<std::size_t>(std::max(n, 0)), 0);
    for (std::int32_t i = 0; i < n; ++i) {
        const bool selected = static_cast<std::size_t>(i) < frames.selectedFrames.size() &&
                              frames.selectedFrames[static_cast<std::size_t>(i)] != 0;
        // A deselected frame is never flagged, so a flag left from an earlier selection is removed
        // below.
        duplicate[static_cast<std::size_t>(i)] = selected && duplicatesNeighbour(frames, i);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        frames.items[static_cast<std::size_t>(i)].SameQualityFrame =
            duplicate[static_cast<std::size_t>(i)] != 0;
    }
}

// Grades one frame and may run in several jobs at once, each with a frame of its own. `processing`
// marks such a run: the grids are then sized for all frames together, and the duplicate test is
// left to `MarkDuplicateFrames`.
void MeasureFrameQuality(session::TProcessingSession& session,
                         const session::TSessionSettings& settings, std::int32_t frameNr,
                         std::int32_t g, std::int32_t q, bool processing) {
    session::TFrames& frames = session.frames;
    session::TFrameInformation& frame = frames.items[static_cast<std::size_t>(frameNr)];
    if (settings.edge) {
        const EdgeQualityResult edge = EdgeQuality(frame, settings);
        setQualityCount(frames, edge.qualityCount);
        // With transparency recovery the edges are divided by the frame's own brightness above its
        // background, so that a dimmed frame keeps its grade. Less than 1 level is too little to
        // divide by and falls back to 255.
        double D = 255.0;
        if (settings.variableTransparencyRecovery && settings.Planet) {
            D = frame.mean - frame.darkness;
            if (D < 1.0) D = 255.0;
        }
        // Dividing by the number of sectors keeps grades comparable whatever number is switched
        // on. A sector sum of 510 over 2 sectors gives 40 * 510 / 2 / 255 = 40.
        frame.quality = edge.quality / edge.qualityCount / D;
        EdgeContrastProfiles(session, frameNr, g, settings);
        // The profiles are used up here: another `EdgeQuality` call on this frame would yield 0
        // until they are filled again.
        frame.horizontaal.clear();
        frame.verticaal.clear();
        frame.lb_ro.clear();
        frame.lo_rb.clear();
    } else {
        setQualityCount(frames, 1);
        frame.quality = GradientQuality(session, frameNr, g, q, settings, processing);
    }
    if (settings.TurnOffMisformedFrames) {
        // This must follow the branches above, as both of them write the error profiles it reads.
        MeasureProblemFrame(frame, contrastOf(session, frameNr));
    }
    // In a parallel run the neighbours may not be measured yet: the stage's caller marks
    // the duplicates once every frame is.
    if (!processing) frame.SameQualityFrame = duplicatesNeighbour(frames, frameNr);
}

// Regrades frames measured by their edges so that a sector with strong edges throughout the
// recording does not outweigh the others. It needs the sector values of all frames, so it runs
// after the measuring. It overwrites every quality, so marks such as the one for duplicates have
// to be set afterwards.
void CombineEdgeSectors(session::TProcessingSession& session,
                        const session::TSessionSettings& settings) {
    session::TFrames& frames = session.frames;
    const std::int32_t n =
        std::min<std::int32_t>(frames.count, static_cast<std::int32_t>(frames.items.size()));
    if (n <= 0) return;
    using Sector = std::int32_t session::TFrameInformation::*;
    // The order must match that of `on` below, since both are read with the same index.
    constexpr std::array<Sector, 8> sectors = {
        &session::TFrameInformation::qLB, &session::TFrameInformation::qB,
        &session::TFrameInformation::qRB, &session::TFrameInformation::qL,
        &session::TFrameInformation::qR,  &session::TFrameInformation::qLO,
        &session::TFrameInformation::qO,  &session::TFrameInformation::qRO};
    const std::array<bool, 8> on = {settings.topleft, settings.top,        settings.topright,
                                    settings.left,    settings.right,      settings.bottomleft,
                                    settings.bottom,  settings.bottomright};
    std::array<double, 8> m{};
    for (std::size_t s = 0; s < sectors.size(); ++s) {
        double sum = 0.0;
        for (std::int32_t i = 0; i < n; ++i)
            sum += frames.items[static_cast<std::size_t>(i)].*sectors[s];
        m[s] = sum / n;
    }
    double M = 0.0;
    for (double v : m) M += v;
    // The mean is over all eight sectors, with those switched off as 0. Two sectors with means of
    // 100 and 300 give M = 50, and a frame with exactly these values gets 50 from each.
    M /= static_cast<double>(m.size());
    for (std::int32_t i = 0; i < n; ++i) {
        session::TFrameInformation& frame = frames.items[static_cast<std::size_t>(i)];
        double T = 0.0;
        for (std::size_t s = 0; s < sectors.size(); ++s) {
            // A sector with a mean of 0 has nothing to balance and would cause a division by 0.
            if (on[s] && m[s] > 0.0) T += frame.*sectors[s] * M / m[s];
        }
        // A frame without brightness gets 0, which `LocalQualitySort` ranks behind the frames with
        // a positive value.
        frame.quality =
            frame.brightness > 0.0 ? T * 40.0 / frame.brightness / frames.qualityCount : 0.0;
    }
}

// Adds up the contrast grid in a window around the point: its rectangle, widened on each side by
// half its size and 4 pixels. The sum is not divided by the area, so it compares frames at one
// point, not points with each other. A duplicate gets -1, and a frame without a usable grid 0.
float LocalQuality(const session::TProcessingSession& session, const session::TAlignmentPoint& ap,
                   std::int32_t frame, bool sse2) {
    const session::TFrames& frames = session.frames;
    if (frames.items[static_cast<std::size_t>(frame)].SameQualityFrame) return -1.0f;
    if (static_cast<std::size_t>(frame) >= frames.essentialItems.size()) return 0.0f;
    const image::TContrastImg& contrast =
        frames.essentialItems[static_cast<std::size_t>(frame)].contrastImg;
    // These must be the g and q the grid was measured with, or the window falls on the wrong
    // squares.
    const std::int32_t g = std::max(session.gradientBin, 1);
    const std::int32_t q = std::max(session.groupingFactor, 1);
    const std::int32_t hx = (ap.rect.right - ap.rect.left + 1) / 2;  // ceil of half the width
    const std::int32_t hy = (ap.rect.bottom - ap.rect.top + 1) / 2;
    const auto ceilDiv = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(std::ceil(static_cast<double>(a) / b));
    };
    // Pixels become cells here and grid squares below. For a rectangle from 100 to 148 with g = 4
    // and q = 2, half the width is 24: the left side is 72 / 4 = 18, then 9; the right side is 176
    // / 4 = 44, then 22.
    std::int32_t x0 = std::max(ceilDiv(ap.rect.left - hx - 4, g), 0);
    std::int32_t x1 = std::min(ceilDiv(ap.rect.right + hx + 4, g), session.outputWidth / g - 1);
    std::int32_t y0 = std::max(ceilDiv(ap.rect.top - hy - 4, g), 0);
    std::int32_t y1 = std::min(ceilDiv(ap.rect.bottom + hy + 4, g), session.outputHeight / g - 1);
    // Square 0 is left out, as it contains the frame's first cells, which have no neighbour to be
    // compared with.
    x0 = std::max(x0 / q, 1);
    y0 = std::max(y0 / q, 1);
    x1 = std::min(x1 / q, contrast.width - 1);
    y1 = std::min(y1 / q, contrast.height - 1);
    // Without a grid, or when clipping leaves no square of the window, there is nothing to add up
    // and no row may be read.
    if (contrast.width <= 0 || contrast.height <= 0 || contrast.pixels.empty() || x1 < x0 ||
        y1 < y0) {
        return 0.0f;
    }
    const image::VectorKernels* kernels = sse2 ? &image::vectorKernels(true) : nullptr;
    float sum = 0.0f;
    for (std::int32_t y = y0; y <= y1; ++y)
        sum += sumCells(contrast.pixels[y] + x0, x1 - x0 + 1, kernels);
    return sum;
}

// Ranks all frames for each alignment point and stores the result in the point, where `FrameRank`
// looks it up. Global qualities and duplicate flags must be final before this runs. Jobs do not
// collide, as each writes only to the point it took.
bool LocalQualitySort(Pipeline& pipeline, std::int32_t jobs) {
    session::TProcessingSession& session = pipeline.session;
    session::TFrames& frames = session.frames;
    std::vector<session::TWorkAP> points;
    // Points are numbered from 1, and the number is used directly as the index into
    // `AlignmentPoints`, so entry 0 is not ranked.
    for (std::int32_t ap = 1; ap <= frames.numAlignmentPoints; ++ap) points.push_back({ap});
    session.apQueue.fill(std::move(points));
    // Each worker ranks the frames for every point it takes, in a scratch list of its own.
    const auto rank = [&pipeline, &frames, quality = std::vector<image::TIndexedSingle>()](
                          const session::TWorkAP& item) mutable {
        const std::int32_t n = frames.count;
        session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(item.AP)];
        ap.quality.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0f);
        quality.resize(static_cast<std::size_t>(std::max(n, 0)));
        // Star fields have no contrast images: each point takes the frames by the sharpness
        // of their stars.
        const bool byStars = session::starFieldMode(pipeline.settings);
        for (std::int32_t i = 0; i < n; ++i) {
            const double global = frames.items[static_cast<std::size_t>(i)].quality;
            // A frame that is discarded, deselected or a duplicate has a global quality of 0 or
            // less. It gets -1 at every point, behind any frame with a measured contrast, which is
            // a sum of squares and so not negative.
            const float v = global <= 0.0 ? -1.0f
                            : byStars     ? static_cast<float>(global)
                                          : LocalQuality(pipeline.session, ap, i, pipeline.sse2);
            ap.quality[static_cast<std::size_t>(i)] = v;
            quality[static_cast<std::size_t>(i)] = {i, v};
        }
        // Best first; equal values keep frame order, so that runs are repeatable.
        std::stable_sort(quality.begin(), quality.end(),
                         [](const image::TIndexedSingle& a, const image::TIndexedSingle& b) {
                             return a.value > b.value;
                         });
        // Copied, not moved, so that the worker keeps its list's storage for the next point. The
        // order holds all frames, including those at -1; `FrameRank` filters by selection and
        // rank.
        ap.order = quality;
        pipeline.session.progressCounter = item.AP;
    };
    // The factory hands out copies of `rank`, and each copy brings its own `quality` list; one
    // shared object would let workers overwrite each other's values.
    return runQueueStage(pipeline, jobs, frames.numAlignmentPoints, session.apQueue,
                         [&rank] { return rank; });
}

}  // namespace orvanta::analysis
