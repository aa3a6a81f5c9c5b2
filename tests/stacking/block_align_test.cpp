#include "stacking/block_align.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "image/image_types.h"
#include "session/processing_session.h"

namespace orvanta::stacking {
namespace {

using image::TImgWord;
using image::TSquareFrame;
using session::TAlignInfo;
using session::TRect;

// A smooth random surface: Gaussian blobs of several sizes on a constant level, defined
// everywhere, so a shifted view is exact at any sub-pixel offset.
class Texture {
public:
    struct Blob {
        double x;
        double y;
        double inverseTwoSigmaSquared;
        double amplitude;
    };
    explicit Texture(std::vector<Blob> blobs) : blobs_(std::move(blobs)) {}
    Texture(unsigned seed, double width, double height) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> cx(-20.0, width + 20.0);
        std::uniform_real_distribution<double> cy(-20.0, height + 20.0);
        std::uniform_real_distribution<double> sigma(3.0, 6.0);
        std::uniform_real_distribution<double> amplitude(500.0, 1500.0);
        const int count = static_cast<int>((width + 40.0) * (height + 40.0) / 200.0);
        for (int i = 0; i < count; ++i) {
            const double s = sigma(gen);
            blobs_.push_back({cx(gen), cy(gen), 1.0 / (2.0 * s * s), amplitude(gen)});
        }
    }
    [[nodiscard]] double operator()(double x, double y) const {
        double v = 3000.0;
        for (const Blob& b : blobs_) {
            const double dx = x - b.x;
            const double dy = y - b.y;
            const double e = (dx * dx + dy * dy) * b.inverseTwoSigmaSquared;
            if (e < 30.0) v += b.amplitude * std::exp(-e);
        }
        return v;
    }

private:
    std::vector<Blob> blobs_;
};

// The texture seen shifted by (sx, sy): pixel (x + sx, y + sy) shows the texture at (x, y).
TImgWord render(const Texture& t, int width, int height, double sx, double sy, double gain) {
    TImgWord img;
    image::setSizeImgWord(img, width, height, true);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double v = std::round(gain * t(x - sx, y - sy));
            img.pixels[y][x] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
        }
    }
    return img;
}

TImgWord constantImage(int width, int height, std::uint16_t value) {
    TImgWord img;
    image::setSizeImgWord(img, width, height, true);
    for (int y = 0; y < height; ++y) std::fill_n(img.pixels[y], width, value);
    return img;
}

// A reference and a frame with their binned forms, as a search sees them.
struct Pair {
    int W = 0;
    int H = 0;
    TImgWord reference;
    TImgWord frame;
    TSquareFrame squaredReference;
    TSquareFrame squared;

    Pair(TImgWord referenceImage, TImgWord frameImage)
        : W(referenceImage.width),
          H(referenceImage.height),
          reference(std::move(referenceImage)),
          frame(std::move(frameImage)) {
        rebin();
    }
    void rebin() {
        BuildSquaredFrame(reference, W, H, squaredReference, H, W);
        BuildSquaredFrame(frame, W, H, squared, H, W);
    }
    [[nodiscard]] TAlignInfo align(TRect block, bool refine, bool sse2,
                                   std::int32_t searchArea = 2) const {
        BlockSearch search;
        search.block = block;
        search.squared = &squared;
        search.squaredReference = &squaredReference;
        search.frame = &frame;
        search.reference = &reference;
        search.W = W;
        search.H = H;
        search.refine = refine;
        search.searchArea = searchArea;
        search.sse2 = sse2;
        return BlockAlign(search);
    }
};

constexpr int kSide = 128;
constexpr TRect kCentreBlock{28, 28, 100, 100};  // 72 × 72

const Texture& texture() {
    static const Texture t(7, 192, 192);
    return t;
}

Pair shiftedPair(double sx, double sy, double gain = 1.0, int side = kSide) {
    return Pair(render(texture(), side, side, 0.0, 0.0, 1.0),
                render(texture(), side, side, sx, sy, gain));
}

std::string describe(const TAlignInfo& a) {
    return "code " + std::to_string(a.success_code) + " at (" + std::to_string(a.x) + ", " +
           std::to_string(a.y) + ")";
}

