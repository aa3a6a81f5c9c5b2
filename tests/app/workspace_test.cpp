/*
 * These tests run a workspace from opening a recording to stacks and master frames on disk, using
 * a small synthetic planet recording and a host that records notes, messages and calls. The
 * fixture makes one program core per test, and the workspaces built on it share its settings, so a
 * setting changed in a test holds for the workspaces opened after it. A recording is opened first;
 * stacking, analysing, expanding and making masters then work on that session. Results come back
 * as outcome values, while the words for the user are found in the run message or at the host.
 */
#include "app/workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "app/program_core.h"
#include "image/image_save.h"
#include "support/planet_recording.h"
#include "support/recording_host.h"
#include "support/ser_fixture.h"
#include "support/synthetic_planet.h"
#include "support/temp_dir.h"
#include "threadpool/main_thread_queue.h"

namespace orvanta::app {
namespace {

// A program core whose files live in the test's folder, with a planet recording beside.
struct WorkspaceTest : ::testing::Test {
    // Members are destroyed in reverse order, so the core closes while the host it refers to and
    // the folder holding its log still exist. Keep the core declared after both.
    testing::TempDir dir;
    testing::RecordingHost host;
    std::unique_ptr<ProgramCore> core;
    std::filesystem::path recording;

    void SetUp() override {
        // The test's thread plays the main thread, so the queue is bound to it before any run can
        // use it.
        threadpool::mainThreadQueue().bindToCurrentThread();
        StartupOptions options;
        options.paths = resolveProgramPaths(dir.path(), true, nullptr, nullptr, nullptr);
        options.applyPriority = false;
        core = std::make_unique<ProgramCore>(host, options);
        // Set after construction, since the core reads its settings then. The small alignment
        // point size leaves room for points in a 96 x 80 frame.
        core->settings.multithreading = 2;
        core->settings.MAP_AP_size = 24;

        // The fixed seed gives the same noise on each run, so quality order and point counts do
        // not vary between runs.
        std::mt19937 random(3);
        const auto planet = testing::sharpPlanet(96, 80, 48, 40, 26);
        std::string payload;
        // The blur is 0.5, 1.5 or 2.5 in turn, because % binds before +. The 12 frames thus hold
        // four of each sharpness, which gives the quality sorting something to tell apart.
        for (int f = 0; f < 12; ++f) {
            payload += testing::eightBitSamples(testing::blurred(planet, 0.5 + f % 3), 1.0, random);
        }
        // The recording lies in a folder of its own, so an output folder taken from the recording
        // can be told from the program folder.
        std::filesystem::create_directories(dir.path() / "night");
        recording =
            dir.write("night/jup.ser",
                      testing::serFile(
                          {.width = 96, .height = 80, .pixelDepth = 8, .frameCount = 12}, payload));
    }
};

TEST_F(WorkspaceTest, OpensAndStacksWithAGridWhenThereAreNoPoints) {
    Workspace workspace(*core, host);
    const OpenOutcome opened = workspace.open({.paths = {recording}});
    ASSERT_EQ(opened.status, OpenOutcome::Status::opened) << opened.message;
    EXPECT_EQ(workspace.session().frames.count, 12);
    // With no folder asked for, output goes beside the recording, and the same folder is
    // remembered in the settings.
    EXPECT_EQ(workspace.session().outputFolder, dir.path() / "night");
    EXPECT_EQ(core->settings.avi, (dir.path() / "night").string());

    // Nothing to open leaves the session as it was.
    const OpenOutcome nothing = workspace.open({.paths = {dir.path() / "gone.ser"}});
    EXPECT_EQ(nothing.status, OpenOutcome::Status::nothingFound);
    EXPECT_EQ(workspace.session().frames.count, 12);

    // Without points a stacking run writes nothing.
    EXPECT_EQ(workspace.stack({}), RunOutcome::nothingWritten);

    StackOptions options;
    options.gridWhenNoPoints = true;
    options.outputFolder = dir.path() / "out";
    ASSERT_EQ(workspace.stack(options), RunOutcome::done) << host.note;
    const std::int32_t points = workspace.session().frames.numAlignmentPoints;
    ASSERT_GT(points, 0);
    // The number of points must reach the user as well as the session. The text is compared whole,
    // including the blanks the recording host puts after "note".
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(),
                        "note   " + std::to_string(points) + " APs"),
              host.calls.end());
    ASSERT_FALSE(workspace.session().outputsWritten.empty());
    for (const auto& file : workspace.session().outputsWritten) {
        EXPECT_EQ(file.string().rfind((dir.path() / "out").string(), 0), 0u) << file;
    }
}

