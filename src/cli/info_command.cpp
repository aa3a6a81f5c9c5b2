#include "cli/info_command.h"

#include <climits>
#include <exception>
#include <string>
#include <system_error>

#include "handoff/recording_info.h"
#include "sources/color_type.h"
#include "sources/image_files.h"
#include "sources/tiny_avi.h"

namespace orvanta::cli {
namespace {

constexpr int kExitCannotOpen = 3;

void printLine(std::FILE* out, const std::string& line) {
    std::fprintf(out, "%s\n", line.c_str());
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Opens `path` as the source the desktop program would make of it: an image folder, a
// single image, or a movie file. Returns the reader's message when that fails.
std::string openSource(sources::TTinyAvi& avi, const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        if (avi.addImgFolder(path, true) < 0 || avi.folderCount() == 0) {
            return "No images found in " + path.string();
        }
        if (!avi.setActiveFolderOpen(0)) return "Cannot read the first image of " + path.string();
        return {};
    }
    if (!std::filesystem::is_regular_file(path, error)) return "File not found " + path.string();
    if (!sources::classifyImageFile(lowerCase(path.filename().string()), "").empty()) {
        avi.prepareSingleImageFolder(path.parent_path());
        avi.addSingleImageToActiveFolder(path.filename().string());
        if (!avi.setActiveFolderOpen(0)) return "Cannot read the image " + path.string();
        return {};
    }
    if (!avi.Open(path, 0, INT32_MAX)) {
        return avi.lastError().empty() ? "Cannot open " + path.string() : avi.lastError();
    }
    return {};
}

}  // namespace

int printRecordingInfo(const std::filesystem::path& path, bool sse2, std::FILE* out,
                       std::FILE* err) {
    sources::TTinyAvi avi(sse2);
    std::string message;
    try {
        message = openSource(avi, path);
    } catch (const std::exception& error) {
        message = error.what();
    }
    if (!message.empty()) {
        std::fprintf(err, "orvanta-cli: %s\n", message.c_str());
        return kExitCannotOpen;
    }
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
    printLine(out, "color type: " + sources::colorTypeName(avi.getColorType(), avi.isYUV()));
    return 0;
}

}  // namespace orvanta::cli