struct Path {
    const char* name;
    bool sse2;
};
constexpr Path kPaths[] = {{"plain", false}, {"sse2", true}};

// ---- Finding shifts --------------------------------------------------------------------------

struct ShiftCase {
    double x;
    double y;
};

TEST(BlockAlign, RecoversSubPixelShiftsOfABrighterFrame) {
    // 7.3 px is 3.65 binned pixels: outside the ± 2 square, found by walking its border.
    const ShiftCase cases[] = {{0.0, 0.0},   {0.25, 0.0}, {0.0, -0.25}, {0.5, 0.5},
                               {-0.5, 0.25}, {1.5, 0.0},  {0.0, -1.5},  {3.0, -3.0},
                               {7.3, 0.0},   {0.0, -7.3}, {-7.3, 7.3},  {-3.0, 1.5}};
    for (const ShiftCase& c : cases) {
        const Pair pair = shiftedPair(c.x, c.y, 2.0);
        for (const Path& path : kPaths) {
            for (const bool refine : {false, true}) {
                const TAlignInfo a = pair.align(kCentreBlock, refine, path.sse2);
                SCOPED_TRACE(std::string(path.name) + (refine ? " refined" : " coarse") +
                             ", shift " + std::to_string(c.x) + ", " + std::to_string(c.y) + ": " +
                             describe(a));
                // The log-parabola through three differences of a noise-free image, whose
                // difference is V-shaped about the true offset, pulls toward whole steps of
                // the grid it fits on by up to 1/6 step: 1/6 px refined, 1/3 px binned.
                const double tolerance = refine ? 0.2 : 0.4;
                EXPECT_EQ(a.success_code, 0);
                EXPECT_NEAR(a.x, c.x, tolerance);
                EXPECT_NEAR(a.y, c.y, tolerance);
            }
        }
    }
}

// A frame as a camera delivers it: the rendered view plus Gaussian noise of `sigma` levels.
TImgWord withNoise(const TImgWord& in, double sigma, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    TImgWord out;
    image::setSizeImgWord(out, in.width, in.height, true);
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            out.pixels[y][x] = static_cast<std::uint16_t>(
                std::clamp(std::round(in.pixels[y][x] + noise(gen)), 1.0, 65535.0));
        }
    }
    return out;
}

TEST(BlockAlign, RefinedOffsetsOfNoisyFramesAreWithinATenthOfAPixel) {
    // Noise of about 3 % in the frame and a tenth of it in the reference (a stack) rounds
    // the bottom of the difference surface, as real frames do: the refined fit then lands
    // within 0.1 px.
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const Texture t(seed, 192, 192);
        for (const double shift : {0.0, 0.25, -0.25, 0.5, -0.5, 1.5, 3.0, 7.3}) {
            const Pair pair(
                withNoise(render(t, kSide, kSide, 0.0, 0.0, 1.0), 15.0, seed * 100),
                withNoise(render(t, kSide, kSide, shift, 0.0, 2.0), 300.0, seed * 7 + 1));
            const TAlignInfo a = pair.align(kCentreBlock, true, true);
            SCOPED_TRACE("texture " + std::to_string(seed) + ", shift " + std::to_string(shift) +
                         ": " + describe(a));
            EXPECT_NEAR(a.x, shift, 0.1);
            EXPECT_NEAR(a.y, 0.0, 0.1);
            // Without the fine stage the binned fit keeps its pull toward whole binned steps.
            const TAlignInfo coarse = pair.align(kCentreBlock, false, true);
            EXPECT_NEAR(coarse.x, shift, 0.35);
            EXPECT_NEAR(coarse.y, 0.0, 0.35);
        }
    }
}

TEST(BlockAlign, PlainAndVectorPathsFindTheSameOffsets) {
    for (const ShiftCase& c : {ShiftCase{0.25, -0.5}, ShiftCase{5.2, 1.1}}) {
        const Pair pair = shiftedPair(c.x, c.y, 2.0);
        for (const bool refine : {false, true}) {
            const TAlignInfo plain = pair.align(kCentreBlock, refine, false);
            const TAlignInfo sse2 = pair.align(kCentreBlock, refine, true);
            EXPECT_EQ(plain.success_code, sse2.success_code);
            EXPECT_NEAR(plain.x, sse2.x, 1e-3);
            EXPECT_NEAR(plain.y, sse2.y, 1e-3);
        }
    }
}

