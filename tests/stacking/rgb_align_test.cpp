/*
 * Tests the alignment of a stack's red and blue planes onto its green one, from single spline
 * samples up to a picture file read and written on disk. Synthetic planes with known offsets go
 * through AlignRGBStack, and the measured offsets and the remaining difference from green are
 * compared with what was put in. The alignment borrows the session's frame records and alignment
 * points while it works, so RunFixture fills these with recognisable values and expectRestored
 * looks for them afterwards. Both ways of starting it are covered, as the writer's step and as a
 * button, since they choose the search block differently.
 */
#include "stacking/rgb_align.h"
#include "image/color_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_save.h"
#include "session/image_stack.h"
#include "support/pipeline_fixture.h"
#include "support/synthetic_texture.h"
#include "support/temp_dir.h"

namespace orvanta::stacking {
namespace {

using session::TAAPixelStack;
using session::TImageStack;
using session::TRect;

using PlaneValue = std::function<double(std::int32_t, std::int32_t)>;

// Each value is stored as the sum of two frames, so plain values come from I / c.
void fillPlane(TAAPixelStack& plane, std::int32_t width, std::int32_t height,
               const PlaneValue& value) {
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            plane[y][x] = {static_cast<float>(2.0 * value(x, y)), 2.0f};
        }
    }
}

TImageStack colourStack(std::int32_t width, std::int32_t height, const PlaneValue& red,
                        const PlaneValue& green, const PlaneValue& blue) {
    TImageStack stack;
    session::SetImageStackSize(stack, width, height, 0, 0, {.colorType = image::kColorRGB});
    fillPlane(stack.R, width, height, red);
    fillPlane(stack.G, width, height, green);
    fillPlane(stack.B, width, height, blue);
    // The luminance plane gets the green values. With equal ramps in all planes it also matches
    // the grey stack of the refusal test, so one comparison stack serves there.
    fillPlane(stack.pixels, width, height, green);
    return stack;
}

// A plane holding `value` with every weight 1, as the resampling reads it.
TAAPixelStack plainPlane(std::int32_t width, std::int32_t height, const PlaneValue& value) {
    TAAPixelStack plane;
    plane.allocate(height, width);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            plane[y][x] = {static_cast<float>(value(x, y)), 1.0f};
        }
    }
    return plane;
}

// What is left of a plane's difference from green once aligned, at most. The block search's
// sub-pixel fit is off by up to about 0.15 pixels on this texture, and the spline smooths its
// finest ripples a little.
constexpr double kAlignedShare = 0.25;

// The texture seen moved by (sx, sy): the pixel at (x + sx, y + sy) shows the texture at
// (x, y), which is how the block search reports an offset.
PlaneValue shiftedTexture(double sx, double sy, double gain) {
    // The captures are copies because the returned function outlives sx, sy and gain. Rounding
    // gives whole numbers, which lets green be compared for exact equality after the alignment.
    return [=](std::int32_t x, std::int32_t y) {
        return std::round(gain * testing::sinusoidTexture(x - sx, y - sy));
    };
}

double value(const TAAPixelStack& plane, std::int32_t x, std::int32_t y) {
    // An empty pixel reads as 0 instead of dividing by its zero weight.
    return plane[y][x].c > 0.0f ? plane[y][x].I / plane[y][x].c : 0.0;
}

// Mean |a - gain × b| over the pixels at least `margin` away from the edge.
double meanDifference(const TAAPixelStack& a, const TAAPixelStack& b, std::int32_t width,
                      std::int32_t height, std::int32_t margin, double gain = 1.0) {
    double sum = 0.0;
    std::int32_t n = 0;
    for (std::int32_t y = margin; y < height - margin; ++y) {
        for (std::int32_t x = margin; x < width - margin; ++x) {
            sum += std::fabs(value(a, x, y) - gain * value(b, x, y));
            ++n;
        }
    }
    // The margin must leave at least one pixel, or n stays 0 and the result is not a number, which
    // fails any comparison made with it.
    return sum / n;
}

void expectSamePlane(const TAAPixelStack& a, const TAAPixelStack& b, std::int32_t width,
                     std::int32_t height) {
    // Sums and weights are compared separately and exactly: a plane rescaled from (2v, 2) to (v,
    // 1) has the same mean but still fails here.
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            ASSERT_EQ(a[y][x].I, b[y][x].I) << x << "," << y;
            ASSERT_EQ(a[y][x].c, b[y][x].c) << x << "," << y;
        }
    }
}

