/*
 * Checks the making of a master frame, the mean of a recording's selected frames, from the
 * recording on disk to the written TIF. MasterRecording builds a small colour SER file or a folder
 * of grey TIFs and opens it in the session; app::CreateMasterFrame then runs on the fixture's
 * pipeline, and the result is read back from the file. Expected values are computed here from the
 * same frames, independently of the code under test. The last test feeds the accumulator,
 * addToMasterPlane, directly.
 */
#include "calibration/master_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/master_frame.h"
#include "app/open_recording.h"
#include "calibration/masters.h"
#include "image/image_save.h"
#include "support/pipeline_fixture.h"
#include "support/ser_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::calibration {
namespace {

using image::TImgWord;
using image::TImgWordRGB;
using image::TImgWordRGBExtra;

constexpr std::int32_t kWidth = 13;  // not a whole number of vector steps
constexpr std::int32_t kHeight = 6;
constexpr std::int32_t kFrames = 4;

// Sample of frame f, channel c at (x, y): every frame and channel differs.
int sample(int f, int c, int x, int y) {
    // Values lie between 20 and 219, so they fit 8 bits, and times 250 they give 5000 to 54750,
    // which fits 16.
    return (f * 37 + c * 3 + x * 5 + y * 11) % 200 + 20;
}

// Holds one recording and the session around it. A test opens exactly one recording before it uses
// frame() or the pipeline, and takes a new object for each case so that no dark or frame status
// carries over.
struct MasterRecording : testing::PipelineFixture {
    testing::TempDir dir;

    void openColourSer() {
        std::string payload;
        for (int f = 0; f < kFrames; ++f) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    // Samples are interleaved: the three channels of a pixel stand together,
                    // pixels run along the row, and frames follow each other without a gap.
                    payload += testing::bytesOf(
                        {sample(f, 0, x, y), sample(f, 1, x, y), sample(f, 2, x, y)});
                }
            }
        }
        open(dir.write("rgb.ser", testing::serFile({.colorId = 100,
                                                    .width = kWidth,
                                                    .height = kHeight,
                                                    .pixelDepth = 8,
                                                    .frameCount = kFrames},
                                                   payload)));
    }
    // A folder of 16-bit grey TIF frames: a mono recording.
    void openGreyFolder(std::int32_t width, std::int32_t height,
                        const std::function<int(int f, int x, int y)>& value) {
        const auto folder = dir.path() / "frames";
        std::filesystem::create_directory(folder);
        for (int f = 0; f < kFrames; ++f) {
            TImgWord img;
            image::setSizeImgWord(img, width, height, true);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    img.pixels[y][x] = static_cast<std::uint16_t>(value(f, x, y));
                }
            }
            const auto name = folder / ("f" + std::to_string(f) + ".tif");
            // A failed ASSERT leaves only this helper, not the calling test, which then goes on
            // without an open recording.
            ASSERT_TRUE(image::saveImgWord(img, name, false).ok) << name;
        }
        // The order matters: the folder is added to the source, then made active, and only then is
        // the session set up from the open source.
        ASSERT_EQ(source.addImgFolder(folder, true), 0);
        ASSERT_TRUE(source.setActiveFolderOpen(0));
        app::recordingOpened(session, settings, source);
    }
    // The frame as the recording gives it, three planes (equal ones for a mono recording).
    TImgWordRGB frame(std::int32_t f) {
        TImgWordRGB rgb;
        // A mono recording gives no RGB frame, so the false return leads to the grey route below.
        if (source.getFrameRGB(f, rgb, false)) return rgb;
        TImgWord mono;
        EXPECT_TRUE(source.getFrame(f, mono, false));
        image::setSizeImgWordRGB(rgb, mono.width, mono.height);
        for (TImgWord* plane : {&rgb.R, &rgb.G, &rgb.B}) image::copyImgWord(mono, *plane);
        return rgb;
    }
    // A failed load marks the test as failed but still returns the image, so a caller should check
    // its size before indexing pixels.
    TImgWordRGBExtra readBack(const std::filesystem::path& file) {
        TImgWordRGBExtra written;
        const MasterLoadResult loaded = LoadImageToImgWordRGBextra(file, written, false);
        EXPECT_TRUE(loaded.ok) << loaded.message;
        return written;
    }
};

// A dark whose pixels vary, with means that are not its own (each channel its own).
TImgWordRGBExtra darkMaster(std::int32_t width, std::int32_t height) {
    // Each plane has its own factors, so subtracting the wrong plane shows up in the result.
    TImgWordRGBExtra dark;
    image::setSizeImgWordRGB(dark.Img, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            dark.Img.R.pixels[y][x] = static_cast<std::uint16_t>((x * 977 + y * 131) % 9000);
            dark.Img.G.pixels[y][x] = static_cast<std::uint16_t>((x * 311 + y * 733) % 9000);
            dark.Img.B.pixels[y][x] = static_cast<std::uint16_t>((x * 53 + y * 1999) % 9000);
        }
    }
    // A mean recomputed from the pixels would differ from these round numbers, which proves that
    // the stored means are the ones used.
    dark.avgR = 3000;
    dark.avgG = 4000;
    dark.avgB = 5000;
    return dark;
}