TEST(BlockAlign, ShiftOfTenBinnedPixelsOrMoreFails) {
    // 22 px = 11 binned pixels: the walk reaches the ± 10 limit and gives up, refine or not.
    // One broad hill, so that the way there leads steadily downhill.
    const Texture hill({{88.0, 88.0, 1.0 / (2.0 * 16.0 * 16.0), 20000.0}});
    const Pair pair(render(hill, 176, 176, 0.0, 0.0, 1.0), render(hill, 176, 176, -22.0, 0.0, 1.0));
    const TRect block{52, 52, 124, 124};
    // 8.25 binned pixels on the same hill are still found.
    const Pair near(render(hill, 176, 176, 0.0, 0.0, 1.0), render(hill, 176, 176, -16.5, 0.0, 1.0));
    for (const Path& path : kPaths) {
        const TAlignInfo found = near.align(block, true, path.sse2);
        EXPECT_EQ(found.success_code, 0) << describe(found);
        EXPECT_NEAR(found.x, -16.5, 0.2);

        for (const bool refine : {false, true}) {
            for (const std::int32_t searchArea : {2, 10}) {
                const TAlignInfo a = pair.align(block, refine, path.sse2, searchArea);
                SCOPED_TRACE(std::string(path.name) + ": " + describe(a));
                EXPECT_EQ(a.success_code, -1);
                EXPECT_EQ(a.x, 0.0f);
                EXPECT_EQ(a.y, 0.0f);
            }
        }
    }
}

TEST(BlockAlign, IdenticalFramesGiveZeroOffset) {
    const Pair pair = shiftedPair(0.0, 0.0);
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        // The exact match differs by 0, whose logarithm does not exist: the coarse fit
        // fails, and the offset stays the integer one.
        const TAlignInfo coarse = pair.align(kCentreBlock, false, path.sse2);
        EXPECT_EQ(coarse.success_code, -1);
        EXPECT_EQ(coarse.x, 0.0f);
        EXPECT_EQ(coarse.y, 0.0f);
        // The fine differences start at 1, so the fine fit works; the code stays the coarse one.
        const TAlignInfo refined = pair.align(kCentreBlock, true, path.sse2);
        EXPECT_EQ(refined.success_code, -1);
        EXPECT_NEAR(refined.x, 0.0, 0.1);
        EXPECT_NEAR(refined.y, 0.0, 0.1);
    }
}

// ---- Block sizes -----------------------------------------------------------------------------

TEST(BlockAlign, BlocksTooSmallWhenBinnedFail) {
    const Pair pair = shiftedPair(1.5, 1.0);
    struct Case {
        TRect block;
        bool searched;
    };
    const Case cases[] = {
        {{40, 40, 56, 64}, false},  // 16 × 24: binned 8 × 12 = 96
        {{40, 40, 60, 60}, false},  // 20 × 20 cut to 16 × 20: binned 80
        {{40, 40, 64, 60}, true},   // 24 × 20: binned 12 × 10 = 120
        {{40, 40, 40, 90}, false},  // no width
    };
    for (const Case& c : cases) {
        for (const Path& path : kPaths) {
            const TAlignInfo a = pair.align(c.block, true, path.sse2);
            SCOPED_TRACE(std::string(path.name) + ", block width " +
                         std::to_string(c.block.right - c.block.left) + ": " + describe(a));
            if (c.searched) {
                EXPECT_EQ(a.success_code, 0);
                EXPECT_NEAR(a.x, 1.5, 0.25);
                EXPECT_NEAR(a.y, 1.0, 0.25);
            } else {
                EXPECT_EQ(a.success_code, -1);
                EXPECT_EQ(a.x, 0.0f);
                EXPECT_EQ(a.y, 0.0f);
            }
        }
    }
}

