/*
 * Collects text lines about a recording from the notes beside it and, for a SER file, from its
 * header. The frame source is borrowed for the header: whatever it had open is closed first, and
 * it is left closed afterwards.
 */
#include "handoff/recording_info.h"

#include <climits>
#include <cstdio>
#include <fstream>

#include "base/text.h"

namespace orvanta::handoff {
namespace {

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

// Only the last extension is replaced, so "a.b.ser" looks for "a.b.txt". A missing file needs no
// check, because reading then ends before the first line.
std::vector<std::string> notesLines(const std::filesystem::path& recording) {
    std::filesystem::path notes = recording;
    notes.replace_extension(".txt");
    std::ifstream in(notes);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Notes with CRLF line ends would otherwise keep a "\r" on each line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> serInformationLines(const sources::TTinyAvi& avi) {
    const sources::TSerHeader& header = avi.serHeader();
    const sources::TSerHeaderExtension& camera = avi.serHeaderExtension();
    std::vector<std::string> lines = {
        "dimensions: " + std::to_string(header.ImageWidth) + " x " +
            std::to_string(header.ImageHeight),
        "frames: " + std::to_string(avi.numFrames()),
        "pixel depth: " + std::to_string(header.PixelDepth) + " bit/pixel",
    };
    if (!camera.CameraVendor.empty())
        lines.push_back(camera.CameraVendor + " " + camera.CameraType);
    // The order here is the order shown.
    const struct {
        const char* prefix;
        double value;
        const char* unit;
    } values[] = {
        {"temp: ", camera.CameraTemperature, " C"},
        {"fps: ", camera.fps, ""},
        {"gain: ", camera.gain, ""},
        {"exp: ", camera.exp, " ms"},
        {"gamma: ", camera.gamma, ""},
        {"black: ", camera.black, ""},
        {"sharp: ", camera.sharp, ""},
    };
    for (const auto& v : values) {
        // A value at or below the bound counts as not stored and gets no line.
        if (v.value > sources::kSerValueAbsentBelow) {
            lines.push_back(v.prefix + twoDecimals(v.value) + v.unit);
        }
    }
    return lines;
}

std::vector<std::string> recordingInformation(sources::TTinyAvi& avi,
                                              const std::filesystem::path& file) {
    std::vector<std::string> lines = notesLines(file);
    // Other formats return before the frame source is touched.
    if (lowerCase(file.extension().string()) != ".ser") return lines;
    avi.Close();
    // If the file cannot be opened, the notes alone are returned.
    if (avi.Open(file, 0, INT32_MAX)) {
        const auto ser = serInformationLines(avi);
        lines.insert(lines.end(), ser.begin(), ser.end());
    }
    avi.Close();
    return lines;
}

}  // namespace orvanta::handoff