TEST(MasterFrame, IsTheMeanOfTheSelectedFramesWithTheDarkSubtracted) {
    enum class Dark { none, fitting, otherSize };
    struct Case {
        const char* name;
        bool colour;
        Dark dark;
    };
    const std::array<Case, 6> cases{{{"colour", true, Dark::none},
                                     {"colour, dark", true, Dark::fitting},
                                     {"colour, dark of another size", true, Dark::otherSize},
                                     {"mono", false, Dark::none},
                                     {"mono, dark", false, Dark::fitting},
                                     {"mono, dark of another size", false, Dark::otherSize}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterRecording r;
        if (c.colour) {
            r.openColourSer();
        } else {
            r.openGreyFolder(kWidth, kHeight,
                             [](int f, int x, int y) { return sample(f, 1, x, y) * 250; });
        }
        ASSERT_EQ(r.session.frames.count, kFrames);
        // Frame 2 is taken out of the selection; the reference below therefore runs over 0, 1 and
        // 3 and divides by 3.
        r.session.SetFrameStatus(2, false, false, false);
        if (c.dark != Dark::none) {
            // One row fewer than the frame, 5 against 6, is enough to make the dark unusable.
            r.session.masterDark = darkMaster(kWidth, c.dark == Dark::fitting ? kHeight : 5);
            r.session.darkLoaded = true;
        }
        const TImgWordRGBExtra& dark = r.session.masterDark;

        // The reference: the mean of frames 0, 1 and 3, each calibrated by the formula.
        std::array<std::vector<double>, 3> sums;
        // The reference is finished before the master is made, so nothing the run does to the
        // session's dark can reach it. Sums of whole numbers this small are exact in double.
        for (auto& s : sums) s.assign(kWidth * kHeight, 0.0);
        for (const std::int32_t f : {0, 1, 3}) {
            const TImgWordRGB rgb = r.frame(f);
            ASSERT_EQ(rgb.width, kWidth);
            const std::array<const TImgWord*, 3> planes{&rgb.R, &rgb.G, &rgb.B};
            const std::array<const TImgWord*, 3> darks{&dark.Img.R, &dark.Img.G, &dark.Img.B};
            // A mono frame is calibrated with the dark's G plane and mean.
            const std::array<int, 3> means =
                c.colour ? std::array<int, 3>{dark.avgR, dark.avgG, dark.avgB}
                         : std::array<int, 3>{dark.avgG, dark.avgG, dark.avgG};
            for (int p = 0; p < 3; ++p) {
                const TImgWord* darkPlane = c.colour ? darks[p] : &dark.Img.G;
                for (int y = 0; y < kHeight; ++y) {
                    for (int x = 0; x < kWidth; ++x) {
                        int v = planes[p]->pixels[y][x];
                        if (c.dark == Dark::fitting) {
                            // Adding the mean keeps the brightness level. Mono frame 0 at (1, 0):
                            // the sample is 28 * 250 = 7000, the dark's G is 311 and its mean
                            // 4000, so v = 10689. The sum is formed in int and clamped only
                            // afterwards, so it cannot wrap at 16 bits.
                            v = std::clamp(v + means[p] - darkPlane->pixels[y][x], 0, 65535);
                        }
                        sums[p][y * kWidth + x] += v;
                    }
                }
            }
        }

        const auto file = r.dir.path() / "master.tif";
        ASSERT_EQ(app::CreateMasterFrame(r.pipeline, file, true, 2).outcome,
                  app::MasterFrameOutcome::written);
        // A dark of the wrong size is not merely skipped: the run also marks it as no longer
        // loaded.
        EXPECT_EQ(r.session.darkLoaded, c.dark == Dark::fitting);
        const TImgWordRGBExtra written = r.readBack(file);
        ASSERT_EQ(written.Img.width, kWidth);
        ASSERT_EQ(written.Img.height, kHeight);
        const std::array<const TImgWord*, 3> out{&written.Img.R, &written.Img.G, &written.Img.B};
        for (int p = 0; p < 3; ++p) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    // Exact equality is possible because a third of a whole number never ends in
                    // one half: a sum of 100 gives 33, 101 gives 34, whatever the rule for ties.
                    ASSERT_EQ(out[p]->pixels[y][x], std::lround(sums[p][y * kWidth + x] / 3.0))
                        << "plane " << p << " at " << x << ", " << y;
                }
            }
        }
        if (!c.colour) {
            // A mono master has one plane of data, so all three means have to agree.
            EXPECT_EQ(written.avgR, written.avgG);
            EXPECT_EQ(written.avgB, written.avgG);
        }
        EXPECT_EQ(r.host.note, "Done!");
        const std::string& time = r.host.stageTimes[session::Stage::stack];
        EXPECT_TRUE(time.ends_with(" sec.")) << time;
        // After the run the session must be free again, with the controls usable and cancel
        // switched off.
        EXPECT_FALSE(r.session.processing);
        EXPECT_TRUE(r.host.controls[session::Control::controls]);
        EXPECT_FALSE(r.host.controls[session::Control::cancel]);
    }
}

