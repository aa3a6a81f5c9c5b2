/*
 * Checks that a folder can take output and works out where each recording's stack would go.
 * stackTarget classifies a recording with the same functions the opening uses, derives a folder
 * and a name, and brings the folder to a comparable spelling. sameStackNames compares these
 * targets to find two recordings that would share one.
 */
#include "app/output_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/opening.h"

namespace orvanta::app {
namespace {

// The same folder however it is spelt ("out", "./out/", a link to it).
std::filesystem::path comparable(const std::filesystem::path& folder) {
    std::error_code error;
    // Resolves links in the part of the path that exists and tidies the rest, so a folder not yet
    // created works too. If that fails, the fallback only tidies the absolute path, without
    // resolving links.
    std::filesystem::path path = std::filesystem::weakly_canonical(folder, error);
    if (error) path = std::filesystem::absolute(folder, error).lexically_normal();
    return path;
}

}  // namespace

std::string prepareOutputFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // An existing folder is no error, so the error code is tested and not the return value.
    std::filesystem::create_directories(folder, error);
    if (error) return "Could not create the folder " + folder.string() + ": " + error.message();
    if (!std::filesystem::is_directory(folder, error)) {
        return "Could not create the folder " + folder.string() + ": " +
               std::make_error_code(std::errc::not_a_directory).message();
    }
    // The effective user's rights, as the writes will have them.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        // Creating a file in a folder takes both write and search permission, so lacking either
        // ends here.
        return "Cannot write into the folder " + folder.string() + ": " +
               std::generic_category().message(errno);
    }
    // An empty text means the folder is ready.
    return {};
}

std::optional<StackTarget> stackTarget(const std::filesystem::path& recording,
                                       const std::filesystem::path& outputFolder) {
    std::filesystem::path path = recording.lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // "frames/"
    const HandedPath handed = examinePath(path);
    StackTarget target;
    // As the opening finishes: a folder stacks beside itself under its name, a single image
    // into the folder above its own under that folder's name, a video beside itself.
    switch (classifyPath(handed, {}, {.converterTypes = {}, .namedOnPurpose = true})) {
        case PathRole::imageFolder:
            // Folder "data/moon", image "data/moon/a.png" and video "data/moon.avi" all give
            // folder "data" and name "moon", so any two of them collide.
            target = {path.parent_path(), path.filename().string()};
            break;
        case PathRole::singleImage:
            target = {path.parent_path().parent_path(), path.parent_path().filename().string()};
            break;
        case PathRole::video:
            target = {path.parent_path(), path.stem().string()};
            break;
        case PathRole::ignored:
            // With fresh flags and a path named on purpose, every regular file is an image or a
            // video, so only missing or special paths end here.
            return std::nullopt;
    }
    // Only the folder is replaced, so "a/moon.avi" and "b/moon.avi" collide once they share an
    // output folder.
    if (!outputFolder.empty()) target.folder = outputFolder;
    target.folder = comparable(target.folder.empty() ? "." : target.folder);
    return target;
}

std::optional<std::pair<std::size_t, std::size_t>> sameStackNames(
    const std::vector<std::filesystem::path>& recordings,
    const std::filesystem::path& outputFolder) {
    std::vector<std::optional<StackTarget>> targets;
    for (const std::filesystem::path& recording : recordings) {
        // A recording without a target still takes a slot, which keeps the indices equal to those
        // of the recordings.
        targets.push_back(stackTarget(recording, outputFolder));
    }
    for (std::size_t later = 1; later < targets.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            // Two empty targets would compare equal, hence the check that the later one exists.
            if (targets[later] && targets[earlier] == targets[later]) return {{earlier, later}};
        }
    }
    return std::nullopt;
}

}  // namespace orvanta::app