// A session as a finished run leaves it: `kFrames` frames, the full-resolution reference
// image in the record after them, and a table no longer than that.
struct RunFixture : testing::PipelineFixture {
    static constexpr std::int32_t kFrames = 5;

    RunFixture() {
        session.SetFrameCount(kFrames, true);
        // One record more than there are frames: index kFrames is the reference image's place.
        session.frames.items = std::vector<session::TFrameInformation>(kFrames + 1);
        image::TImgWord& reference = session.frames.items[kFrames].img;
        image::setSizeImgWord(reference, 16, 8, true);
        // A single marked pixel shows that the image itself came back, not just one of the same
        // size. The 16 × 8 size differs from the stacks used below, so a green plane left behind
        // would be noticed as well.
        reference.pixels[3][5] = 1234;
    }
    void addPoint(const TRect& rect) {
        session::TFrames& frames = session.frames;
        // Points are numbered from 1, so the count is raised before it serves as the index and
        // record 0 stays unused.
        ++frames.numAlignmentPoints;
        frames.AlignmentPoints[static_cast<std::size_t>(frames.numAlignmentPoints)].rect = rect;
    }
    // Everything the alignment borrows is as it was.
    void expectRestored(std::int32_t points) const {
        // The table length is checked along with the count, because scratch records left at the
        // end would not show in frames.count.
        const session::TFrames& frames = session.frames;
        EXPECT_EQ(frames.count, kFrames);
        EXPECT_EQ(frames.items.size(), static_cast<std::size_t>(kFrames) + 1);
        EXPECT_EQ(frames.numAlignmentPoints, points);
        const image::TImgWord& reference = frames.items[kFrames].img;
        EXPECT_EQ(reference.width, 16);
        EXPECT_EQ(reference.pixels[3][5], 1234);
    }
};