// A frame of an image folder that cannot be decoded is left out of the master, and the
// result says how many were.
TEST(MasterFrame, FramesThatCannotBeReadAreLeftOutAndSaid) {
    MasterRecording r;
    // Each frame is flat, 1000, 2000, 3000 and 4000, so the mean alone tells which frames went in.
    r.openGreyFolder(8, 6, [](int f, int, int) { return 1000 * (f + 1); });
    // The file is spoilt only after the recording was opened: it still counts as one of 4 frames,
    // and decoding fails when the run reaches it.
    r.dir.write("frames/f1.tif", "not a picture any more");
    const auto file = r.dir.path() / "master.tif";
    const app::MasterFrameResult result = app::CreateMasterFrame(r.pipeline, file, true, 1);
    ASSERT_EQ(result.outcome, app::MasterFrameOutcome::written);
    EXPECT_EQ(result.message.rfind("1 of 4 frames could not be read and were left out", 0), 0u)
        << result.message;
    // The mean of frames 0, 2 and 3.
    EXPECT_EQ(r.readBack(file).Img.G.pixels[0][0], std::lround((1000 + 3000 + 4000) / 3.0));
}

TEST(MasterFrame, AppliesTheRowCorrectionWhenSwitchedOn) {
    // Every row has its own offset: horizontal lines that the row correction removes.
    for (const bool rows : {false, true}) {
        SCOPED_TRACE(rows ? "corrected" : "as recorded");
        MasterRecording r;
        // Rows 0 and 5 differ by 500 in every frame, and the mean over the frames keeps that:
        // 10015 against 10515.
        r.openGreyFolder(40, 6, [](int f, int, int y) { return 10000 + f * 10 + y * 100; });
        r.settings.rowNoiseCorrection = rows;
        const auto file = r.dir.path() / "master.tif";
        ASSERT_EQ(app::CreateMasterFrame(r.pipeline, file, true, 1).outcome,
                  app::MasterFrameOutcome::written);
        const TImgWordRGBExtra written = r.readBack(file);
        ASSERT_EQ(written.Img.height, 6);
        const int first = written.Img.G.pixels[0][0];
        const int last = written.Img.G.pixels[5][39];
        if (rows) {
            // With the row offsets removed, opposite corners of the picture have the same value.
            EXPECT_EQ(first, last);
        } else {
            EXPECT_EQ(last - first, 500);
        }
    }
}

TEST(MasterFrame, IsNotMadeWhileARunIsGoing) {
    MasterRecording r;
    r.openColourSer();
    // Set by hand to stand for a run in progress.
    r.session.processing = true;
    const auto file = r.dir.path() / "master.tif";
    EXPECT_EQ(app::CreateMasterFrame(r.pipeline, file, true, 1).outcome,
              app::MasterFrameOutcome::notStarted);
    EXPECT_FALSE(std::filesystem::exists(file));
    // The refusal comes before anything is reported to the host, so the display of the running job
    // is not disturbed.
    EXPECT_TRUE(r.host.calls.empty());
}

TEST(MasterFrame, AnAccumulatorTooSmallForTheFrameTakesNothing) {
    TImgWord frame;
    image::setSizeImgWord(frame, 3, 2, true);
    frame.pixels[1][2] = 70;
    image::T2DSingleArray sums;
    image::T2DSingleArray counts;
    // allocate takes the number of rows first: 2 rows of 3 columns for a frame 3 wide and 2 high.
    sums.allocate(2, 3);
    counts.allocate(2, 3);
    EXPECT_FALSE(masterPlaneHoldsData(counts));
    // Adding the same frame twice gives the sum 70 + 70 = 140 and the count 2; dividing them later
    // gives the mean, 70.
    ASSERT_TRUE(addToMasterPlane(frame, sums, counts));
    ASSERT_TRUE(addToMasterPlane(frame, sums, counts));
    EXPECT_FLOAT_EQ(sums[1][2], 140.0f);
    EXPECT_FLOAT_EQ(counts[1][2], 2.0f);
    EXPECT_TRUE(masterPlaneHoldsData(counts));

    image::T2DSingleArray narrow;
    // Two columns cannot take a frame 3 wide.
    narrow.allocate(2, 2);
    EXPECT_FALSE(addToMasterPlane(frame, narrow, counts));
    // The size check has to come before the first change: a count raised without its sum would
    // pull the mean down.
    EXPECT_FLOAT_EQ(counts[1][2], 2.0f);
}

}  // namespace
}  // namespace orvanta::calibration
