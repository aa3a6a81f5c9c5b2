#include "derotation/field_derotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "session/session_settings.h"

namespace orvanta::derotation {
namespace {

using session::TSessionSettings;

TEST(FieldDerotation, LastFrameRotationFollowsTheSiderealRate) {
    // On the equator, looking north at the horizon, the field turns at the sidereal rate.
    EXPECT_DOUBLE_EQ(rotationRate(0.0, 0.0, 0.0), kSiderealRate);
    EXPECT_NEAR(lastFrameRotation(0.0, 0.0, 0.0, 0.0, 3600.0), 15.04, 0.005);
    // Due east the field does not turn: the last frame keeps the first frame's angle.
    EXPECT_NEAR(rotationRate(31.0, 90.0, 45.0), 0.0, 1e-12);
    EXPECT_NEAR(lastFrameRotation(2.5, 31.0, 45.0, 90.0, 600.0), 2.5, 1e-12);
    // Latitude 60 halves the rate, altitude 60 doubles it, azimuth 180 turns it round.
    EXPECT_NEAR(rotationRate(60.0, 180.0, 60.0), -kSiderealRate, 1e-9);
    EXPECT_NEAR(lastFrameRotation(1.0, 60.0, 0.0, 0.0, 1800.0), 1.0 + kSiderealRate / 4.0, 1e-9);
}

TEST(FieldDerotation, FrameAnglesRunLinearlyFromTheFirstToTheLastRotation) {
    struct Case {
        std::int32_t i, N, first, last;
        float expected;
    };
    const std::vector<Case> cases{
        {0, 100, 0, 1000, 0.0f},    {50, 100, 0, 1000, -5.0f},  {99, 100, 0, 1000, -9.9f},
        {0, 100, 250, -250, -2.5f}, {50, 100, 250, -250, 0.0f}, {3, 7, 100, 800, -4.0f},
        {5, 0, 150, 900, -1.5f},  // no frames: the first frame's angle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.i) + " of " + std::to_string(c.N));
        EXPECT_FLOAT_EQ(frameAngle(c.i, c.N, c.first, c.last), c.expected);
    }
}

TEST(FieldDerotation, AppliesOnlyWhenActiveWithARotation) {
    TSessionSettings s;
    s.Active = true;
    EXPECT_FALSE(derotationApplies(s));  // both rotations 0
    s.RotationLastFrame = 1;
    EXPECT_TRUE(derotationApplies(s));
    s.RotationLastFrame = 0;
    s.RotationFirstFrame = -1;
    EXPECT_TRUE(derotationApplies(s));
    s.Active = false;
    EXPECT_FALSE(derotationApplies(s));
}

TEST(FieldDerotation, ApplyStoresTheBoxesInHundredths) {
    TSessionSettings s;
    const DerotationBoxes boxes{"1.234", " -15,125 ", "30", "120.5", "-33.9", "90", true};
    ApplyDerotation(boxes, s);
    EXPECT_EQ(s.RotationFirstFrame, 123);
    EXPECT_EQ(s.RotationLastFrame, -1512);  // -1512.5 rounds to the even neighbour
    EXPECT_DOUBLE_EQ(s.ObjectAltitude, 30.0);
    EXPECT_DOUBLE_EQ(s.ObjectAzimuth, 120.5);
    EXPECT_DOUBLE_EQ(s.ObserverLatitude, -33.9);
    EXPECT_DOUBLE_EQ(s.RecordingDuration, 90.0);
    EXPECT_TRUE(s.Active);

    // The computed last-frame value with its two decimals reads back as it is shown.
    ApplyDerotation({"0", "15.04", "0", "0", "0", "3600", true}, s);
    EXPECT_EQ(s.RotationLastFrame, 1504);
    // The range limits are allowed.
    ApplyDerotation({"-360", "360", "90", "360", "-90", "3600", true}, s);
    EXPECT_EQ(s.RotationFirstFrame, -36000);
    EXPECT_EQ(s.RotationLastFrame, 36000);
    EXPECT_TRUE(s.Active);
}

TEST(FieldDerotation, AnUnreadableOrOutOfRangeBoxSwitchesDerotationOff) {
    const DerotationBoxes good{"1", "2", "45", "10", "31", "60", true};
    struct Case {
        const char* name;
        void (*spoil)(DerotationBoxes&);
    };
    const std::vector<Case> cases{
        {"first not a number", [](DerotationBoxes& b) { b.first = "abc"; }},
        {"last empty", [](DerotationBoxes& b) { b.last = ""; }},
        {"last beyond 360", [](DerotationBoxes& b) { b.last = "360.01"; }},
        {"altitude below 0", [](DerotationBoxes& b) { b.altitude = "-1"; }},
        {"azimuth beyond 360", [](DerotationBoxes& b) { b.azimuth = "361"; }},
        {"latitude beyond 90", [](DerotationBoxes& b) { b.latitude = "91"; }},
        {"duration beyond an hour", [](DerotationBoxes& b) { b.duration = "3601"; }},
        {"two separators", [](DerotationBoxes& b) { b.duration = "1.000,5"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSessionSettings s;
        s.Active = true;
        s.RotationFirstFrame = 500;
        s.RotationLastFrame = 700;
        DerotationBoxes boxes = good;
        c.spoil(boxes);
        ApplyDerotation(boxes, s);
        EXPECT_FALSE(s.Active);
        EXPECT_EQ(s.RotationFirstFrame, 0);
        EXPECT_EQ(s.RotationLastFrame, 0);
    }
    // The readable boxes are still taken; the spoilt one keeps its setting.
    TSessionSettings s;
    DerotationBoxes boxes = good;
    boxes.latitude = "north";
    ApplyDerotation(boxes, s);
    EXPECT_DOUBLE_EQ(s.ObserverLatitude, TSessionSettings{}.ObserverLatitude);
    EXPECT_DOUBLE_EQ(s.ObjectAzimuth, 10.0);
}

TEST(FieldDerotation, MeasuredAngleIsTheMarkedLineAgainstTheFirstRotation) {
    TSessionSettings s;
    s.RotationFirstFrame = 250;
    EXPECT_DOUBLE_EQ(measuredAngle(10.0, 20.0, 110.0, 20.0, s), 0.0);     // derotation off
    EXPECT_NEAR(measuredAngle(10.0, 20.0, 60.0, 70.0, s), -45.0, 1e-12);  // down to the right
    EXPECT_NEAR(measuredAngle(10.0, 20.0, 60.0, -30.0, s), 45.0, 1e-12);
    s.Active = true;
    EXPECT_DOUBLE_EQ(measuredAngle(10.0, 20.0, 110.0, 20.0, s), 2.5);
    EXPECT_NEAR(measuredAngle(10.0, 20.0, 60.0, 70.0, s), 2.5 - 45.0, 1e-12);
}

}  // namespace
}  // namespace orvanta::derotation