TEST(CatmullRomSample, IsExactOnRampsAndZeroNearTheEdge) {
    // Width and height differ, so swapped limits show up: x = 8.99 is valid here, while y = 8.0 is
    // already outside.
    constexpr std::int32_t w = 12;
    constexpr std::int32_t h = 10;
    // Even slopes keep every half-pixel value whole, so no rounding hides a fault; elsewhere
    // the two rounded passes may end one step from the ramp.
    const TAAPixelStack even =
        plainPlane(w, h, [](std::int32_t x, std::int32_t y) { return 1000.0 + 40 * x + 30 * y; });
    const TAAPixelStack odd =
        plainPlane(w, h, [](std::int32_t x, std::int32_t y) { return 500.0 + 37 * x + 11 * y; });
    struct Case {
        const char* name;
        const TAAPixelStack* plane;
        double x, y;
        double expected;
        double tolerance;
    };
    // Expected values are the ramp at the sampled position. At (7.25, 6.75) that is 1000 + 40 ×
    // 7.25 + 30 × 6.75 = 1492.5, which no whole result can equal, hence the tolerance of 1. The
    // zero cases mark the limits: 2.0 is the first valid coordinate, and width - 2 and height - 2
    // are the first beyond the valid range. A NaN makes both x < 2 and x >= width - 2 false, so a
    // check for being outside would let it through.
    const std::vector<Case> cases{
        {"whole pixel", &even, 4.0, 5.0, 1000 + 160 + 150, 0.0},
        {"half pixel right", &even, 4.5, 5.0, 1000 + 180 + 150, 0.0},
        {"half pixel both ways", &even, 2.5, 2.5, 1000 + 100 + 75, 0.0},
        {"quarter pixels", &even, 7.25, 6.75, 1000 + 290 + 202.5, 1.0},
        {"lowest inner pixel", &even, 2.0, 2.0, 1000 + 80 + 60, 0.0},
        {"highest inner position", &even, 8.99, 6.99, 1000 + 359.6 + 209.7, 1.0},
        {"odd slope, half pixel", &odd, 5.5, 4.5, 500 + 37 * 5.5 + 11 * 4.5, 1.0},
        {"column 1", &even, 1.9, 5.0, 0.0, 0.0},
        {"column width - 2", &even, 10.0, 5.0, 0.0, 0.0},
        {"row 1", &even, 5.0, 1.5, 0.0, 0.0},
        {"row height - 2", &even, 5.0, 8.0, 0.0, 0.0},
        {"left of the plane", &even, -0.5, 5.0, 0.0, 0.0},
        {"not a number", &even, std::nan(""), 5.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(CatmullRomSample(*c.plane, w, h, c.x, c.y), c.expected, c.tolerance);
    }

    // The spline overshoots a step; the result is clamped to the 16-bit range.
    const TAAPixelStack bright = plainPlane(
        w, h, [](std::int32_t x, std::int32_t) { return x == 5 || x == 6 ? 65535.0 : 0.0; });
    const TAAPixelStack dark = plainPlane(
        w, h, [](std::int32_t x, std::int32_t) { return x == 5 || x == 6 ? 0.0 : 65535.0; });
    // Half way between pixels the spline weights are -1/16, 9/16, 9/16 and -1/16. The bright
    // columns give 1.125 × 65535, about 73727, and the dark ones -0.125 × 65535, about -8192. Both
    // lie outside 16 bits and would wrap if they were stored without the clamp.
    EXPECT_EQ(CatmullRomSample(bright, w, h, 5.5, 4.0), 65535);
    EXPECT_EQ(CatmullRomSample(dark, w, h, 5.5, 4.0), 0);
}

TEST(RGBAlign, RefusalsSayWhyAndLeaveTheStackAsItWas) {
    struct Case {
        const char* name;
        bool colour;
        std::int32_t points;
        RGBAlignResult result;
        std::string status;
    };
    // Exactly kMaxAlignmentPoints is already too many: the writer's run borrows the record after
    // the last point for its temporary one. The button refuses at the same count.
    const std::vector<Case> cases{
        {"grey stack", false, 1, RGBAlignResult::notColour, "They are... among us."},
        {"no point", true, 0, RGBAlignResult::noPoint,
         "Don't be silly, I need an alignmentpoint please!"},
        {"20000 points", true, session::kMaxAlignmentPoints, RGBAlignResult::tooManyPoints,
         "I.. why do you try to use too many alignment points?"},
    };
    const PlaneValue ramp = [](std::int32_t x, std::int32_t y) { return 100.0 * x + y; };
    for (const Case& c : cases) {
        for (const bool fromWriter : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (fromWriter ? " from the writer" : " button"));
            RunFixture f;
            for (std::int32_t p = 0; p < c.points; ++p) f.addPoint({2, 2, 30, 30});
            TImageStack stack = colourStack(32, 32, ramp, ramp, ramp);
            if (!c.colour) {
                // Setting the size again with default options turns the colour stack into a grey
                // one, so the R comparison below is skipped for this case.
                session::SetImageStackSize(stack, 32, 32, 0, 0);
                fillPlane(stack.pixels, 32, 32, ramp);
            }
            const TImageStack before = colourStack(32, 32, ramp, ramp, ramp);
            const RGBAlignOutcome outcome = AlignRGBStack(f.pipeline, stack, {}, fromWriter);
            EXPECT_EQ(outcome.result, c.result);
            EXPECT_EQ(f.host.status[session::StatusPanel::message], c.status);
            // Only the button shows that it started.
            const std::string shown =
                "status " + std::to_string(static_cast<int>(session::StatusPanel::message)) +
                " Working...";
            // The status panel holds just the latest text, and the refusal has replaced
            // "Working..." by now, so the passing message is looked for in the log of calls.
            const bool working =
                std::find(f.host.calls.begin(), f.host.calls.end(), shown) != f.host.calls.end();
            EXPECT_EQ(working, !fromWriter);
            expectSamePlane(stack.pixels, before.pixels, 32, 32);
            if (c.colour) expectSamePlane(stack.R, before.R, 32, 32);
            // A refusal must leave the session alone too, including the number of points.
            f.expectRestored(c.points);
        }
    }
}

