/*
 * Turns a chosen mode into the group of settings that has to change with it, written straight into
 * the caller's record, and holds the shared record of defaults.
 */
#include "session/session_settings.h"

#include "image/color_code.h"

namespace orvanta::session {

const TSessionSettings& defaultSettings() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const TSessionSettings defaults;
    return defaults;
}

void chooseBestRefinements(TSessionSettings& s) noexcept {
    s.subPixelStacking = true;
}

void chooseRecordingType(TSessionSettings& s, RecordingType type) noexcept {
    s.Planet = type == RecordingType::planet;
    s.Surface = type == RecordingType::surface;
    if (type != RecordingType::planet) s.Deepsky = type == RecordingType::starField;
    if (type == RecordingType::planet) s.compensateSubPixelShift = true;
    if (type == RecordingType::surface) s.compensateSubPixelShift = false;
    if (type != RecordingType::planet) {
        s.gradient = true;
        s.edge = false;
    }
}

ColorModeChanges chooseColorMode(TSessionSettings& s, std::int32_t colorType, bool sse2) noexcept {
    ColorModeChanges changes;
    // Other drizzle values pass unchanged, and a second call with the same arguments reports no
    // change.
    if (s.drizzle == kResample20 && (colorType != image::kColorGrey || !sse2)) {
        s.drizzle = kDrizzleOff;
        changes.resamplingOff = true;
    }
    return changes;
}

}  // namespace orvanta::session