// Frames that cannot be read are never lost without a word: unreadable when analysed, they
// are left out of the stacks and said; unreadable once the frames are sorted (the recording
// changed while it was stacked), the run fails before a stack lacking them is written.
TEST_F(WorkspaceTest, FramesThatCannotBeReadAreSaidOrFailTheRun) {
    core->settings.buffering = session::kNoBuffering;  // the stacking reads the frames again
    StackOptions options;
    options.gridWhenNoPoints = true;
    options.outputFolder = dir.path() / "out";
    {
        // A folder of pictures, one of them broken.
        ASSERT_FALSE(testing::writePlanetFolder(dir, "folder", 96, 80, 8).empty());
        // Overwrites one picture before the folder is opened, so the frame is already bad when it
        // is analysed. It is frame 3 counted from 0.
        dir.write("folder/f3.png", "not a picture any more");
        Workspace workspace(*core, host);
        ASSERT_EQ(workspace.open({.paths = {dir.path() / "folder"}}).status,
                  OpenOutcome::Status::opened);
        // A bad frame at this stage does not fail the run; the stack is made from the others.
        ASSERT_EQ(workspace.stack(options), RunOutcome::done) << workspace.runMessage();
        EXPECT_EQ(workspace.session().unreadableFrames(), (std::vector<std::int32_t>{3}));
        ASSERT_FALSE(host.messages.empty());
        EXPECT_EQ(host.messages.back().rfind("1 frame could not be read and is left out: ", 0), 0u)
            << host.messages.back();
        // Being left out means the frame's selection mark is 0, while the frame keeps its index
        // and the later frames do not move up.
        EXPECT_EQ(workspace.session().frames.selectedFrames[3], 0);
        EXPECT_FALSE(workspace.session().outputsWritten.empty());
    }
    {
        Workspace workspace(*core, host);
        ASSERT_EQ(workspace.open({.paths = {recording}}).status, OpenOutcome::Status::opened);
        // The hook runs inside the stack call at the end of each stage. Cutting the file at
        // "sorted" lets analysis see whole frames and leaves the damage for the stacking to find.
        options.stageEnd = [this](StageEnd end, analysis::Pipeline&) {
            // The new length is the 178-byte SER header plus 3 frames of 96 x 80 = 7680 bytes,
            // 23218 in all, so frames 0 to 2 remain and 3 to 11 are gone. With buffered frames the
            // stacking might not notice.
            if (end == StageEnd::sorted) std::filesystem::resize_file(recording, 178 + 3 * 96 * 80);
        };
        EXPECT_EQ(workspace.stack(options), RunOutcome::halted);
        EXPECT_NE(workspace.runMessage().find("could not be read any more"), std::string::npos)
            << workspace.runMessage();
        EXPECT_TRUE(workspace.session().outputsWritten.empty());
    }
}

TEST_F(WorkspaceTest, ExpandStartsTheNextRunAtTheFirstPiece) {
    Workspace workspace(*core, host);
    ASSERT_EQ(workspace.open({.paths = {recording}}).status, OpenOutcome::Status::opened);
    // Max is limited to the last frame, 11: (11 - 0) div 4 pieces, [0,4) and [4,8).
    EXPECT_EQ(workspace.expand({.min = 0, .max = 99, .frames = 4, .between = 4}),
              ExpandOutcome::expanded);
    // Container 0 is still the whole recording and the pieces follow as 1 and 2, hence three
    // containers. The next run starts at 1 to pass over the original.
    EXPECT_EQ(workspace.startIndex(), 1);
    EXPECT_EQ(workspace.source().numContainers(), 3);
    // The end frame is exclusive: the second piece holds frames 4 to 7.
    EXPECT_EQ(workspace.source().getContainerEndFrame(2), 8);
    EXPECT_TRUE(workspace.session().recordingsExpanded);
    // The minimum of 20 lies past the last frame, 11, so no piece fits between the limits.
    EXPECT_EQ(workspace.expand({.min = 20, .max = 99, .frames = 4, .between = 4}),
              ExpandOutcome::noPiece);

    // A new opening starts from the first recording again.
    ASSERT_EQ(workspace.open({.paths = {recording}}).status, OpenOutcome::Status::opened);
    EXPECT_EQ(workspace.startIndex(), 0);
    EXPECT_FALSE(workspace.session().recordingsExpanded);
}