TEST(RGBAlign, ZeroOffsetsKeepThePlanesAndBlankTheBorder) {
    RunFixture f;
    // A point too small to search: the failed search leaves the offsets at (0, 0).
    f.addPoint({20, 20, 28, 28});
    constexpr std::int32_t w = 40;
    constexpr std::int32_t h = 30;
    const PlaneValue red = [](std::int32_t x, std::int32_t y) { return 1000.0 + 7 * x + 3 * y; };
    const PlaneValue green = [](std::int32_t x, std::int32_t y) { return 30000.0 - 5 * x * y; };
    // Neighbouring blue values jump about within 0 to 996, so even a slight resampling error would
    // change them. All three planes hold whole numbers that a float stores exactly, which permits
    // the equality checks below.
    const PlaneValue blue = [](std::int32_t x, std::int32_t y) { return (x * 131 + y * 71) % 997; };
    TImageStack stack = colourStack(w, h, red, green, blue);
    stack.G[4][6] = {};  // an empty pixel becomes 0

    const RGBAlignOutcome outcome = AlignRGBStack(f.pipeline, stack, {}, false);
    ASSERT_EQ(outcome.result, RGBAlignResult::aligned);
    // Exact zeros are expected: a failed search must not leave a partial estimate behind, or the
    // planes would be resampled at a fraction.
    EXPECT_EQ(outcome.red.x, 0.0f);
    EXPECT_EQ(outcome.red.y, 0.0f);
    EXPECT_EQ(outcome.blue.x, 0.0f);
    EXPECT_EQ(outcome.blue.y, 0.0f);
    ASSERT_TRUE(stack.rgb);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // Red and blue go through the spline even at offset zero, and it gives 0 within two
            // pixels of the edge. Green is not resampled, so it keeps its border.
            const bool border = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
            ASSERT_EQ(stack.R[y][x].I, border ? 0.0f : static_cast<float>(red(x, y)));
            ASSERT_EQ(stack.B[y][x].I, border ? 0.0f : static_cast<float>(blue(x, y)));
            const float g = x == 6 && y == 4 ? 0.0f : static_cast<float>(green(x, y));
            ASSERT_EQ(stack.G[y][x].I, g);
            // Weights are 1 everywhere afterwards, also in the blank border and at the emptied
            // green pixel: those now count as black, not as missing data.
            ASSERT_EQ(stack.R[y][x].c, 1.0f);
            ASSERT_EQ(stack.G[y][x].c, 1.0f);
            ASSERT_EQ(stack.B[y][x].c, 1.0f);
        }
    }
    // Nothing follows the colon because an empty path was passed.
    EXPECT_EQ(f.host.status[session::StatusPanel::message], "Done, output written: ");
    f.expectRestored(1);
}

TEST(RGBAlign, WriterBlockIsTheScaledBoxAroundAllPoints) {
    RunFixture f;
    f.addPoint({10, 10, 82, 82});
    f.addPoint({100, 100, 172, 172});
    // The box spans 10 to 172 both ways, and its edges are multiplied by the scale: 3 × 10 = 30
    // and 3 × 172 = 516.
    const TRect drizzled = RGBAlignBlock(f.session.frames, 3);
    EXPECT_EQ(drizzled.left, 30);
    EXPECT_EQ(drizzled.top, 30);
    EXPECT_EQ(drizzled.right, 516);
    EXPECT_EQ(drizzled.bottom, 516);
    // Now no single point supplies the whole box: left and bottom come from this one, top from the
    // first and right from the second.
    f.addPoint({5, 120, 40, 200});
    const TRect plain = RGBAlignBlock(f.session.frames, 1);
    EXPECT_EQ(plain.left, 5);
    EXPECT_EQ(plain.top, 10);
    EXPECT_EQ(plain.right, 172);
    EXPECT_EQ(plain.bottom, 200);
}

