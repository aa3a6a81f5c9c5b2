/*
 * Turns the texts of the derotation boxes into settings, and rotations into the angle of a single
 * frame. ApplyDerotation checks the texts and stores both rotations as whole hundredths of a
 * degree, the unit that frameAngle takes and measuredAngle converts back. rotationRate and
 * lastFrameRotation work in plain degrees and change no settings.
 */
#include "derotation/field_derotation.h"

#include <cmath>
#include <numbers>
#include <optional>

#include "base/number_text.h"

namespace orvanta::derotation {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

// The number in a box, or nothing when it is not one or lies outside [low, high].
std::optional<double> boxValue(const std::string& text, double low, double high) {
    const std::optional<double> value = parseReal(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

// With the default rounding mode a tie goes to the even neighbour: 0.125 degrees gives 12.5 and is
// stored as 12, while 0.375 gives 37.5 and becomes 38.
std::int32_t hundredths(double degrees) {
    return static_cast<std::int32_t>(std::nearbyint(degrees * 100.0));
}

}  // namespace

double rotationRate(double latitude, double azimuth, double altitude) {
    // At latitude 0, azimuth 0 and altitude 60 the divisor is 0.5, so the field turns at twice the
    // sidereal rate, about 30.08 degrees per hour.
    return kSiderealRate * std::cos(latitude * kDegree) * std::cos(azimuth * kDegree) /
           std::cos(altitude * kDegree);
}

double lastFrameRotation(double first, double latitude, double altitude, double azimuth,
                         double durationSeconds) {
    return first + rotationRate(latitude, azimuth, altitude) / 3600.0 * durationSeconds;
}

void ApplyDerotation(const DerotationBoxes& boxes, session::TSessionSettings& settings) {
    const std::optional<double> first = boxValue(boxes.first, -360.0, 360.0);
    const std::optional<double> last = boxValue(boxes.last, -360.0, 360.0);
    const std::optional<double> altitude = boxValue(boxes.altitude, 0.0, 90.0);
    const std::optional<double> azimuth = boxValue(boxes.azimuth, 0.0, 360.0);
    const std::optional<double> latitude = boxValue(boxes.latitude, -90.0, 90.0);
    const std::optional<double> duration = boxValue(boxes.duration, 0.0, 3600.0);
    if (altitude) settings.ObjectAltitude = *altitude;
    if (azimuth) settings.ObjectAzimuth = *azimuth;
    if (latitude) settings.ObserverLatitude = *latitude;
    if (duration) settings.RecordingDuration = *duration;
    // The rotations are cleared along with Active, so derotationApplies stays false even if Active
    // alone is set again.
    if (!first || !last || !altitude || !azimuth || !latitude || !duration) {
        settings.Active = false;
        settings.RotationFirstFrame = 0;
        settings.RotationLastFrame = 0;
        return;
    }
    settings.RotationFirstFrame = hundredths(*first);
    settings.RotationLastFrame = hundredths(*last);
    settings.Active = boxes.active;
}

float frameAngle(std::int32_t i, std::int32_t N, std::int32_t firstHundredths,
                 std::int32_t lastHundredths) {
    const double F = firstHundredths;
    const double L = lastHundredths;
    // Dividing by N leaves the last frame one step short of L: with F 0, L 1000 and N 100, frame
    // 99 gets 990 and is turned by -9.9 degrees.
    const double progress = N > 0 ? static_cast<double>(i) * (L - F) / N : 0.0;
    return static_cast<float>(-(progress + F) / 100.0);
}

bool derotationApplies(const session::TSessionSettings& settings) {
    return settings.Active && (settings.RotationFirstFrame != 0 || settings.RotationLastFrame != 0);
}

double measuredAngle(double x1, double y1, double x2, double y2,
                     const session::TSessionSettings& settings) {
    const double base = settings.Active ? settings.RotationFirstFrame / 100.0 : 0.0;
    // With derotation on and 200 stored, a line from (0, 0) to (10, 10) has direction 45 and gives
    // 2 - 45 = -43.
    return base - std::atan2(y2 - y1, x2 - x1) * 180.0 / std::numbers::pi;
}

}  // namespace orvanta::derotation
