/*
 * Checks the text lines recordingInformation puts together for a recording: first the notes from a
 * text file of the same base name, then facts from the SER header, including values found in its
 * instrument and telescope fields.
 */
#include "handoff/recording_info.h"

#include <gtest/gtest.h>

#include "support/ser_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::handoff {
namespace {

using Lines = std::vector<std::string>;

TEST(RecordingInfo, NotesThenSerFacts) {
    testing::TempDir dir;
    sources::TTinyAvi avi(true);
    testing::SerHeaderFields h{.width = 640, .height = 480, .pixelDepth = 16, .frameCount = 2};
    // Two frames of 640 x 480 pixels at two bytes each make 640 * 480 * 4 bytes. No notes exist
    // yet, so only header facts come back.
    const auto ser =
        dir.write("jupiter.SER", testing::serFile(h, std::string(640 * 480 * 4, '\0')));
    EXPECT_EQ(recordingInformation(avi, ser),
              (Lines{"dimensions: 640 x 480", "frames: 2", "pixel depth: 16 bit/pixel"}));
    EXPECT_EQ(avi.numFrames(), 0);  // closed again

    dir.write("jupiter.txt", "seeing 4/5\r\nwind calm\n");
    // Camera settings sit inside these free-text fields; 21.456 must come out rounded as 21.46.
    h.instrument = "ZWO ASI=ASI224MC gain=250 temp=21.456";
    h.telescope = "exp=8.5";
    const auto camera =
        dir.write("jupiter.ser", testing::serFile(h, std::string(640 * 480 * 4, '\0')));
    EXPECT_EQ(recordingInformation(avi, camera),
              (Lines{"seeing 4/5", "wind calm", "dimensions: 640 x 480", "frames: 2",
                     "pixel depth: 16 bit/pixel", "ASI ASI224MC gain=250 ", "temp: 21.46 C",
                     "gain: 250.00", "exp: 8.50 ms"}));

    // Other recordings show their notes only.
    const auto avi_file = dir.write("jupiter.avi", "RIFF");
    EXPECT_EQ(recordingInformation(avi, avi_file), (Lines{"seeing 4/5", "wind calm"}));
    EXPECT_TRUE(recordingInformation(avi, dir.path() / "saturn.avi").empty());
}

}  // namespace
}  // namespace orvanta::handoff