TEST(RGBAlign, RedAndBlueAreResampledOntoGreen) {
    constexpr std::int32_t w = 200;
    constexpr std::int32_t h = 168;
    struct Case {
        const char* name;
        bool fromWriter;
        std::int32_t scale;
    };
    // From the writer the block is the box around both points; from the button the last point.
    for (const Case& c : {Case{"writer", true, 1}, Case{"button", false, 1},
                          Case{"writer, stack at scale 2", true, 2}}) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        f.session.stackScale = c.scale;
        const std::int32_t s = c.scale;
        // Points are given in unscaled output pixels and the stack in scaled ones. Dividing by s
        // keeps the searched block at the same stack pixels in every case: 24 / 2 = 12, and 12 × 2
        // = 24 again. The coordinates must therefore be divisible by the scale.
        f.addPoint({24 / s, 24 / s, 88 / s, 88 / s});
        f.addPoint({104 / s, 80 / s, 176 / s, 144 / s});
        const TImageStack original =
            colourStack(w, h, shiftedTexture(0.5, 0.0, 0.9), shiftedTexture(0.0, 0.0, 1.0),
                        shiftedTexture(-1.25, 0.75, 0.6));
        // The gains of 0.9 and 0.6 make red and blue darker than green, so the search has to find
        // the offsets despite different brightness.
        TImageStack stack =
            colourStack(w, h, shiftedTexture(0.5, 0.0, 0.9), shiftedTexture(0.0, 0.0, 1.0),
                        shiftedTexture(-1.25, 0.75, 0.6));
        const RGBAlignOutcome outcome = AlignRGBStack(f.pipeline, stack, {}, c.fromWriter);
        ASSERT_EQ(outcome.result, RGBAlignResult::aligned);
        // The offset carries the sign of the plane's own displacement: red drawn 0.5 to the right
        // reports +0.5, and blue drawn 1.25 to the left reports -1.25.
        EXPECT_NEAR(outcome.red.x, 0.5, 0.15);
        EXPECT_NEAR(outcome.red.y, 0.0, 0.15);
        EXPECT_NEAR(outcome.blue.x, -1.25, 0.15);
        EXPECT_NEAR(outcome.blue.y, 0.75, 0.15);

        // Aligned, the planes differ from green by a fraction of what they did.
        const double redBefore = meanDifference(original.R, original.G, w, h, 4, 0.9);
        const double redAfter = meanDifference(stack.R, stack.G, w, h, 4, 0.9);
        const double blueBefore = meanDifference(original.B, original.G, w, h, 4, 0.6);
        // The margin of 4 leaves out the blanked pixels. Blue is read at x - 1.25, and positions
        // below 2 give 0, so column 3 (1.75) is blank and column 4 (2.75) is the first with data.
        // The gain is applied to green, so that brightness does not count as misalignment.
        const double blueAfter = meanDifference(stack.B, stack.G, w, h, 4, 0.6);
        EXPECT_LT(redAfter, kAlignedShare * redBefore) << redBefore << " -> " << redAfter;
        EXPECT_LT(blueAfter, kAlignedShare * blueBefore) << blueBefore << " -> " << blueAfter;
        // Green is only made plain.
        EXPECT_EQ(meanDifference(stack.G, original.G, w, h, 0), 0.0);
        f.expectRestored(2);
        // The binned reference keeps the green plane at the stack's size.
        EXPECT_EQ(f.session.frames.reference.width, w / 2 + 1);
        // 168 / 2 + 1 = 85; the fixture's own 8-row reference would give 5. This binned image is
        // not among the things put back.
        EXPECT_EQ(f.session.frames.reference.height, h / 2 + 1);
    }
}

// A host whose status panel fails once the work is done, while the alignment still holds
// what it borrowed.
class FailingHost : public testing::RecordingHost {
public:
    void setStatus(session::StatusPanel panel, std::string_view text) override {
        // Other messages pass through to the recorder, so the failure comes after the alignment's
        // work and not at "Working...".
        if (text.starts_with("Done")) throw std::runtime_error("host gone");
        RecordingHost::setStatus(panel, text);
    }
};

