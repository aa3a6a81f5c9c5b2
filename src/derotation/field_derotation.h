#pragma once

#include <cstdint>
#include <string>

#include "session/session_settings.h"

namespace orvanta::derotation {

/// The sidereal rotation rate of the Earth, degrees per hour.
inline constexpr double kSiderealRate = 15.04106858;

/// The rate at which an alt-azimuth mount sees the field turn, degrees per hour; all angles
/// in degrees. It grows without bound towards the zenith (altitude 90).
[[nodiscard]] double rotationRate(double latitude, double azimuth, double altitude);

/// The rotation of the last frame, degrees: `first` (degrees) plus the field's turn over
/// `durationSeconds`.
[[nodiscard]] double lastFrameRotation(double first, double latitude, double altitude,
                                       double azimuth, double durationSeconds);

/// The texts of the "Field Rotation" boxes and the "Enable Field Derotation" check box.
struct DerotationBoxes {
    std::string first;     // degrees, -360..360
    std::string last;      // degrees, -360..360
    std::string altitude;  // degrees, 0..90
    std::string azimuth;   // degrees, 0..360
    std::string latitude;  // degrees, -90..90
    std::string duration;  // seconds, 0..3600
    bool active = false;
};

/// "Apply": stores the boxes in the derotation settings, the two rotations as hundredths of a
/// degree (rounded half to even). Numbers take "." or "," as the decimal separator. A text
/// that is not a number or lies outside its box's range leaves its own setting unchanged and
/// switches derotation off with both rotations 0.
void ApplyDerotation(const DerotationBoxes& boxes, session::TSessionSettings& settings);

/// The angle frame `i` (0-based) of a recording of `N` frames is turned by, degrees:
/// −(i × (L − F) / N + F) / 100 with F, L the first and last rotation in hundredths,
/// computed in double precision. With no frames the angle is that of the first frame.
[[nodiscard]] float frameAngle(std::int32_t i, std::int32_t N, std::int32_t firstHundredths,
                               std::int32_t lastHundredths);

/// Whether grabbed frames are turned back: derotation on and a rotation that is not 0.
[[nodiscard]] bool derotationApplies(const session::TSessionSettings& settings);

/// The rotation measured by marking a feature line from (x1, y1) to (x2, y2) on the frame
/// view (y grows downward), degrees: the first-frame rotation in force (0 with derotation off)
/// minus the line's direction.
[[nodiscard]] double measuredAngle(double x1, double y1, double x2, double y2,
                                   const session::TSessionSettings& settings);

}  // namespace orvanta::derotation
