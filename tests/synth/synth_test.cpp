/*
 * Checks that rendered scenes are repeatable, that their frames follow the motion, blur and noise
 * the scene reports, and that files written from them read back unchanged. Most tests set a few
 * SceneOptions, build a Scene with makeScene and compare renderFrame with truth, with effects not
 * under test set to zero so that a difference has one cause. Motion and sharpness are judged
 * against what the scene itself reports through shift, displacement and blurSigma. The file tests
 * work in a temporary directory, and the last one runs the built program through the shell and
 * looks at its exit status and output. The scenes are drawn from fixed seeds, so a failure repeats
 * on the next run.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "image/dib.h"
#include "image/image_types.h"
#include "sources/ser_header.h"
#include "sources/tiny_avi.h"
#include "support/image_compare.h"
#include "support/temp_dir.h"
#include "synth/random.h"
#include "synth/recording_writer.h"
#include "synth/scene.h"
#include "synth/surface.h"

namespace orvanta::synth {
namespace {

using testing::Plane;
using testing::registerToTruth;

// Copies one channel into the row-major plane of doubles that the registration helpers take: pixel
// (x, y) lands at y * width + x. The channel must exist in the frame; the default 0 is the one
// present in mono frames too.
Plane planeOf(const Frame& f, int channel = 0) {
    // The cast comes before the multiplication, so the product is formed in std::size_t rather
    // than int.
    Plane p{f.width, f.height, std::vector<double>(static_cast<std::size_t>(f.width) * f.height)};
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x)
            p.v[static_cast<std::size_t>(y) * f.width + x] = f.at(x, y, channel);
    }
    return p;
}

// A small scene, quick to render; the planet keeps the default share of the frame.
SceneOptions small(int frames = 4) {
    SceneOptions o;
    o.width = 160;
    o.height = 120;
    // Four frames make 0 to 3 the valid indices; a test below relies on index 4 being the first
    // one out of range.
    o.frameCount = frames;
    return o;
}

// Scenes a and b share their options, while c differs from them in the seed alone. Equality is
// tested on exact doubles, without a tolerance, so a change in the order or number of random draws
// between two runs would show.
TEST(Synth, TheSeedDecidesEverything) {
    for (const Subject subject : {Subject::planet, Subject::surface, Subject::stars}) {
        SCOPED_TRACE(subject == Subject::planet    ? "planet"
                     : subject == Subject::surface ? "surface"
                                                   : "stars");
        SceneOptions options = small();
        options.subject = subject;
        // The surface is tested with its default drift, so the equality below covers drifting
        // frames too; the planet and the stars stay at 0.
        options.drift = subject == Subject::surface ? kDefaultSurfaceDrift : 0.0;
        const Scene a = makeScene(options);
        const Scene b = makeScene(options);
        EXPECT_EQ(truth(a).v, truth(b).v);
        for (int i = 0; i < options.frameCount; ++i) {
            EXPECT_EQ(renderFrame(a, i).v, renderFrame(b, i).v) << "frame " << i;
            EXPECT_EQ(a.blurSigma(i), b.blurSigma(i));
            EXPECT_EQ(a.shift(i).x, b.shift(i).x);
        }
        // Two frames of one scene must differ, or the comparisons above would also pass for a
        // renderer that ignores the frame index.
        EXPECT_NE(renderFrame(a, 1).v, renderFrame(a, 2).v);

        SceneOptions other = options;
        other.seed = 2;
        const Scene c = makeScene(other);
        EXPECT_NE(truth(a).v, truth(c).v);
        EXPECT_NE(renderFrame(a, 1).v, renderFrame(c, 1).v);

        // Flattens the stars to x, y, flux triples so that whole lists compare as vectors: two
        // stars become six numbers, and a difference in count, order or value makes the lists
        // unequal.
        auto starList = [](const Scene& scene) {
            std::vector<double> list;
            for (const TruthStar& s : scene.stars()) list.insert(list.end(), {s.x, s.y, s.flux});
            return list;
        };
        EXPECT_EQ(starList(a), starList(b));
        // The list is empty exactly when the subject is not a star field. That is why the
        // comparison with the other seed is limited to stars: two empty lists would be equal and
        // fail it.
        EXPECT_EQ(starList(a).empty(), subject != Subject::stars);
        if (subject == Subject::stars) {
            EXPECT_NE(starList(a), starList(c));
        }
    }
}

// Checksums of planet recordings made before the surface subject and the drift existed:
// without drift, planets must render exactly as they always have, so that stored
// recordings and measurements stay reproducible.
TEST(Synth, PlanetsRenderAsTheyAlwaysHave) {
    // The cases are filled in by position, so the order of the fields must match the rows below.
    // The two sums are kept apart so that a failure tells whether the truth itself changed or just
    // the rendering of frames from it.
    struct Case {
        int width, height, frames, depth;
        Colour colour;
        double rotation;
        std::uint64_t seed;
        std::uint64_t framesSum, truthSum;
    };
    const Case cases[] = {
        {160, 120, 4, 8, Colour::mono, 0.0, 1, 0x3b48a2e1f853eb10ull, 0x12b293699c92bfa8ull},
        {120, 90, 3, 16, Colour::rgb, 3.0, 1, 0xbca97cd22f3d3dbdull, 0xb16217919fd30701ull},
        {100, 80, 3, 8, Colour::rggb, 0.0, 7, 0x291953df15cbbcf1ull, 0x921d2b9d5cb6af18ull}};
    // FNV-1a over bytes.
    auto add = [](std::uint64_t sum, const std::vector<std::uint8_t>& bytes) {
        // The product wraps modulo 2^64, which unsigned arithmetic defines, so the sum is the same
        // on every platform. Passing the previous result back in chains the frames: their order
        // counts, not just their content.
        for (const std::uint8_t b : bytes) sum = (sum ^ b) * 0x100000001B3ull;
        return sum;
    };
    // The FNV-1a starting value, which is also the sum of no bytes. Both the frame sum and the
    // truth sum start from it.
    constexpr std::uint64_t kEmpty = 0xCBF29CE484222325ull;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        SceneOptions options;
        options.width = c.width;
        options.height = c.height;
        options.frameCount = c.frames;
        options.bitDepth = c.depth;
        options.colour = c.colour;
        options.rotationDegrees = c.rotation;
        options.seed = c.seed;
        const Scene scene = makeScene(options);
        std::uint64_t framesSum = kEmpty;
        for (int i = 0; i < c.frames; ++i)
            framesSum = add(framesSum, frameBytes(renderFrame(scene, i), c.depth));
        // The truth in 1/256 steps, 4 bytes each, low byte first.
        std::vector<std::uint8_t> truthBytes;
        for (const double v : truth(scene).v) {
            // A level of 204 becomes 52224, or 0xCC00, and is stored as the bytes 00 CC 00 00.
            // Shifting the bytes out keeps the sum independent of the machine's byte order, and
            // rounding to 1/256 keeps tiny floating-point differences from changing it, unless a
            // value lies right at a rounding boundary.
            const long q = std::lround(v * 256.0);
            for (int k = 0; k < 4; ++k)
                truthBytes.push_back(static_cast<std::uint8_t>(q >> (8 * k)));
        }
        EXPECT_EQ(framesSum, c.framesSum);
        EXPECT_EQ(add(kEmpty, truthBytes), c.truthSum);
    }
}

// Uses 200 frames so that the random blur and shift come close to the ends of their ranges. The
// outer bounds, such as 0.6 and 2.5 for the blur, must hold for all the frames; the inner ones,
// 0.7 and 2.4, show that the draws really spread over the range.
TEST(Synth, TruthLevelsAndSeeingRanges) {
    SceneOptions options = small(200);
    const Scene scene = makeScene(options);
    const Frame t = truth(scene);
    const double brightest = *std::max_element(t.v.begin(), t.v.end());
    // A frame pixel averages four truth samples, so it may stay a little below the peak.
    EXPECT_LE(brightest, 0.8 * 255 + 1e-9);
    EXPECT_GT(brightest, 0.7 * 255);
    // The corner lies outside the planet, so it shows the bare sky level: 0.03 × 255 = 7.65.
    EXPECT_NEAR(t.at(0, 0), 0.03 * 255, 1e-4);
    // The starting values lie beyond the expected results on the far side, so the first frame
    // replaces them; left unreplaced, 10 and 0 would fail the checks below.
    double sharpest = 10.0, blurriest = 0.0, farthest = 0.0;
    for (int i = 0; i < scene.frameCount(); ++i) {
        sharpest = std::min(sharpest, scene.blurSigma(i));
        blurriest = std::max(blurriest, scene.blurSigma(i));
        farthest = std::max({farthest, std::abs(scene.shift(i).x), std::abs(scene.shift(i).y)});
    }
    EXPECT_GE(sharpest, 0.6);
    EXPECT_LT(sharpest, 0.7);
    EXPECT_LE(blurriest, 2.5);
    EXPECT_GT(blurriest, 2.4);
    EXPECT_GT(farthest, 3.0);
    EXPECT_LT(farthest, 15.0);

    options.width = 8;
    EXPECT_THROW((void)makeScene(options), std::invalid_argument);
    // Starts again from valid options, so that the bit depth is the sole reason for the next
    // exception and not the width of 8 set above.
    options = small();
    options.bitDepth = 10;
    EXPECT_THROW((void)makeScene(options), std::invalid_argument);
    EXPECT_THROW((void)renderFrame(makeScene(small()), 4), std::out_of_range);
}

// The surface fills the frame: no sky anywhere, and detail everywhere, on the smooth maria
// too, whatever the seed (seeds 2 and 3 show mostly mare).
TEST(Synth, SurfaceHasNoSkyAndDetailEverywhere) {
    for (const std::uint64_t seed : {1, 2, 3}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SceneOptions options = small(2);
        options.width = 320;
        options.height = 240;
        options.seed = seed;
        options.subject = Subject::surface;
        const Frame t = truth(makeScene(options));
        const auto [darkest, brightest] = std::minmax_element(t.v.begin(), t.v.end());
        // The bound of 38.25 is far above the planet's sky level of 7.65, so a single sky pixel in
        // the frame would fail the test.
        EXPECT_GT(*darkest, 0.15 * 255);
        EXPECT_LE(*brightest, 0.8 * 255 + 1e-9);
        EXPECT_GT(*brightest, 0.7 * 255);
        // Gradient rms in full scales, over the frame and its least textured 40 × 40 tile;
        // a planet's truth of this size has about 0.022 over the frame and 0 in the sky.
        auto gradientRms = [&t](int x0, int y0, int x1, int y1) {
            double sum = 0.0;
            int n = 0;
            // The central differences read a neighbour on both sides, so the range is cut to the
            // pixels that have them. The tile at x0 = 0 runs from 1 to 39, and one ending at the
            // right edge of the 320 pixel frame stops at 318.
            for (int y = std::max(y0, 1); y < std::min(y1, t.height - 1); ++y) {
                for (int x = std::max(x0, 1); x < std::min(x1, t.width - 1); ++x) {
                    sum += std::pow((t.at(x + 1, y) - t.at(x - 1, y)) / 2.0, 2) +
                           std::pow((t.at(x, y + 1) - t.at(x, y - 1)) / 2.0, 2);
                    ++n;
                }
            }
            return std::sqrt(sum / n) / 255.0;
        };
        EXPECT_GT(gradientRms(0, 0, t.width, t.height), 0.015);
        // No gradient can reach this start value: a central difference of levels 0 to 255 is at
        // most 127.5, half a full scale, in each direction, which makes about 0.71 for both
        // together.
        double flattest = 1.0;
        // The frame of 320 × 240 divides evenly into 8 × 6 tiles, so no narrow remainder tile with
        // few samples can decide the minimum.
        for (int y = 0; y < t.height; y += 40) {
            for (int x = 0; x < t.width; x += 40)
                flattest = std::min(flattest, gradientRms(x, y, x + 40, y + 40));
        }
        EXPECT_GT(flattest, 0.003);
    }
}

// The drift adds a straight line from (0, 0) to (drift, drift / 2) to the jitter's random
// walk, which stays as it was; the displacement includes it, and the truth ignores it.
TEST(Synth, DriftAddsAStraightLineToTheJitter) {
    for (const Subject subject : {Subject::planet, Subject::surface}) {
        SCOPED_TRACE(subject == Subject::planet ? "planet" : "surface");
        SceneOptions options = small(50);
        options.subject = subject;
        // Without distortion, and with the rotation left as it is, the displacement must equal the
        // frame's shift at whatever point is asked for, which the checks at (10, 20) depend on.
        options.distortion = 0.0;
        const Scene still = makeScene(options);
        options.drift = 30.0;
        const Scene drifting = makeScene(options);
        for (int i = 0; i < 50; ++i) {
            // Progress runs from 0 in the first frame to exactly 1 in frame 49, the last of 50.
            // Frame 7 is a seventh of the way and must have moved 30 / 7 ≈ 4.29 pixels in x and 15
            // / 7 ≈ 2.14 in y beyond the jitter.
            const double progress = i / 49.0;
            EXPECT_NEAR(drifting.shift(i).x - still.shift(i).x, 30.0 * progress, 1e-9);
            EXPECT_NEAR(drifting.shift(i).y - still.shift(i).y, 15.0 * progress, 1e-9);
            const Shift d = drifting.displacement(i, 10.0, 20.0);
            EXPECT_NEAR(d.x, drifting.shift(i).x, 1e-9);
            EXPECT_NEAR(d.y, drifting.shift(i).y, 1e-9);
        }
        // The jitter stays within options.jitter on each axis, so the first frame lies that close
        // to 0 and the last that close to the full drift of (30, 15).
        EXPECT_NEAR(drifting.shift(0).x, 0.0, options.jitter);
        EXPECT_NEAR(drifting.shift(49).x, 30.0, options.jitter);
        EXPECT_NEAR(drifting.shift(49).y, 15.0, options.jitter);
        const Frame a = truth(still);
        const Frame b = truth(drifting);
        double worst = 0.0;
        for (std::size_t k = 0; k < a.v.size(); ++k)
            worst = std::max(worst, std::abs(a.v[k] - b.v[k]));
        EXPECT_LE(worst, 1e-3);
    }
}

// The surface is one terrain, fixed to the frame's top left corner: a frame drifted by whole
// pixels, or also turned by 90°, shows the truth of a larger scene at whole pixels. So the
// truth reaches everywhere the frames look, and what lies at a place does not depend on
// how far the frames look.
TEST(Synth, SurfaceFramesLookAtOneTerrain) {
    // The two function pointers map a frame pixel to the pixel of the wide truth it must show.
    // They can be plain pointers because the lambdas that fill them capture nothing.
    struct Case {
        const char* name;
        double rotation;
        int (*wideX)(int x, int y);
        int (*wideY)(int x, int y);
    };
    // Drifted by (−40, −20) about the centre (79.5, 59.5): truth(c + R(p + (40, 20) − c)).
    const Case cases[] = {
        {"drift", 0.0, [](int x, int) { return x + 40; }, [](int, int y) { return y + 20; }},
        {"drift and rotation", 90.0, [](int, int y) { return 119 - y; },
         [](int x, int) { return x + 20; }}};
    // The wide scene must contain all mapped positions. With drift alone, x + 40 reaches 159 + 40
    // = 199, the last column of 200. With the turn by 90°, 119 − y stays within 0 to 119 and x +
    // 20 within 20 to 179.
    SceneOptions wideOptions = small(1);
    wideOptions.subject = Subject::surface;
    wideOptions.width = wideOptions.height = 200;
    const Frame wide = truth(makeScene(wideOptions));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneOptions options = small(2);
        options.subject = Subject::surface;
        // Jitter, distortion, blur and noise are all removed so that frame pixels fall on whole
        // truth pixels; a fraction of a pixel of motion would need interpolation and break the
        // comparison.
        options.jitter = options.distortion = 0.0;
        options.blurSigmaMin = options.blurSigmaMax = 0.0;
        options.noise = false;
        options.drift = -40.0;
        options.rotationDegrees = c.rotation;
        const Scene scene = makeScene(options);
        // Checked exactly and fatally, since the pixel maps above hold for this shift and no
        // other. Frame 1 is the last of two, so it has the full drift of −40 and half of it, −20,
        // in y.
        ASSERT_EQ(scene.shift(1).x, -40.0);
        ASSERT_EQ(scene.shift(1).y, -20.0);
        const Frame last = renderFrame(scene, 1);
        double worst = 0.0;
        for (int y = 0; y < last.height; ++y) {
            for (int x = 0; x < last.width; ++x)
                worst = std::max(worst,
                                 std::abs(last.at(x, y) - wide.at(c.wideX(x, y), c.wideY(x, y))));
        }
        EXPECT_LE(worst, 0.5 + 1e-3);  // the frame is rounded to whole levels
    }
}

// Any window onto the terrain shows the same ground where windows overlap, up to their
// edges: shading and the shadows cast from the left need no more than the window.
TEST(Synth, TheTerrainDoesNotDependOnTheWindow) {
    // The origin is given in frame pixels, the size in samples, two to a pixel. The inner window
    // therefore begins 200 samples across and 74 down in the large one. Both end at the same right
    // and bottom edges, as 200 + 320 = 520 and 74 + 240 = 314, so the large window adds ground to
    // the left and above, the left being the side the shadows come from.
    const SurfaceWindow large{-100, -37, 2 * 260, 2 * 157};
    const SurfaceWindow inner{0, 0, 2 * 160, 2 * 120};
    for (const int channels : {1, 3}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::vector<float> a = surfaceSamples(5, large, channels);
        const std::vector<float> b = surfaceSamples(5, inner, channels);
        ASSERT_EQ(b.size(), static_cast<std::size_t>(inner.width) * inner.height * channels);
        int mismatches = 0;
        for (int y = 0; y < inner.height; ++y) {
            for (int k = 0; k < inner.width * channels; ++k) {
                const std::size_t atInner =
                    static_cast<std::size_t>(y) * inner.width * channels + k;
                // Translates an inner sample to the same ground in the large window: inner row 0
                // is row 74 there, and its first value comes 200 × channels values into that row.
                // Since k counts values and not samples, the channels stay aligned.
                const std::size_t atLarge =
                    (static_cast<std::size_t>(y) + 74) * large.width * channels + 200 * channels +
                    k;
                mismatches += std::abs(a[atLarge] - b[atInner]) > 1e-6f;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// The noise generator is our own, so that recordings do not change with the standard
// library: its moments and tails, the rare path beyond 3.44 included.
TEST(Synth, NormalDrawsAreStandardNormal) {
    // The seed is fixed, so the same million values are drawn in each run and the limits below
    // cannot fail by chance from one run to the next.
    Random random(42);
    constexpr int kDraws = 1000000;
    double sum = 0.0, squares = 0.0;
    int beyond2 = 0, beyond3 = 0, beyond36 = 0;
    for (int i = 0; i < kDraws; ++i) {
        const double x = random.normal();
        sum += x;
        squares += x * x;
        beyond2 += std::abs(x) > 2.0;
        beyond3 += std::abs(x) > 3.0;
        beyond36 += std::abs(x) > 3.6;
    }
    EXPECT_NEAR(sum / kDraws, 0.0, 0.005);
    EXPECT_NEAR(squares / kDraws, 1.0, 0.005);
    // These are the two-sided tail probabilities of the standard normal distribution. For |x| > 2
    // the count's standard error is about 0.0002, so the tolerance of 0.001 is nearly five of
    // them. Beyond 3.6 about 318 draws are expected, and 218 to 418 are accepted.
    EXPECT_NEAR(beyond2 / double(kDraws), 0.0455, 0.001);
    EXPECT_NEAR(beyond3 / double(kDraws), 0.0027, 0.0003);
    EXPECT_NEAR(beyond36 / double(kDraws), 0.000318, 0.0001);
}

// Every variant written by the threaded writer reads back through the program's own
// reader exactly as rendered.
TEST(Synth, RecordingsReadBackAsRendered) {
    // The colour IDs and channel counts are written out rather than taken from the synth code, so
    // a change of its mapping would fail here instead of changing both sides together.
    struct Case {
        Colour colour;
        int depth;
        int colourId;
        int channels;
    };
    const Case cases[] = {{Colour::mono, 8, 0, 1},   {Colour::mono, 16, 0, 1},
                          {Colour::mono, 12, 0, 1},  {Colour::rgb, 8, 100, 3},
                          {Colour::rgb, 16, 100, 3}, {Colour::rggb, 8, 8, 1},
                          {Colour::rggb, 16, 8, 1}};
    const testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE("colour ID " + std::to_string(c.colourId) + ", " + std::to_string(c.depth) +
                     " bit");
        SceneOptions options = small(5);
        options.width = 70;
        options.height = 50;
        options.colour = c.colour;
        options.bitDepth = c.depth;
        const Scene scene = makeScene(options);
        const auto file = dir.path() / "synth.ser";
        int calls = 0;
        // The callback must see 1, 2, 3, 4, 5 in this order, even though the writer is threaded.
        // The count is checked once more afterwards, since a callback that was not called at all
        // would raise no failure of its own.
        ASSERT_TRUE(writeSer(file, scene, [&](int written, int total) {
            EXPECT_EQ(written, ++calls);
            EXPECT_EQ(total, 5);
            return true;
        }));
        EXPECT_EQ(calls, 5);

        const std::string content = testing::TempDir::read(file);
        // The header of 178 bytes is followed by the frames and nothing else: 178 + 17500 = 17678
        // bytes for 8 bit mono. A depth of 12 takes two bytes a sample like 16, giving 35178. The
        // check is fatal because the header is decoded from the first 178 bytes next.
        ASSERT_EQ(content.size(), 178u + 5u * 70 * 50 * c.channels * (c.depth > 8 ? 2 : 1));
        const auto header = sources::decodeSerHeader(std::span<const std::byte, 178>(
            reinterpret_cast<const std::byte*>(content.data()), 178));
        // The length is given because the comparison covers exactly the 14 characters of the
        // identifier and does not count on a terminating zero.
        EXPECT_EQ(std::string(header.FileID.data(), 14), "LUCAM-RECORDER");
        EXPECT_EQ(header.ColorID, c.colourId);
        EXPECT_EQ(header.LittleEndian, 0);
        EXPECT_EQ(header.ImageWidth, 70);
        EXPECT_EQ(header.ImageHeight, 50);
        EXPECT_EQ(header.PixelDepth, c.depth);
        EXPECT_EQ(header.FrameCount, 5);

        sources::TTinyAvi avi(true);
        avi.setSerMultiplier(1);
        ASSERT_TRUE(avi.Open(file, 0, 1000000));
        EXPECT_EQ(avi.numFrames(), 5);
        // Going from frame 0 straight to 3 also tests that the reader finds a frame by its index,
        // not just the one after the last read.
        for (int index : {0, 3}) {
            const Frame rendered = renderFrame(scene, index);
            // Pointers to one plane or three let a single comparison loop serve mono, raw and
            // colour recordings. Levels are compared exactly, so any scaling by the reader would
            // count as a mismatch.
            std::vector<image::TImgWord*> planes;
            image::TImgWord mono;
            image::TImgWordRGB rgb;
            if (c.channels == 1) {
                ASSERT_TRUE(avi.getFrame(index, mono, false));
                planes = {&mono};
            } else {
                ASSERT_TRUE(avi.getFrameRGB(index, rgb, false));
                planes = {&rgb.R, &rgb.G, &rgb.B};
            }
            int mismatches = 0;
            for (int ch = 0; ch < c.channels; ++ch) {
                for (int y = 0; y < 50; ++y) {
                    for (int x = 0; x < 70; ++x) {
                        mismatches += planes[static_cast<std::size_t>(ch)]->pixels[y][x] !=
                                      rendered.at(x, y, ch);
                    }
                }
            }
            EXPECT_EQ(mismatches, 0) << "frame " << index;
        }
    }
}

TEST(Synth, BayerFramesSampleTheColourRenderInRggbOrder) {
    SceneOptions options = small();
    // With noise, the raw and the colour frame could not be expected to agree pixel by pixel;
    // without it, a raw pixel must equal one channel of the colour frame exactly.
    options.noise = false;
    options.colour = Colour::rgb;
    const Frame colour = renderFrame(makeScene(options), 2);
    options.colour = Colour::rggb;
    const Frame raw = renderFrame(makeScene(options), 2);
    ASSERT_EQ(raw.channels, 1);
    int mismatches = 0;
    for (int y = 0; y < raw.height; ++y) {
        for (int x = 0; x < raw.width; ++x) {
            // Even column and even row is red, odd and odd is blue, and the two mixed cases are
            // green: (0, 0) gives 0, (1, 0) and (0, 1) give 1, and (1, 1) gives 2.
            const int ch = x % 2 == 0 && y % 2 == 0 ? 0 : x % 2 == 1 && y % 2 == 1 ? 2 : 1;
            mismatches += raw.at(x, y) != colour.at(x, y, ch);
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The planet is tinted, so the planes differ.
    const Frame t = truth(makeScene(options));
    // The centre of the frame lies on the planet. If red and blue were equal there, a swapped
    // colour order would pass the comparison above unnoticed. The truth keeps its three channels
    // even for a raw scene, so they can be compared here.
    const int x = t.width / 2;
    const int y = t.height / 2;
    EXPECT_GT(t.at(x, y, 0), 1.05 * t.at(x, y, 2));
}

TEST(Synth, TruthTifIsUprightAtSixteenBits) {
    const testing::TempDir dir;
    for (const Colour colour : {Colour::mono, Colour::rgb}) {
        SceneOptions options = small(1);
        options.colour = colour;
        const Scene scene = makeScene(options);
        const Frame t = truth(scene);
        const auto file = dir.path() / "truth.tif";
        ASSERT_TRUE(writeTruth(file, scene));
        image::silenceImageLibraries();
        FIBITMAP* dib = FreeImage_Load(FIF_TIFF, file.c_str(), 0);
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(FreeImage_GetImageType(dib), colour == Colour::mono ? FIT_UINT16 : FIT_RGB16);
        ASSERT_EQ(static_cast<int>(FreeImage_GetWidth(dib)), t.width);
        ASSERT_EQ(static_cast<int>(FreeImage_GetHeight(dib)), t.height);
        double worst = 0.0;
        for (int y = 0; y < t.height; ++y) {
            // FreeImage counts scan lines from the bottom of the image, so the top row of the
            // truth is line height − 1. An image written upside down would fail here.
            const BYTE* line = FreeImage_GetScanLine(dib, t.height - 1 - y);
            for (int x = 0; x < t.width; ++x) {
                for (int ch = 0; ch < t.channels; ++ch) {
                    const auto* words = reinterpret_cast<const WORD*>(line);
                    const double read = t.channels == 1 ? words[x] : words[3 * x + ch];
                    // A factor of 257 takes the 8 bit scale to the 16 bit one, as 255 × 257 =
                    // 65535. Being off by at most 0.5 means that the file holds the nearest whole
                    // value.
                    worst = std::max(worst, std::abs(read - t.at(x, y, ch) * 257.0));
                }
            }
        }
        FreeImage_Unload(dib);
        EXPECT_LE(worst, 0.5);
    }
}

// Without displacement and blur, a frame is the truth plus noise: its residual matches the
// noise model, and the mean of 64 frames has 1/64 of that.
TEST(Synth, AveragedFramesApproachTheTruthAtTheModelledNoise) {
    SceneOptions options = small(64);
    options.jitter = 0.0;
    options.distortion = 0.0;
    options.blurSigmaMin = options.blurSigmaMax = 0.0;
    const Scene scene = makeScene(options);
    const Frame t = truth(scene);
    const double peak = *std::max_element(t.v.begin(), t.v.end());
    const double perElectron = 255.0 / options.fullScaleElectrons;
    std::vector<std::size_t> disc;
    double modelVariance = 0.0;
    for (std::size_t i = 0; i < t.v.size(); ++i) {
        // Leaves out the dark sky and keeps the pixels on the disc, whose indices are then used
        // for all the averages below, so that the measured and the modelled variance cover the
        // same pixels.
        if (t.v[i] < 0.1 * peak) continue;
        disc.push_back(i);
        const double electrons = t.v[i] / perElectron;
        // The shot noise has a variance equal to the number of electrons, the read noise adds its
        // square, and the factor turns electrons² into levels². The 1/12 is the variance of
        // rounding to whole levels, which is already in levels² and so stays outside the factor.
        modelVariance +=
            perElectron * perElectron * (electrons + std::pow(options.readNoiseElectrons, 2)) +
            1.0 / 12.0;
    }
    modelVariance /= static_cast<double>(disc.size());

    std::vector<double> sum(t.v.size(), 0.0);
    double singleVariance = 0.0;
    for (int i = 0; i < options.frameCount; ++i) {
        const Frame f = renderFrame(scene, i);
        for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += f.v[k];
        if (i == 0) {
            for (std::size_t k : disc) singleVariance += std::pow(f.v[k] - t.v[k], 2);
            singleVariance /= static_cast<double>(disc.size());
        }
    }
    double meanVariance = 0.0;
    double bias = 0.0;
    for (std::size_t k : disc) {
        // What is left after averaging 64 frames is 1/64 of the noise variance plus the square of
        // any systematic error, which averaging does not reduce. Multiplied back by 64 below, an
        // offset of just 0.1 levels would add 0.64 to the variance.
        const double residual = sum[k] / options.frameCount - t.v[k];
        meanVariance += residual * residual;
        bias += residual;
    }
    meanVariance /= static_cast<double>(disc.size());
    bias /= static_cast<double>(disc.size());

    EXPECT_NEAR(singleVariance / modelVariance, 1.0, 0.1);
    EXPECT_NEAR(meanVariance * options.frameCount / modelVariance, 1.0, 0.2);
    EXPECT_LT(std::abs(bias), 0.1);
    // One frame is clearly noisy: below 30 dB over the disc.
    EXPECT_LT(10.0 * std::log10(peak * peak / singleVariance), 30.0);
}

// The reported shift is what registration measures on a frame. For the surface, the whole
// frame counts (no pixel of it is sky) and the drift takes the last frame far off.
TEST(Synth, FramesAreShiftedAsReported) {
    struct Case {
        const char* name;
        Subject subject;
        double drift;
        int maxShift;
        double maskFraction, tolerance, psnr;
    };
    // The last of the three surface frames is moved by the full 30 pixels plus jitter, so the
    // search range is widened to 42; with the planet's 16 the true shift would lie outside it.
    const Case cases[] = {{"planet", Subject::planet, 0.0, 16, 0.05, 0.05, 35.0},
                          {"surface", Subject::surface, 30.0, 42, 0.0, 0.1, 30.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneOptions options = small(3);
        options.width = 240;
        options.height = 200;
        options.subject = c.subject;
        options.drift = c.drift;
        options.noise = false;
        options.distortion = 0.0;
        options.blurSigmaMin = options.blurSigmaMax = 0.0;
        const Scene scene = makeScene(options);
        const Plane t = planeOf(truth(scene));
        for (int index = 0; index < 3; ++index) {
            testing::CompareOptions whole;
            whole.maxShift = c.maxShift;
            whole.maskFraction = c.maskFraction;
            const auto r = registerToTruth(planeOf(renderFrame(scene, index)), t, whole);
            EXPECT_NEAR(r.shiftX, scene.shift(index).x, c.tolerance) << "frame " << index;
            EXPECT_NEAR(r.shiftY, scene.shift(index).y, c.tolerance) << "frame " << index;
            // Sharp detail shifted by a fraction of a pixel is not quite the same image.
            EXPECT_GT(r.psnr, c.psnr) << "frame " << index;
        }
    }
}

// Every pixel of a frame is the truth at p − displacement(p): much closer than the truth
// at p or at p + displacement(p).
TEST(Synth, FramesAreDisplacedAsReported) {
    struct Case {
        const char* name;
        Subject subject;
        double jitter, distortion, rotation, drift;
    };
    const Case cases[] = {{"distortion", Subject::planet, 0.0, 1.0, 0.0, 0.0},
                          {"rotation", Subject::planet, 0.0, 0.0, 4.0, 0.0},
                          {"all of them", Subject::planet, 6.0, 1.0, -3.0, 0.0},
                          {"planet drifting", Subject::planet, 6.0, 1.0, 2.0, 16.0},
                          {"surface drifting", Subject::surface, 6.0, 1.0, 3.0, 16.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneOptions options = small(3);
        options.width = 240;
        options.height = 200;
        options.subject = c.subject;
        options.noise = false;
        options.blurSigmaMin = options.blurSigmaMax = 0.0;
        options.jitter = c.jitter;
        options.distortion = c.distortion;
        options.rotationDegrees = c.rotation;
        options.drift = c.drift;
        const Scene scene = makeScene(options);
        const Frame t = truth(scene);
        const Frame frame = renderFrame(scene, 2);
        // Interpolates the truth between the four pixels around a point. At (10.25, 20.5) the
        // weights are 0.375 and 0.125 in row 20 and the same in row 21. It reads x0 + 1 and y0 + 1
        // without a bounds check, so callers must keep a pixel of distance from the right and
        // bottom edges.
        auto truthAt = [&t](double x, double y) {
            const int x0 = static_cast<int>(std::floor(x));
            const int y0 = static_cast<int>(std::floor(y));
            const double ax = x - x0;
            const double ay = y - y0;
            return (1 - ay) * ((1 - ax) * t.at(x0, y0) + ax * t.at(x0 + 1, y0)) +
                   ay * ((1 - ax) * t.at(x0, y0 + 1) + ax * t.at(x0 + 1, y0 + 1));
        };
        const double peak = *std::max_element(t.v.begin(), t.v.end());
        double model = 0.0, still = 0.0, opposite = 0.0, largest = 0.0;
        for (int y = 20; y < t.height - 20; ++y) {
            for (int x = 20; x < t.width - 20; ++x) {
                if (t.at(x, y) < 0.1 * peak) continue;
                // The displacement is that of the frame position, not of the truth point shown
                // there. Its size is tested on both sides below because p − d and p + d are both
                // looked up, and the extra 1 covers the neighbour that truthAt reads: at x = 20, a
                // displacement of 22 gives 23 > 20 and the pixel is skipped.
                const Shift d = scene.displacement(2, x, y);
                // The frame-sized truth does not reach everywhere a drifting frame looks.
                if (std::abs(d.x) + 1.0 > x || x + std::abs(d.x) + 1.0 > t.width - 1 ||
                    std::abs(d.y) + 1.0 > y || y + std::abs(d.y) + 1.0 > t.height - 1)
                    continue;
                largest = std::max(largest, std::hypot(d.x, d.y));
                model += std::pow(frame.at(x, y) - truthAt(x - d.x, y - d.y), 2);
                still += std::pow(frame.at(x, y) - t.at(x, y), 2);
                opposite += std::pow(frame.at(x, y) - truthAt(x + d.x, y + d.y), 2);
            }
        }
        // Makes sure that something moved by more than a pixel; with hardly any displacement, the
        // three sums would say little about its sign or size.
        EXPECT_GT(largest, 1.0);
        EXPECT_LT(model, 0.2 * still);
        EXPECT_LT(model, 0.2 * opposite);
    }
    // Positive rotation turns the image counter-clockwise as displayed: right of the centre
    // moves up.
    SceneOptions options = small(2);
    options.jitter = options.distortion = 0.0;
    options.rotationDegrees = 4.0;
    const Scene scene = makeScene(options);
    // The frame position 40 pixels right of the centre shows the truth point at about (39.90,
    // 2.79) from it, which lies lower since y grows downwards. That point has thus moved up by
    // 2.79 pixels, hence the negative d.y, and right by about 0.10.
    const Shift d = scene.displacement(1, scene.planetCentreX() + 40.0, scene.planetCentreY());
    EXPECT_NEAR(d.y, -40.0 * std::sin(4.0 * std::numbers::pi / 180.0), 1e-9);
    EXPECT_NEAR(d.x, 40.0 * (1.0 - std::cos(4.0 * std::numbers::pi / 180.0)), 1e-9);
}

// Without noise, the ranking by blur sigma is the ranking by closeness to the truth.
TEST(Synth, TheSharpestFrameMatchesTheTruthBest) {
    SceneOptions options = small(12);
    options.width = 240;
    options.height = 200;
    options.noise = false;
    const Scene scene = makeScene(options);
    int sharpest = 0, blurriest = 0;
    // Frame 0 is the starting candidate for both, so the search begins at 1. The comparisons are
    // strict, so of equal sigmas the earliest frame is kept.
    for (int i = 1; i < scene.frameCount(); ++i) {
        if (scene.blurSigma(i) < scene.blurSigma(sharpest)) sharpest = i;
        if (scene.blurSigma(i) > scene.blurSigma(blurriest)) blurriest = i;
    }
    const Plane t = planeOf(truth(scene));
    // The frames are registered to the truth first, so their different shifts do not count and the
    // blur decides. The margin asked for below is 1 dB.
    const double best = testing::registeredPsnr(planeOf(renderFrame(scene, sharpest)), t, 16);
    const double worst = testing::registeredPsnr(planeOf(renderFrame(scene, blurriest)), t, 16);
    EXPECT_GT(best, worst + 1.0) << "sigma " << scene.blurSigma(sharpest) << " against "
                                 << scene.blurSigma(blurriest);
}

// The program: a recording and its truth on success; exit 1 and no file when the
// recording cannot be written, exit 2 on usage errors.
TEST(SynthProgram, WritesCompleteFilesOrNone) {
    const testing::TempDir dir;
    const std::string program = ORVANTA_SYNTH_PATH;
    auto run = [&](const std::string& arguments) {
        // The value from std::system is a wait status and has to be unpacked before it can be
        // compared with an exit code. A program ended by a signal gives −1, which matches none of
        // the expected 0, 1 and 2.
        const int status = std::system((program + " " + arguments + " 2>/dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto out = dir.path() / "out.ser";
    const auto tif = dir.path() / "truth.tif";
    ASSERT_EQ(run(out.string() + " --frames 3 --width 64 --height 48 --depth 16 --color rgb " +
                  "--truth " + tif.string() + " --quiet"),
              0);
    // 178 bytes of header and three frames of 64 × 48 pixels with three channels of two bytes: 178
    // + 55296 = 55474. The partial file must be gone too, since it is renamed to the final name
    // once complete.
    EXPECT_EQ(std::filesystem::file_size(out), 178u + 3u * 64 * 48 * 3 * 2);
    EXPECT_TRUE(std::filesystem::exists(tif));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.ser.partial"));

    const auto missing = dir.path() / "no such folder" / "x.ser";
    // The quotes keep the shell from splitting the path at its spaces. Without them the program
    // would get several arguments and this would be a usage error, exit 2, instead of a failure to
    // write.
    EXPECT_EQ(run("'" + missing.string() + "' --frames 2 --width 64 --height 48 -q"), 1);
    // A folder in the way: the frames are written, the final rename fails.
    std::filesystem::create_directory(dir.path() / "taken.ser");
    std::filesystem::create_directory(dir.path() / "taken.ser" / "inside");
    EXPECT_EQ(run((dir.path() / "taken.ser").string() + " --frames 2 --width 64 --height 48 -q"),
              1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "taken.ser.partial"));

    // The surface drifts by 30 pixels unless told otherwise.
    const auto surface = dir.path() / "surface.ser";
    const auto drift30 = dir.path() / "drift30.ser";
    const auto drift0 = dir.path() / "drift0.ser";
    const std::string common = " --subject surface --frames 3 --width 64 --height 48 -q";
    ASSERT_EQ(run(surface.string() + common), 0);
    ASSERT_EQ(run(drift30.string() + common + " --drift 30"), 0);
    ASSERT_EQ(run(drift0.string() + common + " --drift 0"), 0);
    EXPECT_EQ(std::filesystem::file_size(surface), 178u + 3u * 64 * 48);
    // Compares whole files byte by byte, which works because the seed is the same in all three
    // runs. The file with drift 0 has to differ, or the option could be ignored without notice.
    EXPECT_EQ(testing::TempDir::read(surface), testing::TempDir::read(drift30));
    EXPECT_NE(testing::TempDir::read(surface), testing::TempDir::read(drift0));

    const auto unused = dir.path() / "unused.ser";
    for (const char* bad : {"--depth 10", "--color cmyk", "--frames 0", "--width 4",
                            "--subject moon", "--drift x", ""}) {
        SCOPED_TRACE(bad);
        // The empty entry stands for a call without arguments, so not even the output path is
        // passed and its absence is the error under test. The other entries follow a valid path,
        // which leaves the bad option as the sole cause of exit 2.
        const std::string arguments = *bad ? unused.string() + " " + bad : std::string(bad);
        EXPECT_EQ(run(arguments), 2);
        EXPECT_FALSE(std::filesystem::exists(unused));
    }
}

}  // namespace
}  // namespace orvanta::synth
