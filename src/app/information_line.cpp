/*
 * Builds a single line of text from the settings in force and the loaded masters. Modes and
 * filters are collected first and joined with commas; masters and noise corrections are then
 * appended with their own separators and trailing blanks.
 */
#include "app/information_line.h"

#include <cmath>
#include <vector>

namespace orvanta::app {
namespace {

// Rounds instead of cutting off: 0.29 * 100 lies just below 29 in floating point and still gives
// "29".
std::string percent(double fraction) {
    return std::to_string(static_cast<long>(std::nearbyint(fraction * 100.0)));
}

}  // namespace

std::string informationLine(const session::TSessionSettings& settings,
                            const session::TProcessingSession& session) {
    std::vector<std::string> parts;
    switch (settings.buffering) {
        case session::kNoBuffering:
            parts.emplace_back("no buffering");
            break;
        case session::kVeryLowMemory:
            parts.emplace_back("v. low mem");
            break;
        default:
            parts.emplace_back("buffering");
            break;
    }
    if (settings.Active) parts.emplace_back("rotation");
    if (settings.sigmaClipping > 0) {
        parts.push_back("sigma cl. " + std::to_string(settings.sigmaClipping));
    }
    if (settings.checkVerticalBlur) parts.emplace_back("v blur");
    if (settings.checkHorizontalBlur) parts.emplace_back("h blur");

    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : ", ") + part;
    // The buffering part is always present, so the line is not empty here and a leading comma is
    // correct.
    if (session.darkLoaded) line += ", dark ";
    if (session.flatLoaded) line += ", flat ";
    if (settings.columnNoiseCorrection) line += ", cV ";
    if (settings.rowNoiseCorrection) line += ", cH ";
    // One percentile serves both corrections, so it appears once after them: ", cV , cH (20%)" for
    // 0.2.
    if (settings.columnNoiseCorrection || settings.rowNoiseCorrection) {
        line += "(" + percent(settings.rowColPercentile) + "%)";
        if (settings.applyNewBackground) line += ",black=" + percent(settings.rowColScaling) + "%";
    }
    return line;
}

}  // namespace orvanta::app
