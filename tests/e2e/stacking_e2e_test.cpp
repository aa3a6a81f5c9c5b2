// The whole stacking run on synthetic recordings whose truth is known: the stack must come
// closer to the truth than the best single frame and than a plain average of all frames.

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/ap_grid.h"
#include "app/driver.h"
#include "app/master_frame.h"
#include "calibration/masters.h"
#include "session/session_settings.h"
#include "support/image_compare.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"
#include "synth/recording_writer.h"
#include "synth/scene.h"

namespace orvanta {
namespace {

using testing::Plane;

// One channel of a synthetic image as a plane.
Plane channelOf(const synth::Frame& frame, int channel) {
    // Both helpers and inner lay a plane out row by row, with pixel (x, y) at y * width + x. The
    // width is widened to size_t before the multiplication, so the product is not formed in int.
    Plane p{frame.width, frame.height, {}};
    p.v.resize(static_cast<std::size_t>(frame.width) * frame.height);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            p.v[static_cast<std::size_t>(y) * frame.width + x] = frame.at(x, y, channel);
    return p;
}

// A plane of a stack: its means, 0 where it has no data.
Plane planeOf(const session::TImageStack& stack, const session::TAAPixelStack& plane) {
    // The result has the size of the stack, which need not be that of a frame: in the surface test
    // the output window is wider or narrower than the recording.
    Plane p{stack.width, stack.height, {}};
    p.v.resize(static_cast<std::size_t>(stack.width) * stack.height);
    for (int y = 0; y < stack.height; ++y) {
        for (int x = 0; x < stack.width; ++x) {
            // The divisor is tested before the division, because 0 / 0 would give a NaN, and a
            // single NaN in the plane would spread through any sum of squared differences formed
            // from it.
            const session::TPixelStack& s = plane[y][x];
            p.v[static_cast<std::size_t>(y) * stack.width + x] = s.c > 0.0f ? s.I / s.c : 0.0;
        }
    }
    return p;
}

// The state of one run, owned by the test so that the session can still be read after stackScene
// returns. Members are destroyed in reverse order, so the fixture, which has the recording open,
// goes before the directory holding that recording. A reference to finalStack is valid only while
// this object lives.
struct Stacked {
    testing::TempDir dir;
    testing::PipelineFixture f;
    bool halted = false;
};

// Writes the scene as a SER recording, places a grid and stacks it with the settings given.
template <typename Configure>
void stackScene(Stacked& run, const synth::Scene& scene, Configure configure) {
    // The order matters here: the defaults are set first so that configure can replace them, and
    // configure runs before the recording is opened so that opening already sees its choices. The
    // fatal assertions return from this function alone, which is why it is void and its callers
    // ask HasFatalFailure() afterwards.
    const auto file = run.dir.path() / "synthetic.ser";
    ASSERT_TRUE(synth::writeSer(file, scene));
    testing::PipelineFixture& f = run.f;
    f.settings.MAP_AP_size = 40;
    f.settings.atPercentage1 = 40;
    configure(f.settings);
    f.open(file);
    f.session.outputFolder = run.dir.path();
    // The grid is laid on frame 0 and must have at least four points. Stopping here reports a
    // failed placement as such, before the driver runs on it.
    ASSERT_GT(app::placeGridOnFrame(f.pipeline, 0, false), 3);
    app::ProcessingDriver driver(f.pipeline);
    driver.Process(false);
    // Copied before the assertion below, which leaves the function on failure. That assertion
    // looks at messages.empty() first, since back() on an empty vector is undefined.
    run.halted = driver.halted();
    ASSERT_FALSE(driver.halted()) << (f.host.messages.empty() ? "" : f.host.messages.back());
    ASSERT_FALSE(f.session.outputsWritten.empty());
}

// The recording is made in memory from fixed options, so the truth and each single frame can be
// produced again for comparison. The margins of 3 dB mean about half the mean squared error, as
// 10^(3/10) is roughly 2.
TEST(EndToEnd, MonoStackBeatsTheBestFrameAndThePlainAverage) {
    synth::SceneOptions options;
    options.width = 320;
    options.height = 240;
    options.frameCount = 120;
    const synth::Scene scene = synth::makeScene(options);
    Stacked run;
    stackScene(run, scene, [](session::TSessionSettings&) {});
    // A fatal assertion inside stackScene does not end the test by itself. Without this return the
    // code below would measure a stack that was not finished.
    if (HasFatalFailure()) return;

    const Plane truth = channelOf(synth::truth(scene), 0);
    // The best frame is the one with the least blur known from the scene, not the one the program
    // would pick. The comparison is strict, so of several equally sharp frames the earliest stays.
    int best = 0;
    // Starts at zero and takes up the sum of the frames, which is their mean times the frame count
    // of 120. The frames are added where they lie, without any alignment. The flat index k fits
    // both vectors because a mono frame has one value per pixel.
    Plane average{options.width, options.height,
                  std::vector<double>(static_cast<std::size_t>(options.width) * options.height)};
    for (int i = 0; i < scene.frameCount(); ++i) {
        if (scene.blurSigma(i) < scene.blurSigma(best)) best = i;
        const synth::Frame frame = synth::renderFrame(scene, i);
        for (std::size_t k = 0; k < average.v.size(); ++k) average.v[k] += frame.v[k];
    }
    const session::TImageStack& stack = run.f.session.finalStack;
    const double stackPsnr = testing::registeredPsnr(planeOf(stack, stack.pixels), truth, 12);
    const double bestPsnr =
        testing::registeredPsnr(channelOf(synth::renderFrame(scene, best), 0), truth, 12);
    const double averagePsnr = testing::registeredPsnr(average, truth, 12);
    std::printf(
        "PSNR against the truth: stack %.2f dB, best frame %.2f dB, plain average %.2f dB\n",
        stackPsnr, bestPsnr, averagePsnr);
    // The figures also go into the XML report of the test run, where they can be followed over
    // time even while the test passes.
    RecordProperty("stackPsnr", std::to_string(stackPsnr));
    RecordProperty("bestFramePsnr", std::to_string(bestPsnr));
    RecordProperty("averagePsnr", std::to_string(averagePsnr));
    EXPECT_GT(stackPsnr, bestPsnr + 3.0);
    EXPECT_GT(stackPsnr, averagePsnr + 3.0);
}

// The three cases cover two bytes per sample, interleaved colour and a colour mosaic. There is no
// reference frame here, so the stack is held to a fixed floor: 30 dB corresponds to an rms error
// of about 3 % of the peak, as 10^(-30/20) is 0.032.
TEST(EndToEnd, SixteenBitColourAndBayerRecordingsStack) {
    struct Case {
        const char* name;
        int bitDepth;
        synth::Colour colour;
    };
    for (const Case& c :
         {Case{"16-bit mono", 16, synth::Colour::mono}, Case{"RGB", 8, synth::Colour::rgb},
          Case{"Bayer RGGB", 8, synth::Colour::rggb}}) {
        SCOPED_TRACE(c.name);
        synth::SceneOptions options;
        options.width = 240;
        options.height = 200;
        options.frameCount = 60;
        options.bitDepth = c.bitDepth;
        options.colour = c.colour;
        const synth::Scene scene = synth::makeScene(options);
        Stacked run;
        stackScene(run, scene, [&c](session::TSessionSettings& settings) {
            // The colour of a SER recording comes from its header.
            settings.color = c.colour == synth::Colour::rggb ? 8 : session::kColorAuto;
        });
        if (HasFatalFailure()) return;
        const session::TImageStack& stack = run.f.session.finalStack;
        // Bayer counts as colour as well: its frames carry one sample per pixel, yet the stack
        // must come out with separate colour planes. The flag then picks matching sides of the
        // comparison, channel 1 with stack.G or channel 0 with stack.pixels.
        const bool colour = c.colour != synth::Colour::mono;
        EXPECT_EQ(stack.rgb, colour);
        // The green plane (or the mono one) against the truth's.
        const Plane truth = channelOf(synth::truth(scene), colour ? 1 : 0);
        const double psnr =
            testing::registeredPsnr(planeOf(stack, colour ? stack.G : stack.pixels), truth, 12);
        std::printf("%s: stack PSNR %.2f dB\n", c.name, psnr);
        EXPECT_GT(psnr, 30.0);
    }
}

// The expected sizes are the 160 × 128 frame times the factor: 1.5 gives 240 × 192, 3 gives 480 ×
// 384 and 2 gives 320 × 256. The written file is read back, so the test covers what reached the
// disk and not just the size held in the session.
TEST(EndToEnd, ScaleOptionsWriteFilesOfTheirSize) {
    synth::SceneOptions options;
    options.width = 160;
    options.height = 128;
    options.frameCount = 20;
    const synth::Scene scene = synth::makeScene(options);
    struct Case {
        std::int32_t drizzle;
        const char* suffix;
        int width;  // of the written file, for a 160 × 128 output
        int height;
    };
    for (const Case& c : {Case{session::kDrizzle15, "_Drizzle15", 240, 192},
                          Case{session::kDrizzle30, "_Drizzle30", 480, 384},
                          Case{session::kResample20, "_Resample20", 320, 256}}) {
        SCOPED_TRACE(c.suffix);
        Stacked run;
        stackScene(run, scene, [&c](session::TSessionSettings& settings) {
            settings.drizzle = c.drizzle;
            // Takes the place of the 40 from stackScene on this smaller frame, where the grid must
            // still come to more than three points.
            settings.MAP_AP_size = 24;
        });
        if (HasFatalFailure()) return;
        // The file written last has to be the scaled one. back() is valid because stackScene has
        // asserted that the list is not empty.
        const std::string file = run.f.session.outputsWritten.back().string();
        EXPECT_NE(file.find(c.suffix), std::string::npos) << file;
        FIBITMAP* dib = FreeImage_Load(FreeImage_GetFileType(file.c_str()), file.c_str());
        // FreeImage returns null for a file it cannot read, so this must be fatal. The two size
        // checks below are not, so a wrong size still reaches FreeImage_Unload and the bitmap is
        // released.
        ASSERT_NE(dib, nullptr) << file;
        EXPECT_EQ(static_cast<int>(FreeImage_GetWidth(dib)), c.width);
        EXPECT_EQ(static_cast<int>(FreeImage_GetHeight(dib)), c.height);
        FreeImage_Unload(dib);
    }
}

// The inner part of a plane, `margin` pixels in from every side.
Plane inner(const Plane& p, int margin) {
    // Cutting the same margin from opposite sides leaves the centre where it was, so callers can
    // give centreX and centreY without allowing for the margin. A 320 × 240 plane with margin 40
    // becomes 240 × 160. Both sides must be longer than twice the margin, or the size turns zero
    // or negative.
    Plane out{p.width - 2 * margin, p.height - 2 * margin, {}};
    for (int y = margin; y < p.height - margin; ++y)
        for (int x = margin; x < p.width - margin; ++x)
            out.v.push_back(p.v[static_cast<std::size_t>(y) * p.width + x]);
    return out;
}

// A surface fills the frame and has no outline to centre on, so the comparison is told which point
// of the truth lies at the centre of each image. Both the best frame and the stack lose 40 pixels
// at each edge first.
TEST(EndToEnd, SurfaceRecordingsStackInBothWindowModes) {
    synth::SceneOptions options;
    options.width = 320;
    options.height = 240;
    options.frameCount = 80;
    options.subject = synth::Subject::surface;
    // The drift is what sets the two window modes apart: frames that wander cover together more
    // than one frame, while the part they have in common is smaller than one. The width checks at
    // the end rest on this.
    options.drift = 16.0;
    const synth::Scene scene = synth::makeScene(options);
    const Plane truth = channelOf(synth::truth(scene), 0);
    int best = 0;
    for (int i = 0; i < scene.frameCount(); ++i) {
        if (scene.blurSigma(i) < scene.blurSigma(best)) best = i;
    }
    // The best frame shows the truth moved by its shift.
    testing::CompareOptions frameOptions;
    frameOptions.maxShift = 4;
    frameOptions.maskFraction = 0.0;
    // A frame shifted by s shows at x the truth of x - s. With a shift of 5 across and -3 down,
    // the centre (160, 120) of the frame shows the truth at (155, 123). The search of up to 4
    // pixels then takes up what is left.
    frameOptions.centreX = options.width / 2.0 - scene.shift(best).x;
    frameOptions.centreY = options.height / 2.0 - scene.shift(best).y;
    const double bestPsnr =
        testing::registerToTruth(inner(channelOf(synth::renderFrame(scene, best), 0), 40), truth,
                                 frameOptions)
            .psnr;
    // Kept outside the loop because each run, with its session, is gone at the end of its pass.
    // Entry 0 is the Expand width, entry 1 the Cropped one.
    std::int32_t widths[2] = {0, 0};
    for (const bool expand : {true, false}) {
        SCOPED_TRACE(expand ? "Expand" : "Cropped");
        Stacked run;
        stackScene(run, scene, [expand](session::TSessionSettings& settings) {
            settings.Planet = false;
            settings.Surface = true;
            settings.MaximumSize = expand;
        });
        if (HasFatalFailure()) return;
        const session::TProcessingSession& session = run.f.session;
        widths[expand ? 0 : 1] = session.outputWidth;
        // The window's centre shows the truth at the frame centre moved by the view offset.
        testing::CompareOptions stackOptions;
        stackOptions.maxShift = 6;
        stackOptions.maskFraction = 0.0;
        // The sign is the opposite of the one used for the frame: a view offset of 5 puts the
        // truth at 165 in the centre of the window, where a frame shift of 5 puts it at 155.
        stackOptions.centreX = options.width / 2.0 + session.viewOffsetX;
        stackOptions.centreY = options.height / 2.0 + session.viewOffsetY;
        const session::TImageStack& stack = session.finalStack;
        const double stackPsnr =
            testing::registerToTruth(inner(planeOf(stack, stack.pixels), 40), truth, stackOptions)
                .psnr;
        std::printf("surface %s %d x %d: stack %.2f dB, best frame %.2f dB\n",
                    expand ? "Expand" : "Cropped", session.outputWidth, session.outputHeight,
                    stackPsnr, bestPsnr);
        EXPECT_GT(stackPsnr, bestPsnr + 3.0);
    }
    // Compared with the recording's own 320 pixels, so an option without effect fails here even if
    // both stacks are sharp.
    EXPECT_GT(widths[0], options.width);
    EXPECT_LT(widths[1], options.width);
}

// Each refinement of `--best` must beat the classic algorithm on a recording with a known
// truth; the margins are about half of what the refinement gains here.
TEST(EndToEnd, RefinementsBringTheStackCloserToTheTruth) {
    struct Case {
        const char* name;
        synth::Subject subject;
        // The least gain asked for. 0.25 dB is about 6 % less mean squared error and 0.35 dB about
        // 8 %, so a change to the scene options can use up the margin without any change to the
        // stacking.
        double margin;  // dB
    };
    for (const Case& c : {Case{"planet", synth::Subject::planet, 0.25},
                          Case{"surface", synth::Subject::surface, 0.35}}) {
        SCOPED_TRACE(c.name);
        synth::SceneOptions options;
        options.width = 320;
        options.height = 240;
        options.frameCount = 100;
        options.subject = c.subject;
        const synth::Scene scene = synth::makeScene(options);
        const Plane truth = channelOf(synth::truth(scene), 0);
        double psnr[2] = {0.0, 0.0};
        // Both passes use the same scene and differ in subPixelStacking alone, so the difference
        // in psnr comes from that setting.
        for (const bool refined : {false, true}) {
            Stacked run;
            stackScene(run, scene, [&](session::TSessionSettings& settings) {
                if (c.subject == synth::Subject::surface) {
                    // Called before the two assignments below, so they hold whatever the recording
                    // type sets.
                    session::chooseRecordingType(settings, session::RecordingType::surface);
                }
                settings.atPercentage1 = 20;
                settings.subPixelStacking = refined;
            });
            if (HasFatalFailure()) return;
            const session::TProcessingSession& session = run.f.session;
            testing::CompareOptions compare;
            compare.maxShift = 6;
            compare.maskFraction = 0.0;
            compare.centreX = options.width / 2.0 + session.viewOffsetX;
            compare.centreY = options.height / 2.0 + session.viewOffsetY;
            const session::TImageStack& stack = session.finalStack;
            // A surface is compared by its inner part about the given centre, a planet by its
            // whole plane. The centre set above therefore has no effect on the planet case.
            psnr[refined ? 1 : 0] =
                c.subject == synth::Subject::surface
                    ? testing::registerToTruth(inner(planeOf(stack, stack.pixels), 40), truth,
                                               compare)
                          .psnr
                    : testing::registeredPsnr(planeOf(stack, stack.pixels), truth, 12);
        }
        std::printf("%s: sub-pixel stacking %.2f dB, whole pixels %.2f dB\n", c.name, psnr[1],
                    psnr[0]);
        EXPECT_GT(psnr[1], psnr[0] + c.margin);
    }
}

TEST(EndToEnd, DerotationUndoesAFieldRotation) {
    synth::SceneOptions options;
    options.width = 320;
    options.height = 240;
    options.frameCount = 80;
    options.rotationDegrees = 6.0;
    const synth::Scene scene = synth::makeScene(options);
    const Plane truth = channelOf(synth::truth(scene), 0);
    double psnr[2] = {0.0, 0.0};
    for (const bool derotate : {false, true}) {
        Stacked run;
        stackScene(run, scene, [&](session::TSessionSettings& settings) {
            // Takes in the full recording, so both stacks contain the whole range of angles from
            // 0° to 6°.
            settings.atPercentage1 = 100;
            settings.Active = derotate;
            // The scene turns counter-clockwise by 6° from the first frame to the last; a
            // positive rotation turns each frame back (frame i by i / N of the last one).
            settings.RotationFirstFrame = 0;
            // The last frame has index 79 of 80 and gets 79 / 80 of the stored value, so that
            // value must be a little above 6°: 600 * 80 / 79 = 607.6 rounds to 608 hundredths, and
            // 608 * 79 / 80 = 600.4 brings the last frame to 6.00°. The rotations are set in both
            // passes; Active alone decides whether they are used.
            settings.RotationLastFrame = static_cast<std::int32_t>(
                std::lround(600.0 * options.frameCount / (options.frameCount - 1)));
        });
        if (HasFatalFailure()) return;
        const session::TImageStack& stack = run.f.session.finalStack;
        psnr[derotate ? 1 : 0] = testing::registeredPsnr(planeOf(stack, stack.pixels), truth, 12);
    }
    std::printf("rotated 6 degrees: stack %.2f dB, derotated %.2f dB\n", psnr[0], psnr[1]);
    EXPECT_GT(psnr[1], psnr[0] + 1.0);
}

TEST(EndToEnd, MasterDarkAndFlatBringTheStackCloserToTheTruth) {
    testing::TempDir dir;
    synth::SceneOptions options;
    options.width = 320;
    options.height = 240;
    options.frameCount = 100;
    options.darkSignal = true;
    options.vignetting = 0.4;
    options.dustMotes = 4;
    // Copied from the recording's options, so the darks and flats have the same size, dark signal,
    // vignetting and dust as the frames they are to correct. Only the kind and the frame count
    // differ.
    synth::SceneOptions darks = options;
    darks.kind = synth::Kind::dark;
    darks.frameCount = 40;
    synth::SceneOptions flats = options;
    flats.kind = synth::Kind::flat;
    flats.frameCount = 40;
    const auto darkTif = dir.path() / "master_dark.tif";
    const auto flatTif = dir.path() / "master_flat.tif";

    // The masters, made from their recordings as "orvanta-cli master" makes them.
    auto makeMaster = [&](const synth::SceneOptions& kind, const std::string& name,
                          const std::filesystem::path& out, bool withDark) {
        const auto file = dir.path() / name;
        ASSERT_TRUE(synth::writeSer(file, kind));
        // A fresh fixture for each master, so nothing loaded for one is carried into the next.
        testing::PipelineFixture f;
        f.open(file);
        if (withDark) {
            ASSERT_TRUE(
                calibration::LoadImageToImgWordRGBextra(darkTif, f.session.masterDark, false).ok);
            // Loading fills masterDark but the flag is set by hand here, as the calibrated pass
            // below does for both masters.
            f.session.darkLoaded = true;
        }
        ASSERT_EQ(app::CreateMasterFrame(f.pipeline, out, withDark, 2).outcome,
                  app::MasterFrameOutcome::written);
    };
    // The dark must come first: the flat is made with the dark applied and reads its file. Fatal
    // failures inside the lambda leave only the lambda, hence the check after both calls.
    makeMaster(darks, "darks.ser", darkTif, false);
    makeMaster(flats, "flats.ser", flatTif, true);
    if (HasFatalFailure()) return;

    const synth::Scene scene = synth::makeScene(options);
    const Plane truth = channelOf(synth::truth(scene), 0);
    double psnr[2] = {0.0, 0.0};
    for (const bool calibrated : {false, true}) {
        Stacked run;
        // The masters belong to the session, which stackScene does not let the caller touch before
        // it stacks. The calibrated pass therefore stacks once without them and then again on the
        // same open recording and grid.
        stackScene(run, scene, [](session::TSessionSettings&) {});
        if (HasFatalFailure()) return;
        if (calibrated) {
            // Stacked again with the masters loaded.
            testing::PipelineFixture& f = run.f;
            ASSERT_TRUE(
                calibration::LoadImageToImgWordRGBextra(darkTif, f.session.masterDark, false).ok);
            ASSERT_TRUE(
                calibration::LoadImageToImgWordRGBextra(flatTif, f.session.masterFlat, true).ok);
            f.session.darkLoaded = true;
            f.session.flatLoaded = true;
            // The quality was estimated on uncalibrated frames during the first stacking. Clearing
            // the flag has it estimated again with the masters in place; otherwise the old ranking
            // would still count as done.
            f.session.frames.qualityEstimated = false;
            app::ProcessingDriver driver(f.pipeline);
            driver.Process(false);
            ASSERT_FALSE(driver.halted());
        }
        const session::TImageStack& stack = run.f.session.finalStack;
        psnr[calibrated ? 1 : 0] = testing::registeredPsnr(planeOf(stack, stack.pixels), truth, 12);
    }
    std::printf(
        "with sensor defects: stack %.2f dB, calibrated with master dark and flat %.2f dB\n",
        psnr[0], psnr[1]);
    // 1 dB is about 20 % less mean squared error, as 10^(1/10) is 1.26.
    EXPECT_GT(psnr[1], psnr[0] + 1.0);
}

}  // namespace
}  // namespace orvanta
