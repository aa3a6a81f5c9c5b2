#include "session/session_settings.h"

#include <gtest/gtest.h>

#include "image/color_code.h"

namespace orvanta::session {
namespace {

// Choosing a type from any earlier state gives the same mode flags and dependants.
TEST(SessionSettings, ChoosingTheRecordingTypeSetsWhatGoesWithIt) {
    struct Case {
        RecordingType type;
        bool planet, surface, deepsky;
        bool compensate;  // the mean shift of each point removed
        bool edge;        // the edge estimator stays where the user chose it
    };
    for (const Case& c : {
             Case{RecordingType::planet, true, false, true, true, true},
             Case{RecordingType::surface, false, true, false, false, false},
             Case{RecordingType::starField, false, false, true, true, false},
         }) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // The opposite of what planet mode sets, with the hidden star-field box on.
        TSessionSettings s;
        s.edge = true;
        s.gradient = false;
        s.Deepsky = true;
        s.compensateSubPixelShift = true;
        chooseRecordingType(s, c.type);
        EXPECT_EQ(s.Planet, c.planet);
        EXPECT_EQ(s.Surface, c.surface);
        EXPECT_EQ(s.Deepsky, c.deepsky);
        EXPECT_EQ(recordingType(s), c.type);
        EXPECT_EQ(s.compensateSubPixelShift, c.compensate);
        EXPECT_EQ(s.edge, c.edge);
        EXPECT_NE(s.gradient, s.edge);
    }
    // Back from surface to planet, the shift removal comes back on.
    TSessionSettings s;
    chooseRecordingType(s, RecordingType::surface);
    chooseRecordingType(s, RecordingType::planet);
    EXPECT_TRUE(s.compensateSubPixelShift);
}

TEST(SessionSettings, ResamplingNeedsAGreyRecordingAndTheVectorKernels) {
    struct Case {
        std::int32_t drizzle;
        std::int32_t colorType;
        bool sse2;
        std::int32_t after;
    };
    for (const Case& c : {
             Case{kResample20, image::kColorGrey, true, kResample20},
             Case{kResample20, image::kColorGrey, false, kDrizzleOff},
             Case{kResample20, image::kColorRGB, true, kDrizzleOff},
             Case{kResample20, image::kColorBayerRGGB, true, kDrizzleOff},
             Case{kResample20, image::kColorBayerBGGR, true, kDrizzleOff},
             // Drizzle is not resampling: it stays on every colour type.
             Case{kDrizzle15, image::kColorBayerGRBG, false, kDrizzle15},
             Case{kDrizzle30, image::kColorRGB, true, kDrizzle30},
             Case{kDrizzleOff, image::kColorRGB, true, kDrizzleOff},
         }) {
        SCOPED_TRACE(::testing::Message() << c.drizzle << " " << c.colorType << " " << c.sse2);
        TSessionSettings s;
        s.drizzle = c.drizzle;
        const ColorModeChanges changes = chooseColorMode(s, c.colorType, c.sse2);
        EXPECT_EQ(s.drizzle, c.after);
        EXPECT_EQ(changes.resamplingOff, c.drizzle != c.after);
    }
}

}  // namespace
}  // namespace orvanta::session
