/*
 * Checks how dark and flat masters are loaded, applied and dropped. Small builders make planes,
 * masters and picture files, which the tests hand to the load and Apply functions before comparing
 * pixels, often with SSE2 on and off. A dark turns a pixel into pixel - dark + mean, a flat into
 * pixel × gain, both clamped to 0..65535. The Apply functions work in place, so a successful call
 * uses up its input image. The last two tests go through frame preparation and the colour buffer,
 * where the session holds the masters and a loaded flag for each.
 */
#include "calibration/masters.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/frame_cache.h"
#include "analysis/grab.h"
#include "image/dib.h"
#include "sources/fits.h"
#include "support/pipeline_fixture.h"
#include "support/ser_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::calibration {
namespace {

using image::TImgSingle;
using image::TImgWord;
using image::TImgWordRGB;
using image::TImgWordRGBExtra;

// Row-major values of a width × height plane.
TImgWord plane(std::int32_t width, std::int32_t height, const std::vector<int>& values) {
    TImgWord img;
    image::setSizeImgWord(img, width, height, true);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // The list must hold at least width × height values: for width 3, pixel (2, 1) comes
            // from index 1 × 3 + 2 = 5. Values outside 0..65535 would wrap in the cast.
            img.pixels[y][x] = static_cast<std::uint16_t>(values[y * width + x]);
        }
    }
    return img;
}

// Flattens an image row by row into ints, the inverse of plane(), so that results compare directly
// with the literal lists in the tests.
std::vector<int> values(const TImgWord& img) {
    std::vector<int> out;
    for (std::int32_t y = 0; y < img.height; ++y) {
        for (const std::uint16_t v : image::row(img, y)) out.push_back(v);
    }
    return out;
}

// A dark with the same plane in R, G and B and the given channel means.
TImgWordRGBExtra darkOf(const TImgWord& dark, std::uint16_t avgR, std::uint16_t avgG,
                        std::uint16_t avgB) {
    TImgWordRGBExtra master;
    image::setSizeImgWordRGB(master.Img, dark.width, dark.height);
    image::copyImgWord(dark, master.Img.R);
    image::copyImgWord(dark, master.Img.G);
    image::copyImgWord(dark, master.Img.B);
    // The means are taken as given and not computed from the plane, so a test can pick a mean that
    // does not match the pixels. ImgS is left unsized, which means the result has no flat gains
    // until a test adds them.
    master.avgR = avgR;
    master.avgG = avgG;
    master.avgB = avgB;
    return master;
}

// The size comes from r alone, so the three planes have to be equally large.
TImgWordRGB rgbOf(const TImgWord& r, const TImgWord& g, const TImgWord& b) {
    TImgWordRGB img;
    image::setSizeImgWordRGB(img, r.width, r.height);
    image::copyImgWord(r, img.R);
    image::copyImgWord(g, img.G);
    image::copyImgWord(b, img.B);
    return img;
}

// Writes a picture of the image library's `type`; `set(scanLine, x, y)` fills pixel (x, y)
// of the top-down picture.
using PixelSetter = std::function<void(BYTE* line, int x, int y)>;
std::filesystem::path writePicture(const std::filesystem::path& file, FREE_IMAGE_FORMAT format,
                                   FREE_IMAGE_TYPE type, int bpp, int width, int height,
                                   const PixelSetter& set) {
    // The library uses bpp for FIT_BITMAP only; for the other types the depth follows from the
    // type.
    const image::Dib dib(FreeImage_AllocateT(type, width, height, bpp));
    for (int y = 0; y < height; ++y) {
        // The library stores scan lines from the bottom up, so row y of the top-down picture is
        // scan line height - 1 - y. Without the flip a multi-row picture would load upside down.
        BYTE* line = FreeImage_GetScanLine(dib.get(), height - 1 - y);
        for (int x = 0; x < width; ++x) set(line, x, y);
    }
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(FreeImage_Save(format, dib.get(), file.c_str(), 0)) << file;
    return file;
}

