/*
 * Opens a path as an image folder, a single image or a movie, tested in that order, and tells a
 * failure as text. openSource wraps tryOpen, so a standard exception comes back as the same kind
 * of message.
 */
#include "cli/open_source.h"

#include <climits>
#include <exception>
#include <system_error>

#include "base/text.h"
#include "sources/image_files.h"
#include "sources/tiny_avi.h"

namespace orvanta::cli {
namespace {

std::string tryOpen(sources::TTinyAvi& avi, const std::filesystem::path& path) {
    // With an error_code these file tests return false instead of throwing, so a path that cannot
    // be examined ends as "File not found".
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        if (avi.addImgFolder(path, true) < 0 || avi.folderCount() == 0) {
            return "No images found in " + path.string();
        }
        if (!avi.setActiveFolderOpen(0)) return "Cannot read the first image of " + path.string();
        return {};
    }
    if (!std::filesystem::is_regular_file(path, error)) return "File not found " + path.string();
    // Lowered first, so that the case of the extension does not matter. A single image is opened
    // as a folder holding one file.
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

std::string openSource(sources::TTinyAvi& avi, const std::filesystem::path& path) {
    try {
        return tryOpen(avi, path);
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace orvanta::cli
