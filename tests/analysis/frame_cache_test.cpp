/*
 * Exercises how cut-outs are kept, reused and given up, using a session whose frames already hold
 * marked images. PrepareImg decides from size and offset whether a buffered cut-out still serves,
 * while CheckFreeImg and SolvePotentialMemoryShortage decide when it goes, and the tests read the
 * outcome from the frame records. The colour ring buffer is tested separately on a small recording
 * written to a temporary folder, followed by the text of the memory display.
 */
#include "analysis/frame_cache.h"
#include "analysis/memory_policy.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/pipeline.h"
#include "session/processing_session.h"
#include "sources/tiny_avi.h"
#include "support/pipeline_fixture.h"
#include "support/ser_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::analysis {
namespace {

// A session of four frames, each with a buffered 40 × 30 cut-out, on a source that is not
// open: a frame that has to be read again comes back as the black stand-in.
struct Buffered : testing::PipelineFixture {
    // The available width and height are set to the session's output size, so every cut-out counts
    // as current until a test changes the size or the offset.
    Buffered() {
        session.SetFrameCount(4, true);
        session.frames.items.resize(5);
        session.outputWidth = 40;
        session.outputHeight = 30;
        for (std::int32_t i = 0; i < 4; ++i) {
            session::TFrameInformation& f = session.frames.items[static_cast<std::size_t>(i)];
            image::setSizeImgWord(f.img, 40, 30, true);
            // A marker that a black frame cannot contain: 777 still present means the buffer was
            // reused, 0 means the frame was cut again.
            f.img.pixels[0][0] = 777;
            f.imgAvailableWidth = 40;
            f.imgAvailableHeight = 30;
        }
    }
    [[nodiscard]] bool buffered(std::int32_t i) const {
        const auto& f = session.frames.items[static_cast<std::size_t>(i)];
        return f.img.width == 40 && f.imgAvailableWidth == 40;
    }
};

TEST(Buffering, ACutOutIsReusedOnlyWhileSizeAndOffsetAreUnchanged) {
    Buffered b;
    ASSERT_TRUE(PrepareImg(b.pipeline, 1));
    EXPECT_EQ(b.session.frames.items[1].img.pixels[0][0], 777);  // not read again
    EXPECT_EQ(b.session.frames.items[1].in_use, 1);

    // The size stays 40 × 30 here, so the offset alone has to make the buffered cut-out stale.
    b.session.viewOffsetX = 4;
    ASSERT_TRUE(PrepareImg(b.pipeline, 1));
    EXPECT_EQ(b.session.frames.items[1].img.pixels[0][0], 0);  // cut again
    EXPECT_EQ(b.session.frames.items[1].imgAvailableOffsetX, 4);

    // Frame 2 still has its original 40 wide image, so a result 48 wide shows that it was
    // replaced.
    b.session.outputWidth = 48;
    ASSERT_TRUE(PrepareImg(b.pipeline, 2));
    EXPECT_EQ(b.session.frames.items[2].img.width, 48);
    EXPECT_FALSE(PrepareImg(b.pipeline, 9));
}

TEST(Buffering, FreeingFollowsTheMode) {
    struct Case {
        std::int32_t mode;
        bool lowMemory, forceFree, keepsCutOut;
    };
    // The fields are mode, low memory, forced release and whether the cut-out survives. It
    // survives only in plain buffering mode with neither flag set; either flag alone is enough to
    // drop it.
    for (const Case c : {Case{session::kBuffering, false, false, true},
                         Case{session::kBuffering, true, false, false},
                         Case{session::kBuffering, false, true, false},
                         Case{session::kNoBuffering, false, false, false},
                         Case{session::kVeryLowMemory, false, false, false}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        Buffered b;
        b.session.bufferingMode = c.mode;
        b.session.lowMemory = c.lowMemory;
        b.session.frames.essentialItems.resize(5);
        image::setSizeContrastImg(b.session.frames.essentialItems[0].contrastImg, 3, 3, 4, 4);
        // One user holds the frame. The release must bring this count back to 0 in every case,
        // also when the cut-out itself is kept.
        b.session.frames.items[0].in_use = 1;
        CheckFreeImg(b.pipeline, 0, c.forceFree ? FrameRelease::forceFree : FrameRelease::byPolicy);
        EXPECT_EQ(b.buffered(0), c.keepsCutOut);
        EXPECT_EQ(b.session.frames.items[0].in_use, 0);
        // Only the very-low-memory mode gives up the contrast image as well.
        EXPECT_EQ(b.session.frames.essentialItems[0].contrastImg.width,
                  c.mode == session::kVeryLowMemory ? 0 : 3);
    }
}

TEST(Buffering, TheEmergencyClearingRunsOncePerRunUnlessForced) {
    Buffered b;
    SolvePotentialMemoryShortage(b.pipeline);
    EXPECT_TRUE(b.buffered(0));  // memory is not short: nothing to do

    // The earlier call, made while memory was sufficient, must not have used up the one clearing
    // of the run. Frame 2 is now spared by the argument and frame 3 by its use count.
    b.session.lowMemory = true;
    b.session.frames.items[3].in_use = 1;  // a job is working on it
    SolvePotentialMemoryShortage(b.pipeline, {.except_frame = 2});
    EXPECT_FALSE(b.buffered(0));
    EXPECT_FALSE(b.buffered(1));
    EXPECT_TRUE(b.buffered(2));
    EXPECT_TRUE(b.buffered(3));

    // Nothing protects frame 3 any longer, so only the record of the earlier clearing can save it
    // from the unforced call.
    b.session.frames.items[3].in_use = 0;
    SolvePotentialMemoryShortage(b.pipeline);
    EXPECT_TRUE(b.buffered(3));  // done already in this run
    SolvePotentialMemoryShortage(b.pipeline, {.force = true});
    EXPECT_FALSE(b.buffered(3));
}

TEST(Buffering, TheColourRingBufferHandsOutSlotsUntilItIsFull) {
    testing::TempDir dir;
    std::string payload;
    // Each frame is 4 × 3 pixels of 3 bytes, all equal to 10 + f, so a pixel tells which frame a
    // slot holds. Frame 5 has bytes of 15, which become 15 << 8 = 3840 in 16 bits.
    for (int f = 0; f < 22; ++f) payload += std::string(4 * 3 * 3, static_cast<char>(10 + f));
    const auto file = dir.write(
        "rgb.ser",
        testing::serFile(
            {.colorId = 100, .width = 4, .height = 3, .pixelDepth = 8, .frameCount = 22}, payload));
    Buffered b;
    ASSERT_TRUE(b.source.Open(file, 0, INT32_MAX));
    TImgBuffer buffer(4, 3, false);
    for (std::int32_t f = 0; f < TImgBuffer::bufferSize; ++f) {
        // An empty buffer fills in order, so slot and frame numbers agree up to the point where it
        // is full.
        EXPECT_EQ(buffer.PrepareImg(b.pipeline, f), f);
    }
    EXPECT_EQ(buffer.PrepareImg(b.pipeline, 5), 5);  // already there
    EXPECT_EQ(buffer.rgb(5).R.pixels[0][0], (10 + 5) << 8);
    EXPECT_EQ(buffer.PrepareImg(b.pipeline, 21), -1);  // full: the caller retries
    buffer.FreeImg(7);
    // Frame 21 takes over slot 7, so frame 7 is no longer held and the next request for it finds
    // the buffer full again.
    EXPECT_EQ(buffer.PrepareImg(b.pipeline, 21), 7);
    EXPECT_EQ(buffer.PrepareImg(b.pipeline, 7), -1);
    buffer.FreeImg(0);
    // A failed read must not use up the slot just freed, and -2 keeps it apart from -1, where a
    // retry can succeed.
    EXPECT_EQ(buffer.PrepareImg(b.pipeline, 500), -2);  // no such frame
    EXPECT_EQ(buffer.PrepareImg(b.pipeline, 7), 0);     // the slot stayed free
}

TEST(Buffering, MemoryLabelsShowUseAndRoom) {
    Buffered b;
    showMemoryUsage(b.host);
    const std::string& text = b.host.memoryUsage;
    double percent = -1;
    long used = -1;
    long available = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "Mem. usage %lf %% (used %ld available %ld MB )", &percent,
                          &used, &available),
              3)
        << text;
    EXPECT_GT(percent, 0.0);
    EXPECT_LT(percent, 100.0);
    EXPECT_GT(used, 0);
    EXPECT_GT(available, 0);
    // sscanf counts conversions only, so it returns 3 even if the text after the last number
    // differs; the ending needs its own check.
    EXPECT_EQ(text.substr(text.size() - 5), " MB )");
}

}  // namespace
}  // namespace orvanta::analysis