TEST_F(WorkspaceTest, AMasterOfNoReadableFrameIsNotWritten) {
    Workspace workspace(*core, host);
    // The recording opens, then loses its frames (cut short while open).
    const auto ser =
        dir.write("cut.ser", testing::serFile({.width = 8, .height = 4, .frameCount = 2},
                                              std::string(8 * 4 * 2, '\x40')));
    ASSERT_EQ(workspace.open({.paths = {ser}}).status, OpenOutcome::Status::opened);
    // Leaves just the SER header, which still announces 2 frames while none of their bytes follow.
    // The cut comes after opening, so the failure appears on reading.
    std::filesystem::resize_file(ser, 178);
    const auto master = dir.path() / "master.tif";
    const MasterFrameResult result = workspace.createMasterFrame(master);
    EXPECT_EQ(result.outcome, MasterFrameOutcome::unreadable);
    EXPECT_FALSE(result.message.empty());
    // A failed master must not leave a file behind that could later be loaded as a real one.
    EXPECT_FALSE(std::filesystem::exists(master));
    EXPECT_NE(host.note, "Done!");
    // The processing flag has to be cleared on the failing path too, or the session would go on
    // looking busy.
    EXPECT_FALSE(workspace.session().processing);
}

TEST_F(WorkspaceTest, AMasterThatCannotBeReadLeavesTheLoadedOne) {
    Workspace workspace(*core, host);
    ASSERT_EQ(workspace.open({.paths = {recording}}).status, OpenOutcome::Status::opened);
    const auto master = dir.path() / "master.tif";
    // The master is made from the open recording, so it has the frame size of 96 x 80 that is
    // checked below.
    ASSERT_EQ(workspace.createMasterFrame(master).outcome, MasterFrameOutcome::written);

    ASSERT_TRUE(workspace.loadMaster(MasterKind::dark, master).ok);
    EXPECT_TRUE(workspace.session().darkLoaded);
    const auto missing = dir.path() / "missing.tif";
    const calibration::MasterLoadResult result = workspace.loadMaster(MasterKind::dark, missing);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(missing.string()), std::string::npos) << result.message;
    // A failed load replaces nothing: both the flag and the picture of the earlier dark are still
    // there.
    EXPECT_TRUE(workspace.session().darkLoaded);
    EXPECT_EQ(workspace.session().masterDark.Img.R.width, 96);

    workspace.clearMasters();
    EXPECT_FALSE(workspace.session().darkLoaded);
    EXPECT_FALSE(workspace.session().flatLoaded);
}

TEST_F(WorkspaceTest, AMasterOfAnotherSizeIsNamedAndTheUserHearsWhenItIsSwitchedOff) {
    Workspace workspace(*core, host);
    ASSERT_EQ(workspace.open({.paths = {recording}}).status, OpenOutcome::Status::opened);
    const auto fitting = dir.path() / "dark.tif";
    ASSERT_EQ(workspace.createMasterFrame(fitting).outcome, MasterFrameOutcome::written);
    image::TImgWord small;
    image::setSizeImgWord(small, 64, 48, true);
    const auto other = dir.path() / "flat.tif";
    // Saved as a proper picture of 64 x 48, so that its size is the one thing wrong with it.
    ASSERT_TRUE(image::saveImgWord(small, other, false).ok);

    ASSERT_TRUE(workspace.loadMaster(MasterKind::dark, fitting).ok);
    EXPECT_EQ(workspace.masterMismatch(), "");
    // Loading accepts a master of any readable size here; the fit is judged separately, against
    // the frames that are open.
    ASSERT_TRUE(workspace.loadMaster(MasterKind::flat, other).ok);
    const std::string mismatch = "The master flat (64 x 48) does not fit the frames (96 x 80)";
    EXPECT_EQ(workspace.masterMismatch(), mismatch);

    // A run goes on without it, and says so once.
    host.messages.clear();
    // The mismatch does not stop the run. Just the flat that does not fit is switched off, and the
    // dark stays loaded.
    ASSERT_EQ(workspace.analyse(), RunOutcome::done);
    EXPECT_FALSE(workspace.session().flatLoaded);
    EXPECT_TRUE(workspace.session().darkLoaded);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].rfind(mismatch + ": it is switched off", 0), 0u) << host.messages[0];
    // The flat is no longer loaded, so there is nothing left to report and the message count stays
    // at 1.
    ASSERT_EQ(workspace.analyse(), RunOutcome::done);
    EXPECT_EQ(host.messages.size(), 1u);
}

