/*
 * Opens a recording and prints what its reader and header tell as lines of text on `out`. A failed
 * opening is reported by openOrExit, whose code is handed back. SER files get their own header
 * lines, other sources a size and a frame count; an AVI adds its codec code and the reader in use,
 * and the colour type closes the output.
 */
#include "cli/info_command.h"

#include <string>

#include "cli/recording.h"
#include "handoff/recording_info.h"
#include "sources/color_type.h"
#include "sources/tiny_avi.h"

namespace orvanta::cli {
namespace {

void printLine(std::FILE* out, const std::string& line) {
    std::fprintf(out, "%s\n", line.c_str());
}

}  // namespace

int printRecordingInfo(const std::filesystem::path& path, bool sse2, std::FILE* out,
                       std::FILE* err) {
    sources::TTinyAvi avi(sse2);
    if (const int code = openOrExit(avi, path, err); code != 0) return code;
    const bool movie = !avi.isImage();
    if (movie) {
        for (const std::string& line : handoff::notesLines(path)) printLine(out, line);
    }
    if (avi.isSer()) {
        for (const std::string& line : handoff::serInformationLines(avi)) printLine(out, line);
    } else {
        printLine(out, "dimensions: " + std::to_string(avi.getWidth()) + " x " +
                           std::to_string(avi.getHeight()));
        printLine(out, "frames: " + std::to_string(avi.numFrames()));
    }
    if (avi.isAvi()) {
        printLine(out, "fourcc: " + avi.getFourCC());
        printLine(out, std::string("reader: ") + (avi.isOldAvi() ? "FFmpeg" : "own parser"));
    }
    // The range flag is passed inverted: true says that the range is not the correct one.
    printLine(out, "color type: " + sources::colorTypeName(avi.getColorType(), avi.isYUV(),
                                                           !avi.isYuvCorrectRange()));
    return 0;
}

}  // namespace orvanta::cli
