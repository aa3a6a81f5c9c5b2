/*
 * Drives whole runs of ProcessingDriver over small synthetic planet recordings and checks the
 * session, the files written and what the host was shown. A test sets options, opens a recording,
 * builds a driver on the pipeline and calls Process: with true the run ends after the analysis,
 * with false it goes on to stacking where alignment points exist. The stageEnd callback lets some
 * tests look at the session between stages. The blur given to a frame is the known truth: the less
 * blur, the better the frame must rank.
 */
#include "app/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "analysis/pipeline.h"
#include "app/open_recording.h"
#include "session/processing_session.h"
#include "sources/tiny_avi.h"
#include "support/pipeline_fixture.h"
#include "support/recording_host.h"
#include "support/ser_fixture.h"
#include "support/synthetic_planet.h"
#include "support/temp_dir.h"
#include "threadpool/main_thread_queue.h"

namespace orvanta::app {
namespace {

using session::Stage;
using session::StageState;

// A recording of `blurs.size()` frames of the same planet, frame k blurred by blurs[k]
// and moved about a little, as an 8-bit SER file.
std::filesystem::path blurredRecording(const testing::TempDir& dir,
                                       const std::vector<double>& blurs,
                                       const std::string& name = "planet.ser") {
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    // The fixed seed gives the same shifts and samples for the same blurs, so a recording written
    // twice is identical.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> shift(-6.0, 6.0);
    std::string payload;
    for (const double sigma : blurs) {
        // The planet's centre stays within 6 px of (80, 60), the middle of the frame.
        const auto planet =
            testing::sharpPlanet(kWidth, kHeight, 80 + shift(random), 60 + shift(random), 38);
        payload += testing::eightBitSamples(testing::blurred(planet, sigma), 1.5, random);
    }
    return dir.write(name, testing::serFile({.width = kWidth,
                                             .height = kHeight,
                                             .pixelDepth = 8,
                                             .frameCount = static_cast<std::int32_t>(blurs.size())},
                                            payload));
}

// Spearman's rank correlation of two equally long series.
double spearman(const std::vector<double>& a, const std::vector<double>& b) {
    // Gives for v[i] its place in ascending order: {3, 1, 2} sorts as indices 1, 2, 0 and yields
    // {2, 0, 1}. Equal values still get different ranks, in no set order.
    const auto ranks = [](const std::vector<double>& v) {
        std::vector<std::size_t> index(v.size());
        std::iota(index.begin(), index.end(), 0);
        std::sort(index.begin(), index.end(),
                  [&](std::size_t i, std::size_t j) { return v[i] < v[j]; });
        std::vector<double> r(v.size());
        for (std::size_t k = 0; k < index.size(); ++k) r[index[k]] = static_cast<double>(k);
        return r;
    };
    const auto ra = ranks(a);
    const auto rb = ranks(b);
    double d2 = 0.0;
    for (std::size_t i = 0; i < ra.size(); ++i) d2 += (ra[i] - rb[i]) * (ra[i] - rb[i]);
    const double n = static_cast<double>(a.size());
    // Same order gives 1, opposite order -1: for three values, ranks 0, 1, 2 against 2, 1, 0 make
    // d2 = 8 and 1 - 48 / 24 = -1. Needs at least two values, or the divisor is 0.
    return 1.0 - 6.0 * d2 / (n * (n * n - 1.0));
}

// A host that asks to cancel once the analysis stage is running.
class CancellingHost : public testing::RecordingHost {
public:
    // Not owned. Points at the session's run flag and has to be set before the run; while null,
    // this host never cancels.
    std::atomic<bool>* processing = nullptr;
    void setStageState(Stage stage, StageState state) override {
        RecordingHost::setStageState(stage, state);
        // Only armed here; the flag falls at the next pumpEvents, so the cancel arrives while the
        // stage is under way and not as it is being announced.
        if (stage == Stage::buffer && state == StageState::running) armed_ = true;
    }
    void pumpEvents() override {
        RecordingHost::pumpEvents();
        if (armed_ && processing != nullptr) processing->store(false);
    }

private:
    bool armed_ = false;
};

using Fixture = testing::PipelineFixture;

TEST(Driver, AnalysisRanksFramesByTheirBlur) {
    testing::TempDir dir;
    std::vector<double> blurs;
    std::mt19937 random(3);
    // Blurs from 0 to 5.8 in steps of 0.2, then shuffled, so that ranking by frame number would
    // not pass.
    for (int k = 0; k < 30; ++k) blurs.push_back(0.2 * k);
    std::shuffle(blurs.begin(), blurs.end(), random);
    const auto file = blurredRecording(dir, blurs);
    for (const bool edge : {false, true}) {
        SCOPED_TRACE(edge ? "edge" : "gradient");
        Fixture f;
        f.settings.gradient = !edge;
        f.settings.edge = edge;
        f.settings.DiscardWorstGlobalQuality = false;
        f.settings.TurnOffMisformedFrames = false;
        f.open(file);
        testing::RecordingHost& host = f.host;
        analysis::Pipeline& pipeline = f.pipeline;
        ProcessingDriver driver(pipeline);
        driver.Process(true);
        ASSERT_FALSE(driver.halted()) << (host.messages.empty() ? "" : host.messages.front());
        ASSERT_TRUE(f.session.frames.qualityEstimated);
        std::vector<double> ranks;
        for (std::size_t k = 0; k < blurs.size(); ++k) {
            ranks.push_back(f.session.frames.items[k].orderedPosition);
        }
        // Position 0 is the best frame, so blur and position rise together. With 30 frames, a
        // value above 0.9 allows a sum of squared rank differences of up to 449.
        EXPECT_GT(spearman(blurs, ranks), 0.9);
        // The centre follows the planet.
        EXPECT_NEAR(f.session.frames.items[0].cogX, 80, 8);
    }
}

TEST(Driver, AnalyseOnlyShowsItsStagesAndEndsDone) {
    testing::TempDir dir;
    Fixture f;
    // Frame 0 has no blur, which is what the check of sortedOrder at the end relies on.
    f.open(blurredRecording(dir, {0.0, 1.0, 2.0, 0.5, 1.5}));
    testing::RecordingHost& host = f.host;
    analysis::Pipeline& pipeline = f.pipeline;
    ProcessingDriver driver(pipeline);
    driver.Process(true);
    EXPECT_FALSE(driver.halted());
    EXPECT_FALSE(driver.cancelled());
    EXPECT_EQ(host.stageStates[Stage::buffer], StageState::done);
    EXPECT_EQ(host.stageStates[Stage::reference], StageState::waiting);
    EXPECT_NE(host.stageTimes[Stage::buffer].find(" sec."), std::string::npos);
    EXPECT_EQ(host.note, "Done!");
    EXPECT_EQ(host.status[session::StatusPanel::frameCount], "#F 5");
    EXPECT_EQ(host.status[session::StatusPanel::recording], "planet.ser   Done");
    EXPECT_FALSE(host.controls[session::Control::stack]);  // no alignment points yet
    EXPECT_FALSE(host.controls[session::Control::cancel]);
    EXPECT_FALSE(f.session.processing);
    EXPECT_EQ(f.session.frames.sortedOrder.size(), 5u);
    EXPECT_EQ(f.session.frames.sortedOrder.front(), 0);  // the sharpest frame
}

TEST(Driver, CancelDuringTheAnalysis) {
    testing::TempDir dir;
    Fixture f;
    f.open(blurredRecording(dir, std::vector<double>(40, 0.5)));
    CancellingHost host;
    host.processing = &f.session.processing;
    // The fixture's own pipeline reports to its plain host, so a second one is built over the same
    // session, settings and source with the cancelling host.
    analysis::Pipeline pipeline{f.session, f.settings, f.source, f.deadPixels, host, true};
    ProcessingDriver driver(pipeline);
    driver.Process(true);
    EXPECT_TRUE(driver.cancelled());
    // A cancelled stage is shown as failed with no time, and its qualities do not count as
    // estimated.
    EXPECT_EQ(host.stageStates[Stage::buffer], StageState::failed);
    EXPECT_EQ(host.stageTimes[Stage::buffer], "N/A");
    EXPECT_EQ(host.note, "Processing Cancelled!");
    EXPECT_EQ(host.status[session::StatusPanel::recording], "planet.ser   Cancelled");
    EXPECT_FALSE(f.session.frames.qualityEstimated);
}

TEST(Driver, StackingWithoutPointsAndUnavailableStages) {
    testing::TempDir dir;
    const auto file = blurredRecording(dir, {0.0, 1.0, 2.0});
    {
        Fixture f;
        f.open(file);
        testing::RecordingHost& host = f.host;
        analysis::Pipeline& pipeline = f.pipeline;
        ProcessingDriver driver(pipeline);
        // With no alignment points there is nothing to stack: the run still ends normally, but no
        // stack path is recorded.
        driver.Process(false);
        EXPECT_FALSE(driver.halted());
        EXPECT_EQ(host.note, "Done!");
        EXPECT_EQ(host.status[session::StatusPanel::fileNumber], "1/1");
        EXPECT_TRUE(f.session.lastStackPath.empty());
    }
    {
        Fixture f;
        f.settings.Planet = false;
        f.settings.Surface = false;
        f.settings.Deepsky = true;
        f.open(file);
        testing::RecordingHost& host = f.host;
        analysis::Pipeline& pipeline = f.pipeline;
        ProcessingDriver driver(pipeline);
        driver.Process(true);
        // Star fields are rated by their stars: a planet has none to align on, and the frames
        // after the first cannot be placed: they are left out, and that is said.
        EXPECT_FALSE(driver.halted());
        // Frame numbers in the message start at 0; frame 0 is missing from it because the others
        // are placed against it.
        EXPECT_EQ(host.messages,
                  std::vector<std::string>{
                      "2 frames could not be placed by their stars and are left out (1, 2)"});
        EXPECT_TRUE(f.session.starAlignment);
        for (std::int32_t i = 0; i < f.session.frames.count; ++i) {
            EXPECT_GE(f.session.starTrek.StarCount(i), 0);
            EXPECT_LE(f.session.frames.items[static_cast<std::size_t>(i)].quality, 0.0);
        }
        EXPECT_FALSE(f.session.processing);
        EXPECT_TRUE(host.controls[session::Control::controls]);
    }
}

TEST(Driver, StackingAfterAnAnalysisSortsAgainWithoutANewAnalysis) {
    testing::TempDir dir;
    Fixture f;
    f.settings.DiscardWorstGlobalQuality = false;
    f.open(blurredRecording(dir, {0.0, 1.0, 2.0, 0.5, 1.5}));
    ProcessingDriver driver(f.pipeline);
    std::vector<StageEnd> ends;
    driver.stageEnd = [&ends](StageEnd end, analysis::Pipeline&) { ends.push_back(end); };
    driver.Process(true);
    ASSERT_TRUE(f.session.frames.qualityEstimated);
    ASSERT_EQ(f.session.frames.sortedOrder.front(), 0);
    // The order of the callbacks is part of the contract: analysis, sorting, then ordering for the
    // points.
    EXPECT_EQ(ends, (std::vector<StageEnd>{StageEnd::analysed, StageEnd::sorted,
                                           StageEnd::pointsOrdered}));

    // The user drops the sharpest frame and places a point, then stacks.
    f.session.SetFrameStatus(0, false, false, false);
    // Points are counted from 1, so a single point sits at index 1.
    f.session.frames.numAlignmentPoints = 1;
    f.session.frames.AlignmentPoints[1].rect = {40, 40, 80, 80};
    // Assigned in place, so the pipeline keeps the same host object while the records of the first
    // run are dropped; that lets the count below prove that the analysis was not repeated.
    f.host = testing::RecordingHost{};
    ends.clear();
    driver.Process(false);
    EXPECT_EQ(f.host.stageStates.count(Stage::buffer), 0u);  // not analysed again
    EXPECT_EQ(ends, (std::vector<StageEnd>{StageEnd::sorted, StageEnd::pointsOrdered,
                                           StageEnd::pointsAligned}));
    // The dropped frame is not removed: it gets the deselected quality and sorts to the end, so
    // the order still holds all five frames.
    EXPECT_EQ(f.session.frames.items[0].quality, session::kQualityDeselected);
    EXPECT_EQ(f.session.frames.sortedOrder.back(), 0);
    EXPECT_EQ(f.session.frames.AlignmentPoints[1].order.size(), 5u);  // local qualities made
    // The reference is built, the point aligned in its frames, stacked and written.
    for (const Stage stage :
         {Stage::reference, Stage::align, Stage::stack, Stage::map1, Stage::map2})
        EXPECT_EQ(f.host.stageStates[stage], StageState::done);
    const auto& ap = f.session.frames.AlignmentPoints[1];
    // Ranks run from 0 to maxRank, and an alignment at the point ends as a success or a failure
    // for each of them, hence the + 1.
    EXPECT_EQ(ap.num_alignments_succes + ap.num_alignments_fail, f.session.maxRank + 1);
    EXPECT_FALSE(driver.halted());
    EXPECT_TRUE(f.host.messages.empty());
    ASSERT_EQ(f.session.outputsWritten.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(f.session.outputsWritten[0]));
    EXPECT_EQ(f.session.lastStackPath, f.session.outputsWritten[0].string());
    // The host hears of it, to hand it on.
    ASSERT_EQ(f.host.writtenStacks.size(), 1u);
    EXPECT_EQ(f.host.writtenStacks[0].first, f.session.outputsWritten[0]);
    EXPECT_TRUE(f.host.writtenStacks[0].second.empty());
}

// With buffering the analysis keeps only the cut-outs of the best frames (the largest stack
// or the reference, and a quarter more); the stack comes out exactly as without buffering.
TEST(Driver, BufferingKeepsTheBestFramesAndChangesNoResult) {
    testing::TempDir dir;
    std::vector<double> blurs;
    for (int k = 0; k < 24; ++k) blurs.push_back(0.1 * k);
    std::shuffle(blurs.begin(), blurs.end(), std::mt19937(3));
    const auto file = blurredRecording(dir, blurs);
    std::vector<std::vector<float>> stacks;
    for (const std::int32_t mode : {session::kBuffering, session::kNoBuffering}) {
        SCOPED_TRACE(mode);
        Fixture f;
        f.settings.buffering = mode;
        f.settings.AutoReferenceSize = false;
        // The reference needs 10 frames and the stack 25% of 24, which is 6; the larger, 10, and a
        // quarter more gives 12.5, cut to 12.
        f.settings.refCount = 10;
        f.settings.atPercentage1 = 25;  // 6 frames
        f.settings.DiscardWorstGlobalQuality = false;
        f.open(file);
        f.session.frames.numAlignmentPoints = 1;
        f.session.frames.AlignmentPoints[1].rect = {40, 40, 80, 80};
        ProcessingDriver driver(f.pipeline);
        std::vector<std::pair<double, int>> buffered;  // quality, frame
        std::vector<double> qualities;
        // Looks at the frames just after the analysis, before later stages use them. A width above
        // 0 marks a frame whose cut-out is held.
        driver.stageEnd = [&](StageEnd end, analysis::Pipeline& pipeline) {
            if (end != StageEnd::analysed) return;
            for (int i = 0; i < pipeline.session.frames.count; ++i) {
                const auto& item = pipeline.session.frames.items[static_cast<std::size_t>(i)];
                qualities.push_back(item.quality);
                if (item.imgAvailableWidth > 0) buffered.emplace_back(item.quality, i);
            }
        };
        driver.Process(false);
        ASSERT_FALSE(driver.halted()) << (f.host.messages.empty() ? "" : f.host.messages.back());
        if (mode == session::kBuffering) {
            // max(6, 10) frames and a quarter more: the 12 best.
            ASSERT_EQ(buffered.size(), 12u);
            // Sorting through reverse iterators puts the best first, so qualities[11] is the
            // twelfth best; >= lets a tie for the last place pass.
            std::sort(qualities.rbegin(), qualities.rend());
            for (const auto& [quality, frame] : buffered) EXPECT_GE(quality, qualities[11]);
        } else {
            EXPECT_TRUE(buffered.empty());
        }
        const session::TImageStack& stack = f.session.finalStack;
        // Two empty stacks would compare equal, so the test stops here if nothing was stacked.
        ASSERT_GT(stack.width, 0);
        std::vector<float> values;
        for (int y = 0; y < stack.height; ++y) {
            for (int x = 0; x < stack.width; ++x) {
                values.push_back(stack.pixels[y][x].I);
                values.push_back(stack.pixels[y][x].c);
            }
        }
        stacks.push_back(std::move(values));
    }
    // Exact equality of floats is meant: buffering may change where pixels come from but not one
    // value of the result.
    EXPECT_EQ(stacks[0], stacks[1]);
}

TEST(Driver, ARunOverTwoRecordingsStacksBothAndSkipsOneThatVanished) {
    for (const bool vanished : {false, true}) {
        SCOPED_TRACE(vanished ? "second recording gone" : "both recordings there");
        testing::TempDir dir;
        const auto first = blurredRecording(dir, {0.0, 1.0, 2.0, 0.5}, "jup_001.ser");
        const auto second = blurredRecording(dir, {0.5, 1.5, 0.0, 1.0, 2.0}, "jup_002.ser");
        Fixture f;
        f.settings.folders = false;
        f.open(first);
        // The second recording is queued by name with its five frames, not opened.
        f.source.addMovieFile(second.string(), 0, 5);
        f.session.frames.numAlignmentPoints = 1;
        f.session.frames.AlignmentPoints[1].rect = {40, 40, 80, 80};
        // Removed only after it has been queued, so the run itself has to find it gone; it then
        // goes on without a halt or a message.
        if (vanished) std::filesystem::remove(second);
        ProcessingDriver driver(f.pipeline);
        driver.Process(false);
        EXPECT_FALSE(driver.halted());
        EXPECT_TRUE(f.host.messages.empty());
        std::vector<std::string> names;
        for (const auto& file : f.session.outputsWritten) names.push_back(file.filename().string());
        std::vector<std::string> expected = {"jup_001_QZ_p50_g3_ap1.tif"};
        if (!vanished) expected.push_back("jup_002_QZ_p50_g3_ap1.tif");
        EXPECT_EQ(names, expected);
        // The second recording was analysed afresh: its five frames are ranked.
        if (!vanished) {
            // The first recording has 4 frames, so 5 shows that the session was filled anew from
            // the second.
            EXPECT_EQ(f.session.frames.count, 5);
        }
    }
}

TEST(Driver, ClosingTheRecordingEmptiesTheSession) {
    testing::TempDir dir;
    const auto file = blurredRecording(dir, {0.0, 1.0, 2.0});
    for (const bool surface : {false, true}) {
        SCOPED_TRACE(surface ? "surface" : "planet");
        Fixture f;
        f.open(file);
        // A temporary driver, gone before the recording is closed; the analysis fills the session
        // so that there is something to empty.
        ProcessingDriver(f.pipeline).Process(true);
        f.session.frames.numAlignmentPoints = 2;
        f.settings.Planet = !surface;
        f.settings.Surface = surface;
        CloseCurrentFile(f.session, f.settings, f.source, f.host);
        EXPECT_EQ(f.session.frames.count, 0);
        EXPECT_TRUE(f.session.frames.items.empty());
        EXPECT_FALSE(f.session.frames.qualityEstimated);
        // In planet mode the two points outlive the recording, in surface mode they are dropped
        // with it.
        EXPECT_EQ(f.session.frames.numAlignmentPoints, surface ? 0 : 2);
        EXPECT_EQ(f.host.note, "0 recordings open");
        EXPECT_EQ(f.host.stageStates[Stage::buffer], StageState::waiting);
        EXPECT_EQ(f.host.stageTimes[Stage::buffer], "");
        EXPECT_EQ(f.source.numFrames(), 0);
    }
}

}  // namespace
}  // namespace orvanta::app