// The output folder is made or refused before any stage runs, so that a run is not wasted
// on stacks that cannot be written.
TEST_F(WorkspaceTest, TheOutputFolderIsMadeOrRefusedBeforeTheRun) {
    StackOptions options;
    options.gridWhenNoPoints = true;
    {
        // plain.txt is a file, so no folder can be made below it.
        const auto blocked = dir.write("plain.txt", "x") / "out";
        options.outputFolder = blocked;
        Workspace workspace(*core, host);
        ASSERT_EQ(workspace.open({.paths = {recording}}).status, OpenOutcome::Status::opened);
        // Forgets the calls made while opening. The message must then be the one call left, which
        // shows that no stage reported anything before the refusal.
        host.calls.clear();
        EXPECT_EQ(workspace.stack(options), RunOutcome::cannotWrite);
        EXPECT_EQ(
            workspace.runMessage().rfind("Could not create the folder " + blocked.string(), 0), 0u)
            << workspace.runMessage();
        EXPECT_EQ(host.calls, std::vector<std::string>{"message " + workspace.runMessage()});
    }
    // A missing folder is made whether the stacks go into sub-folders or not.
    for (const bool folders : {false, true}) {
        SCOPED_TRACE(folders);
        core->settings.folders = folders;
        // The parent folder is missing as well, and each round has its own, so the second round
        // cannot profit from a folder made by the first.
        options.outputFolder = dir.path() / (folders ? "a" : "b") / "out";
        Workspace workspace(*core, host);
        ASSERT_EQ(workspace.open({.paths = {recording}}).status, OpenOutcome::Status::opened);
        ASSERT_EQ(workspace.stack(options), RunOutcome::done) << workspace.runMessage();
        ASSERT_EQ(workspace.session().outputsWritten.size(), 1u);
        // With sub-folders on, the stack goes one level deeper, into QZ_p50; otherwise it lies
        // directly in the output folder.
        EXPECT_EQ(workspace.session().outputsWritten[0].parent_path(),
                  folders ? *options.outputFolder / "QZ_p50" : *options.outputFolder);
    }
}

// A remembered output size holds only within the size sliders: the size limits and twice the
// 96 x 80 frame.
TEST_F(WorkspaceTest, TheRememberedOutputSizeStaysWithinTheSliders) {
    struct Case {
        bool remember;
        bool surface;
        std::int32_t prefWidth, prefHeight, maxWidth, maxHeight;
        std::int32_t width, height;
    };
    // Each side is limited by itself to the smaller of its maximum and twice the frame. 1600 x
    // 1600 becomes 192 x 160; with a maximum width of 128 the width becomes 128, while a height of
    // 152 is under 160 and stays. When nothing is remembered, or for a surface recording, the size
    // is that of the frame.
    for (const Case& c : {
             Case{true, false, 136, 128, 8000, 6000, 136, 128},
             Case{true, false, 1600, 1600, 8000, 6000, 192, 160},
             Case{true, false, 1600, 152, 128, 6000, 128, 152},
             Case{true, false, 160, 1600, 8000, 144, 160, 144},
             Case{false, false, 1600, 1600, 8000, 6000, 96, 80},
             Case{true, true, 1600, 1600, 8000, 6000, 96, 80},
         }) {
        SCOPED_TRACE(::testing::Message()
                     << c.remember << c.surface << " " << c.prefWidth << "x" << c.prefHeight
                     << " max " << c.maxWidth << "x" << c.maxHeight);
        core->settings.rememberSize = c.remember;
        session::chooseRecordingType(core->settings, c.surface ? session::RecordingType::surface
                                                               : session::RecordingType::planet);
        core->settings.prefWidth = c.prefWidth;
        core->settings.prefHeight = c.prefHeight;
        core->settings.maxWidth = c.maxWidth;
        core->settings.maxHeight = c.maxHeight;
        // The output size is settled on opening, so the settings are in place first and each row
        // opens a fresh workspace.
        Workspace workspace(*core, host);
        ASSERT_EQ(workspace.open({.paths = {recording}}).status, OpenOutcome::Status::opened);
        EXPECT_EQ(workspace.session().outputWidth, c.width);
        EXPECT_EQ(workspace.session().outputHeight, c.height);
    }
}

}  // namespace
}  // namespace orvanta::app