TEST(RGBAlign, GivesBackWhatItBorrowedAlsoWhenInterrupted) {
    RunFixture f;
    // A table already long enough keeps its length; its scratch records are emptied.
    f.session.frames.items.resize(RunFixture::kFrames + 12);
    f.addPoint({24, 24, 88, 88});
    f.addPoint({104, 80, 176, 144});
    // The record the writer's temporary point borrows.
    session::TAlignmentPoint& beyond = f.session.frames.AlignmentPoints[3];
    // With two points in use, record 3 is the first free one. Its contents are recognisable, so
    // they show whether the borrowed record is put back or merely cleared.
    beyond.rect = {1, 2, 3, 4};
    beyond.quality = {0.5f};
    // The same conditions apply after a normal return and after an exception, so both runs share
    // this check.
    const auto expectGivenBack = [&f, &beyond] {
        const session::TFrames& frames = f.session.frames;
        EXPECT_EQ(frames.count, RunFixture::kFrames);
        EXPECT_EQ(frames.items.size(), static_cast<std::size_t>(RunFixture::kFrames) + 12);
        // The loop starts after index kFrames, whose image is the reference and has to survive.
        for (std::size_t i = RunFixture::kFrames + 1; i < frames.items.size(); ++i) {
            EXPECT_EQ(frames.items[i].img.width, 0) << i;
            EXPECT_EQ(frames.items[i].squared.width, 0) << i;
        }
        EXPECT_EQ(frames.items[RunFixture::kFrames].img.pixels[3][5], 1234);
        EXPECT_EQ(frames.numAlignmentPoints, 2);
        EXPECT_EQ(beyond.rect.right, 3);
        EXPECT_EQ(beyond.quality.size(), 1u);
    };
    TImageStack stack = colourStack(200, 168, shiftedTexture(0.5, 0.0, 1.0),
                                    shiftedTexture(0.0, 0.0, 1.0), shiftedTexture(0.0, 0.0, 1.0));
    ASSERT_EQ(AlignRGBStack(f.pipeline, stack, {}, true).result, RGBAlignResult::aligned);
    expectGivenBack();

    testing::TempDir dir;
    FailingHost host;
    // This pipeline shares the fixture's session and settings and replaces just the host, so the
    // interrupted run borrows from the same records.
    analysis::Pipeline pipeline{f.session, f.settings, f.source, f.deadPixels, host, true};
    // The exception has to reach the caller: giving things back must happen while it unwinds,
    // without swallowing it. The stack is the one aligned above, which does not matter because the
    // failure does not depend on its offsets.
    EXPECT_THROW((void)AlignRGBStack(pipeline, stack, dir.path() / "x.png", false),
                 std::runtime_error);
    expectGivenBack();
}

TEST(RGBAlign, ImageButtonWritesTheAlignedPictureBesideTheFile) {
    testing::TempDir dir;
    RunFixture f;
    f.addPoint({104, 80, 176, 144});
    const TImageStack picture =
        colourStack(200, 168, shiftedTexture(0.5, 0.0, 1.0), shiftedTexture(0.0, 0.0, 1.0),
                    shiftedTexture(0.0, -0.5, 1.0));
    // The input is a file in the active folder, not a stack held by the session, so the picture is
    // saved first and then registered by name.
    ASSERT_TRUE(session::SaveImageStackRGB(picture, dir.path() / "moon.png"));
    f.source.prepareSingleImageFolder(dir.path());
    f.source.addSingleImageToActiveFolder("moon.png");

    ASSERT_TRUE(RGBAlignImage(f.pipeline));
    const std::filesystem::path written = dir.path() / "moon_RGBaligned.png";
    EXPECT_EQ(f.host.status[session::StatusPanel::message],
              "Done, output written: " + written.string());
    TImageStack aligned;
    // The result is read back from disk, so this covers the written pixels and not just the planes
    // in memory.
    ASSERT_TRUE(session::LoadImageStackRGB(written, aligned));
    ASSERT_EQ(aligned.width, 200);
    // Red was moved along x and blue along y, so between them the two comparisons cover both axes.
    EXPECT_LT(meanDifference(aligned.R, aligned.G, 200, 168, 4),
              kAlignedShare * meanDifference(picture.R, picture.G, 200, 168, 4));
    EXPECT_LT(meanDifference(aligned.B, aligned.G, 200, 168, 4),
              kAlignedShare * meanDifference(picture.B, picture.G, 200, 168, 4));
    f.expectRestored(1);

    // A grey picture is refused silently, and so is a file that has gone.
    std::filesystem::remove(written);
    image::TImgWord grey;
    image::setSizeImgWord(grey, 40, 40, true);
    // The grey picture replaces the colour one under the same name, so the folder's entry still
    // leads to it.
    ASSERT_TRUE(image::saveImgWord(grey, dir.path() / "moon.png", false).ok);
    // The successful run left its "Done" text here. Without clearing it, the final check could not
    // tell silence from an old message.
    f.host.status.clear();
    EXPECT_FALSE(RGBAlignImage(f.pipeline));
    std::filesystem::remove(dir.path() / "moon.png");
    EXPECT_FALSE(RGBAlignImage(f.pipeline));
    // The earlier output was deleted before the refusals, so a file here could only come from one
    // of them.
    EXPECT_FALSE(std::filesystem::exists(written));
    EXPECT_TRUE(f.host.status.empty());
}

}  // namespace
}  // namespace orvanta::stacking