TEST(BlockAlign, WidthIsCutToWholeStepsOfEight) {
    Pair pair = shiftedPair(1.5, 0.5);
    // Reference columns 52..57 turn to noise: a 30 wide block starting at 28 must not see it.
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> noise(0, 60000);
    for (int y = 0; y < pair.H; ++y) {
        for (int x = 52; x < 58; ++x)
            pair.reference.pixels[y][x] = static_cast<std::uint16_t>(noise(gen));
    }
    pair.rebin();
    for (const Path& path : kPaths) {
        for (const bool refine : {false, true}) {
            const TAlignInfo wide = pair.align({28, 30, 58, 90}, refine, path.sse2);
            const TAlignInfo cut = pair.align({28, 30, 52, 90}, refine, path.sse2);
            SCOPED_TRACE(std::string(path.name) + ": " + describe(wide) + " vs " + describe(cut));
            EXPECT_EQ(wide.success_code, cut.success_code);
            EXPECT_EQ(wide.x, cut.x);
            EXPECT_EQ(wide.y, cut.y);
        }
    }
}

// ---- Failures of the fine stage --------------------------------------------------------------

TEST(BlockAlign, FineCellOutsideTheFrameKeepsTheCoarseOffset) {
    const Pair pair = shiftedPair(0.5, -0.5, 2.0);
    const TRect blocks[] = {
        {0, 28, 72, 100},              // left edge
        {28, 0, 100, 72},              // top edge
        {kSide - 72, 28, kSide, 100},  // right edge
        {28, kSide - 72, 100, kSide},  // bottom edge
    };
    for (const TRect& block : blocks) {
        for (const Path& path : kPaths) {
            const TAlignInfo coarse = pair.align(block, false, path.sse2);
            const TAlignInfo refined = pair.align(block, true, path.sse2);
            SCOPED_TRACE(std::string(path.name) + " at " + std::to_string(block.left) + ", " +
                         std::to_string(block.top) + ": " + describe(coarse) + " then " +
                         describe(refined));
            ASSERT_EQ(coarse.success_code, 0);
            EXPECT_EQ(refined.success_code, -2);
            EXPECT_EQ(refined.x, coarse.x);
            EXPECT_EQ(refined.y, coarse.y);
        }
    }
}

TEST(BlockAlign, FailedCoarseAndFineStagesGiveMinusThree) {
    // A flat frame matches everywhere equally: no fit anywhere, and at the left edge the fine
    // stage leaves the frame.
    const Pair pair(constantImage(kSide, kSide, 5000), constantImage(kSide, kSide, 5000));
    for (const Path& path : kPaths) {
        const TAlignInfo a = pair.align({0, 28, 72, 100}, true, path.sse2);
        SCOPED_TRACE(std::string(path.name) + ": " + describe(a));
        EXPECT_EQ(a.success_code, -3);
    }
}

TEST(BlockAlign, AmongEqualDifferencesTheFirstInScanOrderWins) {
    // Every offset of a flat frame differs by 0: the first cell searched, (-s, -s), stays best,
    // and the walk along the border finds nothing strictly smaller.
    const Pair pair(constantImage(kSide, kSide, 5000), constantImage(kSide, kSide, 10000));
    for (const Path& path : kPaths) {
        for (const std::int32_t searchArea : {2, 3}) {
            const TAlignInfo a = pair.align(kCentreBlock, false, path.sse2, searchArea);
            SCOPED_TRACE(std::string(path.name) + ": " + describe(a));
            EXPECT_EQ(a.success_code, -1);
            EXPECT_EQ(a.x, -2.0f * static_cast<float>(searchArea));
            EXPECT_EQ(a.y, -2.0f * static_cast<float>(searchArea));
        }
    }
}

// ---- The pieces --------------------------------------------------------------------------------

TEST(SubPixelOffset, FitsOnlyAStrictExtremumOfPositiveValues) {
    struct Case {
        double a, b, c;
        bool ok;
        double offset;
    };
    const Case cases[] = {
        {4.0, 1.0, 4.0, true, 0.0},
        {8.0, 1.0, 2.0, true, 0.25},  // ln 8 = 3 ln 2: the vertex lies a quarter to the right
        {2.0, 1.0, 8.0, true, -0.25},
        {1.0, 4.0, 2.0, true, 1.0 / 6},  // a maximum fits too
        {2.0, 2.0, 3.0, false, 0.0},     // not strict
        {3.0, 2.0, 1.0, false, 0.0},     // monotonic
        {2.0, 0.0, 2.0, false, 0.0},     // a zero middle
        {0.0, 2.0, 1.0, false, 0.0},
        {1.0, 2.0, -1.0, false, 0.0},
        {-4.0, -1.0, -4.0, false, 0.0},
    };
    for (const Case& c : cases) {
        const SubPixel s = SubPixelOffset(c.a, c.b, c.c);
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b) + ", " + std::to_string(c.c));
        EXPECT_EQ(s.ok, c.ok);
        EXPECT_NEAR(s.offset, c.offset, 1e-12);
    }
}

