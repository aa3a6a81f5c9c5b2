/*
 * Runs frame export on small generated recordings and compares the files on disk, sample by
 * sample, with what the pipeline or the source yields for the same frame numbers. A fixture opens
 * a recording, `ExportFrames` writes TIFF, PNG or FITS files, and the pictures among them are
 * loaded back into plain sample vectors. The session's processing flag ties the parts together: it
 * stops an export from starting during a run, clearing it from the host's progress callback
 * cancels one, and it has to be false once an export has ended. Host calls and messages are
 * recorded, so the tests also check what the user would see.
 */
#include "app/frame_export.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/frame_cache.h"
#include "image/picture_file.h"
#include "session/frame_order.h"
#include "sources/fits.h"
#include "support/pipeline_fixture.h"
#include "support/recording_host.h"
#include "support/ser_fixture.h"
#include "support/synthetic_planet.h"
#include "support/temp_dir.h"

namespace orvanta::app {
namespace {

using testing::PipelineFixture;

// A picture file read back: its size, whether it has three channels, and each channel's
// samples row by row from the top.
struct Picture {
    int width = 0;
    int height = 0;
    bool rgb = false;
    // One vector for a grey picture, three in the order red, green, blue for a colour one. The
    // sample at column x, row y is at y * width + x, so in a picture 64 wide, column 3 of row 2 is
    // at 131.
    std::vector<std::vector<std::uint16_t>> channels;
};

// A file that cannot be loaded is reported as a non-fatal failure and gives a 0 × 0 picture
// without channels, so callers must check the channel count or `rgb` before they index a channel.
Picture readPicture(const std::filesystem::path& file) {
    Picture picture;
    const image::Dib dib = image::loadPicture(file, {});
    if (!dib) {
        ADD_FAILURE() << "cannot read " << file;
        return picture;
    }
    picture.width = static_cast<int>(FreeImage_GetWidth(dib.get()));
    picture.height = static_cast<int>(FreeImage_GetHeight(dib.get()));
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib.get());
    // The loop below reads two bytes a sample, so the picture has to be one of the two 16-bit
    // types.
    EXPECT_TRUE(type == FIT_UINT16 || type == FIT_RGB16) << file << " type " << type;
    picture.rgb = type == FIT_RGB16;
    picture.channels.resize(picture.rgb ? 3 : 1);
    for (int y = 0; y < picture.height; ++y) {
        // The library keeps rows bottom-up.
        const BYTE* line = FreeImage_GetScanLine(dib.get(), picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x) {
            if (picture.rgb) {
                const FIRGB16& p = reinterpret_cast<const FIRGB16*>(line)[x];
                picture.channels[0].push_back(p.red);
                picture.channels[1].push_back(p.green);
                picture.channels[2].push_back(p.blue);
            } else {
                picture.channels[0].push_back(reinterpret_cast<const std::uint16_t*>(line)[x]);
            }
        }
    }
    return picture;
}

// Copies exactly `width` samples from each row pointer, which gives width * height values from the
// top row down, the same layout as a channel of `Picture`, so the two can be compared directly.
std::vector<std::uint16_t> samplesOf(const image::TImgWord& img) {
    std::vector<std::uint16_t> samples;
    for (std::int32_t y = 0; y < img.height; ++y)
        samples.insert(samples.end(), img.pixels[y], img.pixels[y] + img.width);
    return samples;
}

// What the pipeline makes of frame `f` when it reads it afresh: the exported content of a
// grey frame.
std::vector<std::uint16_t> preparedFrame(PipelineFixture& f, std::int32_t frameNr) {
    // The forced reread makes the result independent of whatever the export left in the frame's
    // image.
    EXPECT_TRUE(analysis::PrepareImg(f.pipeline, frameNr, {.force_reread = true}));
    const image::TImgWord& img = f.session.frames.items[static_cast<std::size_t>(frameNr)].img;
    // `img` refers to the image held by the frame, so its samples are copied before the release.
    // Without that release, the tests that expect `imgAvailableWidth` to be 0 afterwards would see
    // the image prepared here.
    std::vector<std::uint16_t> samples = samplesOf(img);
    analysis::releaseCutOut(f.session.frames.items[static_cast<std::size_t>(frameNr)]);
    return samples;
}

// Larger than the 64 × 48 window and smaller than the 400 × 400 one, so cut-outs both inside and
// beyond the frame are covered.
constexpr int kWidth = 96;
constexpr int kHeight = 80;

// moon.ser: three 8-bit grey frames of a planet, each at its own brightness and place, so
// that a file holding the wrong frame cannot match.
std::filesystem::path moonRecording(const testing::TempDir& dir) {
    // A fixed seed, so the recording does not change from run to run.
    std::mt19937 random(5);
    std::string payload;
    for (int k = 0; k < 3; ++k) {
        // Frames 0, 1 and 2 get the positions (44, 38), (47, 39) and (50, 40), and their values
        // are scaled by 0.6, 0.8 and 1.0.
        testing::PlanetFrame planet = testing::sharpPlanet(kWidth, kHeight, 44 + 3 * k, 38 + k, 24);
        for (double& v : planet.values) v *= 0.6 + 0.2 * k;
        payload += testing::eightBitSamples(planet, 0.0, random);
    }
    return dir.write(
        "moon.ser",
        testing::serFile({.width = kWidth, .height = kHeight, .pixelDepth = 8, .frameCount = 3},
                         payload));
}

// A grey recording opened with a 64 × 48 output window.
struct MoonExport {
    // Declared before the fixture, so it is destroyed after it: the recording's folder outlives
    // the session that has the recording open.
    testing::TempDir dir;
    PipelineFixture f;