// A 16-bit grey TIF of row-major values.
std::filesystem::path writeGreyTif(const std::filesystem::path& file, int width, int height,
                                   const std::vector<int>& pixels) {
    // Capturing the list by reference is fine here, since the setter is only called before
    // writePicture returns.
    return writePicture(file, FIF_TIFF, FIT_UINT16, 16, width, height,
                        [&](BYTE* line, int x, int y) {
                            reinterpret_cast<std::uint16_t*>(line)[x] =
                                static_cast<std::uint16_t>(pixels[y * width + x]);
                        });
}

TEST(Masters, DarkSubtractionKeepsTheDarksMeanLevel) {
    struct Case {
        int pixel;
        int dark;
        int expected;
    };
    // Channel means 100; the last two clamp at the ends of the range.
    const std::array<Case, 4> cases{
        {{50, 120, 30}, {50, 10, 140}, {10, 200, 0}, {65500, 0, 65535}}};
    std::vector<int> frame;
    std::vector<int> dark;
    std::vector<int> expected;
    for (const Case& c : cases) {
        frame.push_back(c.pixel);
        dark.push_back(c.dark);
        expected.push_back(c.expected);
    }
    const TImgWordRGBExtra master = darkOf(plane(4, 1, dark), 100, 100, 100);
    for (const bool sse2 : {false, true}) {
        SCOPED_TRACE(sse2 ? "sse2" : "plain");
        TImgWord img = plane(4, 1, frame);
        // For a single plane the caller picks the dark's channel and passes the mean that belongs
        // to it.
        ASSERT_TRUE(ApplyDark(img, master, master.Img.G, master.avgG, sse2));
        EXPECT_EQ(values(img), expected);

        // Each colour plane keeps its own channel's mean.
        const TImgWordRGBExtra means = darkOf(plane(4, 1, dark), 100, 200, 0);
        TImgWordRGB rgb = rgbOf(plane(4, 1, frame), plane(4, 1, frame), plane(4, 1, frame));
        ASSERT_TRUE(ApplyDarkRGB(rgb, means, sse2));
        EXPECT_EQ(values(rgb.R), expected);
        // With mean 200 the four sums are 130, 240, 10 and 65700, the last of which clamps. With
        // mean 0, for B, they are -70, 40, -190 and 65500, so two clamp at 0.
        EXPECT_EQ(values(rgb.G), (std::vector<int>{130, 240, 10, 65535}));
        EXPECT_EQ(values(rgb.B), (std::vector<int>{0, 40, 0, 65500}));
    }
}

TEST(Masters, AFlatMultipliesByItsMeanOverItsPixel) {
    testing::TempDir dir;
    // Mean 1000: gains 1000 (pixel 0 counts as 1), 2, 2/3 and 0.5.
    const auto file = writeGreyTif(dir.path() / "flat.tif", 2, 2, {0, 500, 1500, 2000});
    TImgWordRGBExtra flat;
    // The last argument asks for the gains in ImgS, which ApplyFlat needs. The mean is (0 + 500 +
    // 1500 + 2000) / 4 = 1000.
    const MasterLoadResult loaded = LoadImageToImgWordRGBextra(file, flat, true);
    ASSERT_TRUE(loaded.ok) << loaded.message;
    EXPECT_EQ(flat.avgG, 1000);
    EXPECT_EQ(flat.maxG, 2000);
    EXPECT_FLOAT_EQ(flat.ImgS.G.pixels[0][0], 1000.0f);
    // A grey picture fills all three channels, so B has the same gains as G: 1000 / 500 = 2.
    EXPECT_FLOAT_EQ(flat.ImgS.B.pixels[0][1], 2.0f);

    // 3 × 1000; 40000 × 2 clamps; 300 × 2/3; 1001 × 0.5 = 500.5 goes to the even 500.
    const std::vector<int> frame{3, 40000, 300, 1001};
    const std::vector<int> expected{3000, 65535, 200, 500};
    for (const bool sse2 : {false, true}) {
        SCOPED_TRACE(sse2 ? "sse2" : "plain");
        TImgWord img = plane(2, 2, frame);
        ASSERT_TRUE(ApplyFlat(img, flat, flat.ImgS.G, sse2));
        EXPECT_EQ(values(img), expected);
        TImgWordRGB rgb = rgbOf(plane(2, 2, frame), plane(2, 2, frame), plane(2, 2, frame));
        ASSERT_TRUE(ApplyFlatRGB(rgb, flat, sse2));
        EXPECT_EQ(values(rgb.R), expected);
        EXPECT_EQ(values(rgb.B), expected);
    }
}