TEST(BuildSquaredFrame, SumsPixelsDivSixtyFourIntoTwoByTwoCells) {
    // A 5 × 3 image in a 6 × 4 working frame: cells 4 × 3, the last column and row of
    // cells only partly covered.
    const std::uint16_t values[3][5] = {
        {63, 64, 127, 128, 65535},
        {640, 1, 6400, 0, 64 * 7 + 63},
        {64 * 100, 64 * 200, 64 * 300, 64 * 400, 64 * 500},
    };
    TImgWord img;
    image::setSizeImgWord(img, 5, 3, true);
    std::int64_t total = 0;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            img.pixels[y][x] = values[y][x];
            total += values[y][x] / 64;
        }
    }
    TSquareFrame squared;
    // The cells of a frame binned before into the same buffer must not survive.
    BuildSquaredFrame(constantImage(5, 3, 60000), 5, 3, squared, 4, 6);
    BuildSquaredFrame(img, 5, 3, squared, 4, 6);

    ASSERT_EQ(squared.width, 4);
    ASSERT_EQ(squared.height, 3);
    const std::int32_t expected[3][4] = {
        {0 + 1 + 10 + 0, 1 + 2 + 100 + 0, 1023 + 7, 0},
        {100 + 200, 300 + 400, 500, 0},
        {0, 0, 0, 0},
    };
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(squared.pixels[y][x], expected[y][x]) << "cell " << x << ", " << y;
        }
    }
    EXPECT_DOUBLE_EQ(squared.avg, static_cast<double>(total) / 15.0);
}

TEST(BlockDifference, VectorPathAgreesWithPlainOnWholeAndClippedBlocks) {
    const Pair pair = shiftedPair(1.3, -0.7, 1.7);
    const TSquareFrame& f = pair.squared;
    const TSquareFrame& r = pair.squaredReference;
    const TRect binned{14, 14, 50, 50};
    const double mean = [&] {
        double sum = 0;
        for (int y = binned.top; y < binned.bottom; ++y) {
            for (int x = binned.left; x < binned.right; ++x) sum += r.pixels[y][x];
        }
        return sum / (36.0 * 36.0);
    }();
    // Blocks reaching an edge are clipped to widths that are not whole vector steps.
    const TRect blocks[] = {binned, {0, 3, 36, 40}, {1, 0, 38, 29}, {30, 20, 64, 64}};
    for (const TRect& block : blocks) {
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                const double plain = BlockDifference(f, r, dx, dy, block, mean, false);
                const double sse2 = BlockDifference(f, r, dx, dy, block, mean, true);
                SCOPED_TRACE(std::to_string(block.left) + ", " + std::to_string(block.top) +
                             " moved " + std::to_string(dx) + ", " + std::to_string(dy));
                ASSERT_LT(plain, kNoDifference);
                // The plain path rounds the gain to 1/16384.
                EXPECT_NEAR(sse2, plain, 2e-3 * plain);
            }
        }
    }
    // 20 full pixels wide, so the fine vector loop ends in a tail as well.
    const TRect fullBlocks[] = {{28, 28, 100, 100}, {10, 50, 30, 70}};
    for (const TRect& block : fullBlocks) {
        const double area = static_cast<double>(block.right - block.left) *
                            static_cast<double>(block.bottom - block.top);
        double sum = 0;
        for (int y = block.top; y < block.bottom; ++y) {
            for (int x = block.left; x < block.right; ++x) sum += pair.reference.pixels[y][x];
        }
        const double fineMean = sum / (64.0 * area);
        for (int d = -2; d <= 2; ++d) {
            const double plain =
                BlockDifferenceFine(pair.frame, pair.reference, d, -d, block, fineMean, false);
            const double sse2 =
                BlockDifferenceFine(pair.frame, pair.reference, d, -d, block, fineMean, true);
            // ... and drops below 1/16384 of each term.
            EXPECT_NEAR(sse2, plain, 2e-3 * plain);
        }
    }
}