    MoonExport() {
        f.open(moonRecording(dir));
        f.session.outputWidth = 64;
        f.session.outputHeight = 48;
        // Has to be the smaller of the two output sides; tests that change the window set all
        // three values together.
        f.session.outputMinSide = 48;
        // Exports go to their own folder, so a listing of it is not mixed with moon.ser. The
        // export does not create a missing folder itself.
        std::filesystem::create_directories(dir.path() / "out");
    }
};

TEST(FrameExport, ProposedNames) {
    // The number is padded with zeros to eight digits, and a longer one is kept whole. Only the
    // last extension is dropped, so "jupiter.2024.avi" keeps its "2024". For all frames the stem
    // stands alone, as the numbers are added for each file during the export.
    EXPECT_EQ(proposedExportName("/data/night/moon.ser", 42), "moon_F_00000042");
    EXPECT_EQ(proposedExportName("/data/night/moon.ser", 0), "moon_F_00000000");
    EXPECT_EQ(proposedExportName("/data/night/moon.ser", kExportAllFrames), "moon");
    EXPECT_EQ(proposedExportName("jupiter.2024.avi", 123456789), "jupiter.2024_F_123456789");
}

TEST(FrameExport, DisplayedOrderFollowsTheRankingOnlyWhenKnownAndAskedFor) {
    session::TFrames frames;
    // The index is the position shown and the value is the frame: position 0 shows frame 2,
    // position 1 frame 0, position 2 frame 1.
    frames.sortedOrder = {2, 0, 1};
    struct Case {
        bool sorted;
        bool estimated;
        bool quality;  // AreFramesQualitySorted
        std::vector<std::int32_t> shown;
    };
    for (const Case& c :
         {Case{true, true, true, {2, 0, 1, 3}}, Case{false, true, false, {0, 1, 2, 3}},
          Case{true, false, false, {0, 1, 2, 3}}}) {
        SCOPED_TRACE(::testing::Message() << "sorted " << c.sorted << " estimated " << c.estimated);
        frames.qualityEstimated = c.estimated;
        EXPECT_EQ(session::AreFramesQualitySorted(frames, c.sorted), c.quality);
        // Position 3 lies past the ranking and stays as it is.
        for (std::int32_t d = 0; d < 4; ++d)
            EXPECT_EQ(session::ConvertDisplayedFrameNr(frames, c.sorted, d),
                      c.shown[static_cast<std::size_t>(d)]);
    }
    // Estimated quality is not enough: with an empty ranking the frames do not count as sorted,
    // even when that order is asked for.
    frames.qualityEstimated = true;
    frames.sortedOrder.clear();
    EXPECT_FALSE(session::AreFramesQualitySorted(frames, true));
}

TEST(FrameExport, AllFramesInTheOrderShown) {
    struct Case {
        const char* name;
        bool sorted;
        bool estimated;
        bool forceRgb;  // automatic_rgb_grayscale off
        // Supplies the stem and the extension for the whole series; this name itself is not
        // written.
        const char* chosen;
        std::vector<std::string> files;
        // Runs parallel to `files`: in quality order the first file holds frame 2, because the
        // number in the name is the position shown and not the frame's number in the recording.
        std::vector<std::int32_t> frames;  // the frame each file holds
    };
    const std::vector<Case> cases = {
        {"quality order",
         true,
         true,
         false,
         "moon.tif",
         {"moon_QualitySortedF_00000000.tif", "moon_QualitySortedF_00000001.tif",
          "moon_QualitySortedF_00000002.tif"},
         {2, 0, 1}},
        {"recording order",
         false,
         true,
         false,
         "moon.tif",
         {"moon_F_00000000.tif", "moon_F_00000001.tif", "moon_F_00000002.tif"},
         {0, 1, 2}},
        {"quality order asked for but not estimated",
         true,
         false,
         false,
         "moon.tif",
         {"moon_F_00000000.tif", "moon_F_00000001.tif", "moon_F_00000002.tif"},
         {0, 1, 2}},
        {"PNG as RGB",
         false,
         true,
         true,
         "stills.png",
         {"stills_F_00000000.png", "stills_F_00000001.png", "stills_F_00000002.png"},
         {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so the folder listing, the recorded calls and the messages
        // come from this export alone.
        MoonExport m;
        PipelineFixture& f = m.f;
        f.settings.automatic_rgb_grayscale = !c.forceRgb;
        f.session.frames.qualityEstimated = c.estimated;
        // Set in every case, including the one without an estimate, so that it is the flags that
        // decide whether the ranking is used.
        f.session.frames.sortedOrder = {2, 0, 1};  // frame 2 is the best

        const std::filesystem::path folder = m.dir.path() / "out";
        const FrameExportResult result =
            ExportFrames(f.pipeline, kExportAllFrames, folder / c.chosen, c.sorted);
        EXPECT_TRUE(result.error.empty()) << result.error;
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(testing::fileNames(folder), c.files);
        ASSERT_EQ(result.written.size(), c.files.size());
        for (std::size_t k = 0; k < c.files.size(); ++k) {
            SCOPED_TRACE(c.files[k]);
            EXPECT_EQ(result.written[k], folder / c.files[k]);
            const Picture picture = readPicture(folder / c.files[k]);
            EXPECT_EQ(picture.width, 64);
            EXPECT_EQ(picture.height, 48);
            EXPECT_EQ(picture.rgb, c.forceRgb);
            const std::vector<std::uint16_t> expected = preparedFrame(f, c.frames[k]);
            // With RGB forced, a grey frame is written with three equal channels, so each one has
            // to match the same grey samples.
            for (const auto& channel : picture.channels) EXPECT_TRUE(channel == expected);
        }
        // The prepared images were given back, the feedback ended.
        for (std::int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(f.session.frames.items[static_cast<std::size_t>(i)].imgAvailableWidth, 0);
        EXPECT_FALSE(f.session.processing);
        EXPECT_FALSE(f.host.controls[session::Control::cancel]);
        EXPECT_TRUE(f.host.controls[session::Control::controls]);
        EXPECT_EQ(f.host.calls.back(), "control Controls on");
        // The progress has to reach the full count, 3 of 3, before the controls are given back as
        // the last call.
        EXPECT_NE(std::find(f.host.calls.begin(), f.host.calls.end(), "progress 1 3/3"),
                  f.host.calls.end());
        EXPECT_TRUE(f.host.messages.empty());
    }
}

TEST(FrameExport, OneFrameIsItsCutOutAtTheOutputSizeUnderTheChosenName) {
    struct Case {
        const char* name;
        std::int32_t frameNr;
        std::int32_t outputWidth;
        std::int32_t outputHeight;
    };
    // Frames measure 96 × 80, so the second window reaches past them on all sides; the picture
    // still has to come out at the full 400 × 400.
    for (const Case& c :
         {Case{"inside the frame", 1, 64, 48}, Case{"larger than the frame", 2, 400, 400}}) {
        SCOPED_TRACE(c.name);
        MoonExport m;
        PipelineFixture& f = m.f;
        f.session.outputWidth = c.outputWidth;
        f.session.outputHeight = c.outputHeight;
        f.session.outputMinSide = std::min(c.outputWidth, c.outputHeight);
        const std::filesystem::path file = m.dir.path() / "out" / "chosen.tif";

        ASSERT_TRUE(canExportFrames(f.pipeline, c.frameNr));
        // Quality order is asked for here too, yet a single frame goes to exactly the chosen path,
        // with no number or order suffix added.
        const FrameExportResult result = ExportFrames(f.pipeline, c.frameNr, file, true);
        ASSERT_EQ(result.written, std::vector<std::filesystem::path>{file}) << result.error;
        EXPECT_EQ(testing::fileNames(m.dir.path() / "out"), std::vector<std::string>{"chosen.tif"});
        const Picture picture = readPicture(file);
        EXPECT_EQ(picture.width, c.outputWidth);
        EXPECT_EQ(picture.height, c.outputHeight);
        EXPECT_FALSE(picture.rgb);
        ASSERT_EQ(picture.channels.size(), 1u);
        EXPECT_TRUE(picture.channels[0] == preparedFrame(f, c.frameNr));
        EXPECT_EQ(f.session.frames.items[static_cast<std::size_t>(c.frameNr)].imgAvailableWidth, 0);
        // For a single frame both position and maximum are its number plus one, so frame 1 ends
        // with "progress 1 2/2".
        const std::string end =
            "progress 1 " + std::to_string(c.frameNr + 1) + "/" + std::to_string(c.frameNr + 1);
        EXPECT_NE(std::find(f.host.calls.begin(), f.host.calls.end(), end), f.host.calls.end());
    }
}

TEST(FrameExport, NothingToExportWritesNothing) {
    testing::TempDir dir;
    {
        // "All" on a session without frames.
        PipelineFixture f;
        // The message shows the requested number and the frame count. "All" appears in it as -1,
        // and the count is 0.
        const FrameExportResult result =
            ExportFrames(f.pipeline, kExportAllFrames, dir.path() / "moon.tif", false);
        EXPECT_TRUE(result.written.empty());
        EXPECT_EQ(f.host.messages,
                  std::vector<std::string>{"Sorry, there are no frames to export! -1/0"});
        EXPECT_TRUE(f.host.controls.empty());  // the feedback never started
    }
    MoonExport m;
    PipelineFixture& f = m.f;
    // A frame past the last.
    EXPECT_FALSE(canExportFrames(f.pipeline, 3));
    // Frame numbers start at 0, so with three frames the last valid one is 2 and "3/3" is already
    // out of range.
    const FrameExportResult result = ExportFrames(f.pipeline, 3, dir.path() / "moon.tif", false);
    EXPECT_TRUE(result.written.empty());
    EXPECT_EQ(f.host.messages.back(), "Sorry, there are no frames to export! 3/3");
    // While a run is going the export does not start (and would not end the run).
    f.session.processing = true;
    // Drops the message of the refused export above, so that the check below proves this attempt
    // stays silent.
    f.host.messages.clear();
    EXPECT_TRUE(ExportFrames(f.pipeline, 0, dir.path() / "moon.tif", false).written.empty());
    EXPECT_TRUE(f.session.processing);
    EXPECT_TRUE(f.host.messages.empty());
    // This folder is separate from the one that holds moon.ser, so it has to be completely empty.
    EXPECT_TRUE(testing::fileNames(dir.path()).empty());
}

TEST(FrameExport, RgbRecordingsAreWrittenAsWholeFrames) {
    testing::TempDir dir;
    constexpr int kW = 24;
    constexpr int kH = 16;
    std::vector<int> samples;
    for (int k = 0; k < 3; ++k) {
        // The remainder keeps values within a byte. Neighbouring samples differ and each frame is
        // shifted by 50: frame 0 starts 0, 7, 14 and frame 1 starts 50, 57, 64, so swapped
        // channels or a wrong frame would not match.
        for (int i = 0; i < kW * kH * 3; ++i) samples.push_back((i * 7 + k * 50) % 251);
    }
    const auto file =
        dir.write("rgb.ser",
                  testing::serFile(
                      {.colorId = 100, .width = kW, .height = kH, .pixelDepth = 8, .frameCount = 3},
                      testing::bytesOf(samples)));
    PipelineFixture f;
    f.open(file);
    // Makes sure the colour path is the one being tested; a grey recording would be cut to the
    // output window.
    ASSERT_EQ(f.session.frames.colorType, image::kColorRGB);
    f.session.outputWidth = 8;  // not what an RGB export writes
    f.session.outputHeight = 8;
    f.session.outputMinSide = 8;

    // Compares a written file with the frame read again from the source, channel by channel. A
    // failed ASSERT in here leaves only the lambda, and the test goes on with the next file.
    const auto check = [&](const std::filesystem::path& written, std::int32_t frameNr) {
        SCOPED_TRACE(written.filename().string());
        const Picture picture = readPicture(written);
        EXPECT_EQ(picture.width, kW);
        EXPECT_EQ(picture.height, kH);
        ASSERT_TRUE(picture.rgb);
        image::TImgWordRGB frame;
        ASSERT_TRUE(f.source.getFrameRGB(frameNr, frame, false));
        EXPECT_TRUE(picture.channels[0] == samplesOf(frame.R));
        EXPECT_TRUE(picture.channels[1] == samplesOf(frame.G));
        EXPECT_TRUE(picture.channels[2] == samplesOf(frame.B));
    };
    const FrameExportResult all =
        ExportFrames(f.pipeline, kExportAllFrames, dir.path() / "rgb.tif", false);
    ASSERT_EQ(all.written.size(), 3u) << all.error;
    for (std::int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(all.written[static_cast<std::size_t>(k)].filename(),
                  "rgb_F_0000000" + std::to_string(k) + ".tif");
        check(all.written[static_cast<std::size_t>(k)], k);
    }
    const FrameExportResult one = ExportFrames(f.pipeline, 1, dir.path() / "one.png", false);
    ASSERT_EQ(one.written.size(), 1u) << one.error;
    check(one.written[0], 1);
}

// A host that presses "Cancel..." once the first frame has been written.
class CancellingHost : public testing::RecordingHost {
public:
    // Has to point at the flag of the session being exported before the export starts, as
    // `setProgress` writes through it.
    std::atomic<bool>* processing = nullptr;
    void setProgress(session::ProgressBar bar, int position, int maximum) override {
        RecordingHost::setProgress(bar, position, maximum);
        // Clearing the flag is the cancel request. The condition on `maximum` leaves alone a
        // progress report that has only one step.
        if (position == 1 && maximum > 1) processing->store(false);
    }
};

TEST(FrameExport, CancelStopsAllFramesAfterTheCurrentOne) {
    MoonExport m;
    CancellingHost host;
    host.processing = &m.f.session.processing;
    // Shares the session, settings, source and dead pixels with the fixture but reports to the
    // cancelling host, so the calls to check are in `host` and not in the fixture's own one.
    analysis::Pipeline pipeline{m.f.session, m.f.settings, m.f.source, m.f.deadPixels, host, true};
    const std::filesystem::path folder = m.dir.path() / "out";
    const FrameExportResult result =
        ExportFrames(pipeline, kExportAllFrames, folder / "moon.tif", false);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(testing::fileNames(folder), std::vector<std::string>{"moon_F_00000000.tif"});
    // A cancelled export has to hand back the controls just as a finished one does.
    EXPECT_EQ(host.calls.back(), "control Controls on");
    EXPECT_FALSE(host.controls[session::Control::cancel]);
    EXPECT_FALSE(m.f.session.processing);
}

TEST(FrameExport, FitsAreWrittenByOurOwnWriter) {
    MoonExport m;
    PipelineFixture& f = m.f;
    const std::filesystem::path folder = m.dir.path() / "out";
    const FrameExportResult result = ExportFrames(f.pipeline, 0, folder / "moon.fit", false);
    ASSERT_EQ(result.written, std::vector<std::filesystem::path>{folder / "moon.fit"})
        << result.error;
    // Its header: a 64 × 48 grey image.
    std::ifstream in(folder / "moon.fit", std::ios::binary);
    // A FITS header comes in blocks of 2880 bytes, each with 36 cards of 80 characters, and the
    // axis cards stand near the start, so the first block is enough.
    std::string header(2880, '\0');
    ASSERT_TRUE(in.read(header.data(), 2880));
    std::vector<std::string> axes;
    for (std::size_t at = 0; at < header.size(); at += 80) {
        const sources::FitsCard card =
            sources::parseFitsCard(std::string_view(header).substr(at, 80));
        // Matches every key that begins with NAXIS, so a third axis, as a colour image would have,
        // would add an entry and fail the comparison below.
        if (card.key.rfind("NAXIS", 0) == 0) axes.push_back(card.key + "=" + card.token);
    }
    EXPECT_EQ(axes, (std::vector<std::string>{"NAXIS=2", "NAXIS1=64", "NAXIS2=48"}));
}

TEST(FrameExport, AWriterErrorIsShownOnceAndEndsTheExport) {
    MoonExport m;
    PipelineFixture& f = m.f;
    const FrameExportResult result =
        ExportFrames(f.pipeline, kExportAllFrames, m.dir.path() / "missing" / "moon.tif", false);
    EXPECT_TRUE(result.written.empty());
    ASSERT_FALSE(result.error.empty());
    // Three frames were asked for, but the first failed write ends the export, so there is a
    // single message, the same text as in the result.
    EXPECT_EQ(f.host.messages, std::vector<std::string>{result.error});
    // The error names the numbered file that could not be written, not the name that was chosen.
    EXPECT_NE(result.error.find("moon_F_00000000.tif"), std::string::npos) << result.error;
    EXPECT_FALSE(f.session.processing);
    EXPECT_FALSE(std::filesystem::exists(m.dir.path() / "missing"));
}

}  // namespace
}  // namespace orvanta::app