TEST(Masters, PicturesLoadAsThreePlanesWithMeansAndMaxima) {
    testing::TempDir dir;
    // A 16-bit RGB TIF, 3 × 2: R a ramp, G all 0, B one bright pixel.
    const std::array<std::array<int, 3>, 6> rgb{
        {{100, 0, 65535}, {200, 0, 1}, {301, 0, 2}, {400, 0, 3}, {500, 0, 4}, {600, 0, 5}}};
    // The three channels hold different data, so swapped channels or rows would show in the
    // comparisons below.
    const auto tif = writePicture(dir.path() / "rgb16.tif", FIF_TIFF, FIT_RGB16, 48, 3, 2,
                                  [&](BYTE* line, int x, int y) {
                                      FIRGB16& p = reinterpret_cast<FIRGB16*>(line)[x];
                                      const auto& v = rgb[static_cast<std::size_t>(y * 3 + x)];
                                      p.red = static_cast<WORD>(v[0]);
                                      p.green = static_cast<WORD>(v[1]);
                                      p.blue = static_cast<WORD>(v[2]);
                                  });
    TImgWordRGBExtra master;
    const MasterLoadResult loaded = LoadImageToImgWordRGBextra(tif, master, false);
    ASSERT_TRUE(loaded.ok) << loaded.message;
    ASSERT_EQ(master.Img.width, 3);
    ASSERT_EQ(master.Img.height, 2);
    EXPECT_EQ(values(master.Img.R), (std::vector<int>{100, 200, 301, 400, 500, 600}));
    EXPECT_EQ(values(master.Img.B), (std::vector<int>{65535, 1, 2, 3, 4, 5}));
    // 2101 / 6 = 350.17; an empty channel still has mean and maximum 1.
    EXPECT_EQ(master.avgR, 350);
    EXPECT_EQ(master.maxR, 600);
    EXPECT_EQ(master.avgG, 1);
    EXPECT_EQ(master.maxG, 1);
    EXPECT_EQ(master.avgB, 10925);  // 65550 / 6
    EXPECT_EQ(master.maxB, 65535);
    EXPECT_EQ(master.ImgS.R.width, 0);  // gains only for flats

    // Other sample types reach the 16-bit range too.
    struct Case {
        const char* name;
        FREE_IMAGE_FORMAT format;
        FREE_IMAGE_TYPE type;
        int bpp;
        PixelSetter set;
        std::array<int, 3> expected;
    };
    // Grey 16-bit samples pass unchanged into all channels. 8-bit samples are multiplied by 256,
    // so 255 becomes 65280 and not 65535. A float sample of 0.5 becomes 32768.
    const std::vector<Case> cases{
        {"grey16.png",
         FIF_PNG,
         FIT_UINT16,
         16,
         [](BYTE* line, int x, int) { reinterpret_cast<std::uint16_t*>(line)[x] = 4321; },
         {4321, 4321, 4321}},
        {"rgb8.bmp",
         FIF_BMP,
         FIT_BITMAP,
         24,
         [](BYTE* line, int x, int) {
             // The byte order within a pixel depends on the platform; the library's index
             // constants hide that.
             line[3 * x + FI_RGBA_RED] = 255;
             line[3 * x + FI_RGBA_GREEN] = 1;
             line[3 * x + FI_RGBA_BLUE] = 0;
         },
         {65280, 256, 0}},
        {"float.tif",
         FIF_TIFF,
         FIT_FLOAT,
         32,
         [](BYTE* line, int x, int) { reinterpret_cast<float*>(line)[x] = 0.5f; },
         {32768, 32768, 32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = writePicture(dir.path() / c.name, c.format, c.type, c.bpp, 2, 1, c.set);
        TImgWordRGBExtra m;
        const MasterLoadResult result = LoadImageToImgWordRGBextra(file, m, false);
        ASSERT_TRUE(result.ok) << result.message;
        // Reading the second pixel checks the step from pixel to pixel as well as the conversion
        // of the sample.
        EXPECT_EQ(
            (std::array<int, 3>{m.Img.R.pixels[0][1], m.Img.G.pixels[0][1], m.Img.B.pixels[0][1]}),
            c.expected);
    }
}

TEST(Masters, AFitsMasterIsGreyAndScaledLikeTheFrames) {
    testing::TempDir dir;
    TImgSingle data;
    image::setSizeImgSingle(data, 3, 2);
    const std::array<float, 6> samples{10, 20, 30, 41, 50, 60};
    for (int i = 0; i < 6; ++i) data.pixels[i / 3][i % 3] = samples[static_cast<std::size_t>(i)];
    // The upper-case suffix is deliberate input: the file must still load as FITS.
    const auto file = dir.path() / "dark.FITS";
    const image::TImgSingle* planes[] = {&data};
    ASSERT_TRUE(sources::saveFit(file, planes).ok);

    // The means: 211 / 6 = 35.17 and 844 / 6 = 140.67.
    for (const auto& [scale, mean] : {std::pair{1, 35}, std::pair{4, 141}}) {
        SCOPED_TRACE(scale);
        TImgWordRGBExtra master;
        const MasterLoadResult loaded =
            LoadImageToImgWordRGBextra(file, master, true, static_cast<float>(scale));
        ASSERT_TRUE(loaded.ok) << loaded.message;
        std::vector<int> expected;
        for (const float v : samples) expected.push_back(static_cast<int>(v) * scale);
        EXPECT_EQ(values(master.Img.R), expected);
        EXPECT_EQ(values(master.Img.G), expected);
        EXPECT_EQ(values(master.Img.B), expected);
        EXPECT_EQ((std::array<int, 3>{master.avgR, master.avgG, master.avgB}),
                  (std::array<int, 3>{mean, mean, mean}));
        EXPECT_EQ((std::array<int, 3>{master.maxR, master.maxG, master.maxB}),
                  (std::array<int, 3>{60 * scale, 60 * scale, 60 * scale}));
        // The gain uses the rounded mean over the scaled pixel: 35 / 10 = 3.5 at scale 1 and 141 /
        // 40 = 3.525 at scale 4.
        EXPECT_FLOAT_EQ(master.ImgS.R.pixels[0][0], static_cast<float>(mean) / (10 * scale));
    }
}

TEST(Masters, AnUnreadableFileIsNamedWithWhyAndLeavesTheMasterAsItWas) {
    testing::TempDir dir;
    const auto good = writeGreyTif(dir.path() / "good.tif", 2, 1, {7, 9});
    const auto fifo = dir.path() / "pipe.tif";
    // Opening a pipe for reading normally blocks until a writer appears. The loader therefore has
    // to look at the kind of file before opening it, or this test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(dir.path() / "folder.tif");
    struct Case {
        std::filesystem::path file;
        std::string why;
    };
    for (const Case& c : {
             Case{dir.path() / "missing.tif", "No such file or directory"},
             Case{dir.path() / "folder.tif", "is a folder"},
             Case{fifo, "is not a regular file"},
             Case{dir.write("text.tif", "not a picture"), "not a supported image"},
             Case{dir.write("broken.fits", "SIMPLE  = F"), ""},
             Case{dir.write("notes.txt", "hello"), "not a supported image"},
         }) {
        const auto& file = c.file;
        SCOPED_TRACE(file.string());
        TImgWordRGBExtra master;
        // Each case starts from a master loaded with gains, so the failed load has an image, means
        // and gains that it could damage.
        ASSERT_TRUE(LoadImageToImgWordRGBextra(good, master, true).ok);
        const MasterLoadResult result = LoadImageToImgWordRGBextra(file, master, false);
        EXPECT_FALSE(result.ok);
        // Searching backwards from position 0 can only match at the very start, so this tests a
        // prefix; further text may follow the reason.
        EXPECT_EQ(result.message.rfind("Cannot read " + file.string() + ": " + c.why, 0), 0u)
            << result.message;
        EXPECT_EQ(values(master.Img.G), (std::vector<int>{7, 9}));
        EXPECT_EQ(master.avgG, 8);
        EXPECT_EQ(master.ImgS.G.width, 2);
    }
}

TEST(Masters, AMasterOfAnotherSizeIsRefusedAndChangesNothing) {
    TImgWordRGBExtra master = darkOf(plane(3, 1, {5, 5, 5}), 5, 5, 5);
    // The gains get the master's own size, so the flat is refused for its size and not for missing
    // gains.
    image::setSizeImgSingleRGB(master.ImgS, 3, 1);
    const std::vector<int> frame{100, 200, 300, 400};
    for (const bool sse2 : {false, true}) {
        SCOPED_TRACE(sse2 ? "sse2" : "plain");
        // Both shapes have four pixels, so the same list fills them. 4 × 1 differs from the 3 × 1
        // master in width only, 2 × 2 in both dimensions.
        for (const auto& [w, h] : {std::pair{4, 1}, std::pair{2, 2}}) {
            TImgWord img = plane(w, h, frame);
            EXPECT_FALSE(ApplyDark(img, master, master.Img.G, master.avgG, sse2));
            EXPECT_FALSE(ApplyFlat(img, master, master.ImgS.G, sse2));
            EXPECT_EQ(values(img), frame);
            TImgWordRGB rgb = rgbOf(img, img, img);
            EXPECT_FALSE(ApplyDarkRGB(rgb, master, sse2));
            EXPECT_FALSE(ApplyFlatRGB(rgb, master, sse2));
            EXPECT_EQ(values(rgb.R), frame);
        }
    }
    // A master loaded as a dark has no gains: it cannot serve as a flat.
    TImgWordRGBExtra dark = darkOf(plane(4, 1, {1, 2, 3, 4}), 2, 2, 2);
    TImgWord img = plane(4, 1, frame);
    EXPECT_FALSE(ApplyFlat(img, dark, dark.ImgS.G, true));
    TImgWordRGB rgb = rgbOf(img, img, img);
    EXPECT_FALSE(ApplyFlatRGB(rgb, dark, true));
    EXPECT_EQ(values(rgb.G), frame);
}

TEST(Masters, VectorAndPlainPathsGiveTheSameResults) {
    // An odd width, so every row ends in a partial vector step.
    constexpr int kWidth = 37;
    constexpr int kHeight = 5;
    // The fixed seed repeats the same numbers on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> word(0, 65535);
    std::uniform_real_distribution<float> gain(0.0f, 3.0f);
    std::vector<int> frame(kWidth * kHeight);
    std::vector<int> dark(kWidth * kHeight);
    for (int& v : frame) v = word(random);
    for (int& v : dark) v = word(random);
    // With mean 20000 the sums range from 0 + 20000 - 65535 = -45535 to 65535 + 20000 - 0 = 85535,
    // which lies beyond both clamps.
    TImgWordRGBExtra master = darkOf(plane(kWidth, kHeight, dark), 20000, 20000, 20000);
    image::setSizeImgSingleRGB(master.ImgS, kWidth, kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        // Only G gets gains, as the flat calls below use no other channel. Gains up to 3 push many
        // products over 65535.
        for (std::int32_t x = 0; x < kWidth; ++x) master.ImgS.G.pixels[y][x] = gain(random);
    }

    TImgWord plainDark = plane(kWidth, kHeight, frame);
    TImgWord vectorDark = plane(kWidth, kHeight, frame);
    ASSERT_TRUE(ApplyDark(plainDark, master, master.Img.G, master.avgG, false));
    ASSERT_TRUE(ApplyDark(vectorDark, master, master.Img.G, master.avgG, true));
    EXPECT_EQ(values(vectorDark), values(plainDark));
    std::vector<int> reference(frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Worked out separately in int, so an error shared by both paths would still be found.
        reference[i] = std::clamp(frame[i] + 20000 - dark[i], 0, 65535);
    }
    EXPECT_EQ(values(plainDark), reference);

    TImgWord plainFlat = plane(kWidth, kHeight, frame);
    TImgWord vectorFlat = plane(kWidth, kHeight, frame);
    ASSERT_TRUE(ApplyFlat(plainFlat, master, master.ImgS.G, false));
    ASSERT_TRUE(ApplyFlat(vectorFlat, master, master.ImgS.G, true));
    EXPECT_EQ(values(vectorFlat), values(plainFlat));
    // The paths would also agree if neither did anything; this rules that out.
    EXPECT_NE(values(plainFlat), frame);
}

TEST(Masters, ClearMastersUnloadsBoth) {
    TImgWordRGBExtra dark = darkOf(plane(2, 1, {1, 2}), 1, 1, 1);
    TImgWordRGBExtra flat = darkOf(plane(2, 1, {1, 2}), 1, 1, 1);
    // Gives the flat some gains, so that the clearing has something to release there too.
    image::setSizeImgSingleRGB(flat.ImgS, 2, 1);
    std::atomic<bool> darkLoaded{true};
    std::atomic<bool> flatLoaded{true};
    ClearMasters(dark, flat, darkLoaded, flatLoaded);
    EXPECT_FALSE(darkLoaded);
    EXPECT_FALSE(flatLoaded);
    for (const TImgWordRGBExtra* m : {&dark, &flat}) {
        EXPECT_EQ(m->Img.width, 0);
        EXPECT_EQ(m->Img.G.height, 0);
        EXPECT_TRUE(m->Img.G.pixels.empty());
    }
    EXPECT_TRUE(flat.ImgS.G.pixels.empty());
}

// The callers: frame preparation of mono frames and the colour frame buffer calibrate with
// the loaded masters and switch off a master that does not fit.
struct CalibratedRecording : testing::PipelineFixture {
    testing::TempDir dir;

    // Frames of one value per channel (R 40, G 50, B 60 before scaling).
    void openColour(std::int32_t width, std::int32_t height) {
        std::string payload;
        // The payload covers both frames, width × height × 2 pixels of three bytes. The frames are
        // identical, so values read from frame 0 also serve as the reference for frame 1.
        for (int i = 0; i < width * height * 2; ++i) payload += testing::bytesOf({40, 50, 60});
        open(dir.write("rgb.ser", testing::serFile({.colorId = 100,
                                                    .width = width,
                                                    .height = height,
                                                    .pixelDepth = 8,
                                                    .frameCount = 2},
                                                   payload)));
    }
    void loadDark(std::int32_t width, std::int32_t height, int value, std::uint16_t mean) {
        // What the dark adds to a pixel is mean - value, so callers choose the shift through these
        // two numbers.
        session.masterDark =
            darkOf(plane(width, height, std::vector<int>(width * height, value)), mean, mean, mean);
        // The callers go by this flag, so it is set along with the master, without loading a file.
        session.darkLoaded = true;
    }
    void loadFlat(std::int32_t width, std::int32_t height) {
        session.masterFlat =
            darkOf(plane(width, height, std::vector<int>(width * height, 1)), 1, 1, 1);
        // Only the gains matter when the flat is applied; the 1s in Img just give the master its
        // size.
        image::setSizeImgSingleRGB(session.masterFlat.ImgS, width, height);
        for (TImgSingle* gains :
             {&session.masterFlat.ImgS.R, &session.masterFlat.ImgS.G, &session.masterFlat.ImgS.B}) {
            gains->pixels.fill(2.0f);
        }
        session.flatLoaded = true;
    }
};

TEST(MasterCallers, FramePreparationCalibratesMonoFramesAndDropsAMasterThatDoesNotFit) {
    CalibratedRecording r;
    r.openColour(24, 16);
    TImgWord raw;
    // Read before any master is set, so the expected values need no knowledge of how 8-bit samples
    // are scaled.
    ASSERT_TRUE(r.source.getFrame(0, raw, false));
    const int g = raw.pixels[8][12];
    // Dark 300 with mean 1000 adds 700, the flat doubles; the cut-out stores value + 1.
    r.loadDark(24, 16, 300, 1000);
    r.loadFlat(24, 16);
    ASSERT_TRUE(analysis::GrabImg(r.pipeline, 0, 0, {.preview = true, .for_stacking = true}));
    EXPECT_TRUE(r.session.darkLoaded);
    EXPECT_TRUE(r.session.flatLoaded);
    const TImgWord& cut = r.session.frames.items[0].img;
    // The dark must come before the flat: the other order would give g × 2 + 700 + 1.
    EXPECT_EQ(cut.pixels[cut.height / 2][cut.width / 2], (g + 700) * 2 + 1);

    // The dark now misses by one row and the flat by one column, so a mismatch in a single
    // dimension has to be enough.
    r.loadDark(24, 15, 300, 1000);
    r.loadFlat(23, 16);
    // A master that does not fit must not fail the frame: the call succeeds, the flags are cleared
    // and the frame is stored uncalibrated.
    ASSERT_TRUE(analysis::GrabImg(r.pipeline, 0, 1, {.preview = true, .for_stacking = true}));
    EXPECT_FALSE(r.session.darkLoaded);
    EXPECT_FALSE(r.session.flatLoaded);
    const TImgWord& plainCut = r.session.frames.items[1].img;
    EXPECT_EQ(plainCut.pixels[plainCut.height / 2][plainCut.width / 2], g + 1);
}

TEST(MasterCallers, TheColourBufferCalibratesEachChannelAndDropsAMasterThatDoesNotFit) {
    CalibratedRecording r;
    r.openColour(4, 3);
    TImgWordRGB raw;
    ASSERT_TRUE(r.source.getFrameRGB(0, raw, false));
    // The dark's 10 with mean 110 gives +100, and the flat then doubles the sum.
    r.loadDark(4, 3, 10, 110);  // adds 100 to every channel
    r.loadFlat(4, 3);
    analysis::TImgBuffer buffer(4, 3, false);
    const std::int32_t slot = buffer.PrepareImg(r.pipeline, 0);
    // A negative slot would mean that no image was prepared, and it must not be used as an index.
    ASSERT_GE(slot, 0);
    // The last pixel of R and the first of B are checked, so the calibration has to reach both
    // ends of the planes.
    EXPECT_EQ(buffer.rgb(slot).R.pixels[2][3], (raw.R.pixels[2][3] + 100) * 2);
    EXPECT_EQ(buffer.rgb(slot).B.pixels[0][0], (raw.B.pixels[0][0] + 100) * 2);
    EXPECT_TRUE(r.session.darkLoaded && r.session.flatLoaded);

    r.loadDark(4, 3, 10, 110);
    // Only the flat is a column too wide. Each master is judged on its own, so the dark stays on
    // and still adds its 100.
    r.loadFlat(5, 3);
    const std::int32_t next = buffer.PrepareImg(r.pipeline, 1);
    ASSERT_GE(next, 0);
    EXPECT_TRUE(r.session.darkLoaded);
    EXPECT_FALSE(r.session.flatLoaded);
    EXPECT_EQ(buffer.rgb(next).G.pixels[1][1], raw.G.pixels[1][1] + 100);
}

}  // namespace
}  // namespace orvanta::calibration