TEST(BlockDifference, UnmeasurableOverlapsAreNoDifference) {
    const Pair pair = shiftedPair(0.0, 0.0);
    const TSquareFrame& f = pair.squared;
    const TSquareFrame& r = pair.squaredReference;
    TSquareFrame dark;
    BuildSquaredFrame(constantImage(kSide, kSide, 63), kSide, kSide, dark, kSide, kSide);
    for (const Path& path : kPaths) {
        SCOPED_TRACE(path.name);
        // Moved 10 left, a block at column 0 keeps 10 columns: 10 × 5 = 50 cells are too few.
        EXPECT_EQ(BlockDifference(f, r, -10, 0, {0, 20, 20, 25}, 1000.0, path.sse2), kNoDifference);
        EXPECT_LT(BlockDifference(f, r, -9, 0, {0, 20, 20, 25}, 1000.0, path.sse2), kNoDifference);
        // Pixels below 64 bin to 0; a reference mean of 0 cannot be scaled to either.
        EXPECT_EQ(BlockDifference(dark, r, 0, 0, {10, 10, 30, 30}, 1000.0, path.sse2),
                  kNoDifference);
        EXPECT_EQ(BlockDifference(f, r, 0, 0, {10, 10, 30, 30}, 0.0, path.sse2), kNoDifference);
        // The fine stage needs more than 100 pixels.
        EXPECT_EQ(BlockDifferenceFine(pair.frame, pair.reference, 0, 0, {10, 10, 20, 20}, 50.0,
                                      path.sse2),
                  kNoDifference);
        EXPECT_EQ(BlockDifferenceFine(pair.frame, pair.reference, 0, 0, {10, 10, 20, 30}, 50.0,
                                      path.sse2) > 1.0,
                  true);
    }
}

// ---- The session ----------------------------------------------------------------------------

TEST(BlockAlignSession, UsesTheSessionsReferenceAndWorkingFrame) {
    session::TProcessingSession s;
    s.outputWidth = kSide;
    s.outputHeight = kSide;
    s.frames.count = 1;
    s.frames.items.resize(2);
    Pair pair = shiftedPair(2.5, -1.25, 1.5);
    for (int i = 0; i < 2; ++i) {
        auto& item = s.frames.items[static_cast<std::size_t>(i)];
        image::copyImgWord(i == 0 ? pair.frame : pair.reference, item.img);
        item.width = kSide;
        item.height = kSide;
        BuildSquaredFrame(s, i);
    }
    s.frames.reference = std::move(s.frames.items[1].squared);
    s.frames.AlignmentPoints[1].rect = kCentreBlock;

    for (const Path& path : kPaths) {
        const TAlignInfo viaSession = BlockAlign(s, 1, 0, true, 2, path.sse2);
        const TAlignInfo direct = pair.align(kCentreBlock, true, path.sse2);
        EXPECT_EQ(viaSession.success_code, direct.success_code);
        EXPECT_EQ(viaSession.x, direct.x);
        EXPECT_EQ(viaSession.y, direct.y);
        EXPECT_NEAR(viaSession.x, 2.5, 0.1);
    }

    auto& item = s.frames.items[0];
    EXPECT_EQ(item.squared.width, kSide / 2 + 1);
    item.dog_squared.pixels.allocate(4, 4);
    FreeSquaredFrame(s, 0);
    EXPECT_EQ(item.squared.width, 0);
    EXPECT_EQ(item.squared.height, 0);
    EXPECT_EQ(item.squared.avg, image::kAverageUnset);
    EXPECT_TRUE(item.squared.pixels.empty());
    EXPECT_TRUE(item.dog_squared.pixels.empty());
    EXPECT_EQ(BlockAlign(s, 1, 0, false, 2, true).success_code, -1);
}

}  // namespace
}  // namespace orvanta::stacking
