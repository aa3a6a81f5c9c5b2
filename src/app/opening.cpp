/*
 * Turns the paths a user hands over into an opened frame source and a record of where stacks go.
 * openSource runs openInto, which looks at each path in order, classifies it with the flags left
 * by earlier paths and adds it to the source's folders or to a video list. finishOpening then
 * settles on videos, image folders or nothing, and openVideos or openImageFolders opens the first
 * recording. Order matters, since a folder or video seen earlier changes what a later file may
 * become. Failures travel back as messages in the outcome.
 */
#include "app/opening.h"

#include <array>
#include <exception>
#include <system_error>
#include <utility>

#include "base/file_check.h"
#include "base/text.h"
#include "sources/image_files.h"

namespace orvanta::app {
namespace {

constexpr std::string_view kNothingFound = "No valid files dropped!";

// The comparison is exact, so the extension must arrive in lower case and with its dot.
bool isPictureExtension(std::string_view extension) {
    static constexpr std::array<std::string_view, 9> kPictures{
        ".fit", ".fits", ".fts", ".tif", ".tiff", ".bmp", ".jpg", ".jpeg", ".png"};
    for (const std::string_view picture : kPictures) {
        if (extension == picture) return true;
    }
    return false;
}

OpenOutcome failure(std::string message) {
    return {OpenOutcome::Status::failed, std::move(message), 0};
}

// Why the first recording cannot be opened; nothing when it is open.
using Failure = std::optional<std::string>;

// What the open dialog's side says of a recording that cannot be opened.
std::string failedOpening(const sources::TTinyAvi& source, const std::string& name) {
    return "failed opening file " + name + ". framecount: " + std::to_string(source.numFrames()) +
           " fourcc: " + source.getFourCC();
}

// Falls back to a general text when the source recorded no error of its own.
std::string readerMessage(const sources::TTinyAvi& source, const std::string& file) {
    return source.lastError().empty() ? "Cannot open " + file : source.lastError();
}

// The first path of an opening, named in the message when its folder cannot be read.
struct FirstPath {
    std::filesystem::path path;
    PathRole role = PathRole::ignored;
};

// Registers the whole list with the source, then closes what was open and drops the image folders
// before opening a video. The list must not be empty, which finishOpening ensures by reporting
// videos only when it has kept one.
Failure openVideos(sources::TTinyAvi& source, const FinishedOpening& finished, bool named) {
    source.resetMovieFiles();
    for (const sources::TMovieFile& video : finished.videos) {
        source.addMovieFile(video.filename, video.startFrame, video.endFrame);
    }
    source.Close();
    source.resetImgFolder();
    // A recording named on purpose must be readable, not only the first one.
    if (named) {
        for (const sources::TMovieFile& video : finished.videos) {
            if (!source.Open(video.filename, video.startFrame, video.endFrame)) {
                return readerMessage(source, video.filename);
            }
        }
        // With a single recording the loop has just opened the right one. With several, the last
        // one was opened last, so the first is opened again below.
        if (finished.videos.size() == 1) return std::nullopt;
    }
    const sources::TMovieFile& first = finished.videos.front();
    // A recording named on purpose is opened however few frames it has.
    if (!source.Open(first.filename, first.startFrame, first.endFrame) ||
        (!named && source.numFrames() <= 0)) {
        return named ? readerMessage(source, first.filename)
                     : failedOpening(source, finished.containerName);
    }
    return std::nullopt;
}

// Activates folder 0, the first one added. Unless named on purpose, a folder that opens with no
// frames counts as a failure.
Failure openImageFolders(sources::TTinyAvi& source, const FinishedOpening& finished,
                         const FirstPath& first, bool named) {
    if (source.setActiveFolderOpen(0) && (named || source.numFrames() > 0)) return std::nullopt;
    if (!named) return failedOpening(source, finished.containerName);
    return (first.role == PathRole::singleImage ? "Cannot read the image "
                                                : "Cannot read the first image of ") +
           first.path.string();
}

void openInto(sources::TTinyAvi& source, const OpenRequest& request,
              std::string_view converterTypes, SourceOpening& result) {
    const bool named = request.namedOnPurpose;
    // Without a converter the type list is empty, so no extension can match it.
    const ClassifyOptions options{request.convert ? converterTypes : std::string_view{}, named};
    CollectedPaths collected;
    FirstPath first;
    for (const std::filesystem::path& path : request.paths) {
        // The flags describe only the paths before this one; they are updated in the cases below.
        const PathRole role = classifyPath(examinePath(path), collected.flags, options);
        // The exchange returns the old value, so this is true for the first path alone, whatever
        // role that path gets.
        const bool firstItem = !std::exchange(collected.flags.firstItemHandled, true);
        if (firstItem) first = {path, role};
        switch (role) {
            case PathRole::imageFolder: {
                if (firstItem) {
                    source.resetImgFolder();
                    collected.folderOfRecordings = path.parent_path();
                }
                // A folder without usable images shows only by the folder count staying the same,
                // so the count is kept for comparison.
                const std::int32_t before = source.folderCount();
                source.addImgFolder(path, true);
                if (named && source.folderCount() == before) {
                    result.outcome = failure("No images found in " + path.string());
                    return;
                }
                collected.flags.foldersFound = source.folderCount() > 0;
                break;
            }
            case PathRole::video:
                if (firstItem) {
                    source.resetImgFolder();
                    collected.videos.clear();
                }
                collected.videos.push_back(path);
                collected.flags.videosFound = true;
                break;
            case PathRole::singleImage:
                // The first image prepares a folder entry from its parent; later images only add
                // their file name to the active folder. Clearing the flag also tells finishOpening
                // that single images took part.
                if (std::exchange(collected.flags.firstSingleImage, false)) {
                    source.resetImgFolder();
                    source.prepareSingleImageFolder(path.parent_path());
                    collected.folderOfRecordings = path.parent_path();
                }
                source.addSingleImageToActiveFolder(path.filename().string());
                collected.flags.foldersFound = source.folderCount() > 0;
                break;
            case PathRole::ignored:
                // Only a path that is not there, or no file to read, is ignored when named on
                // purpose.
                if (named) {
                    // A reason beginning with "is " is joined to the path to form a sentence. An
                    // empty reason or a missing file reads as not found, and other reasons are
                    // appended after the path.
                    const std::string reason = unreadableReason(path);
                    result.outcome =
                        failure(reason.starts_with("is ")
                                    ? path.string() + " " + reason
                                    : (reason.empty() || reason == "No such file or directory"
                                           ? "File not found " + path.string()
                                           : "Cannot open " + path.string() + ": " + reason));
                    return;
                }
                break;
        }
    }
    collected.sourceHasImageFolders = source.folderCount() > 0;

    result.finished = finishOpening(collected, request.limitFrames, request.convert);
    // Also reached when videos were collected but the converter left out every one of them.
    if (result.finished.kind == FinishedOpening::Kind::nothing) {
        result.outcome = {OpenOutcome::Status::nothingFound, std::string(kNothingFound), 0};
        return;
    }
    // The kind "nothing" has already returned, so whatever is not videos is image folders.
    const Failure failed = result.finished.kind == FinishedOpening::Kind::videos
                               ? openVideos(source, result.finished, named)
                               : openImageFolders(source, result.finished, first, named);
    result.outcome = failed ? failure(*failed)
                            : OpenOutcome{OpenOutcome::Status::opened, {}, source.numContainers()};
}

}  // namespace

// Links are followed, so a link to a folder counts as a folder. The error code overload keeps a
// failed lookup from throwing; the returned status alone decides the kind.
HandedPath examinePath(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (std::filesystem::is_directory(status)) return {path, PathKind::folder};
    if (std::filesystem::is_regular_file(status)) return {path, PathKind::file};
    return {path, std::filesystem::exists(status) ? PathKind::special : PathKind::missing};
}

// The dot is dropped before the search, and since it is a plain text search, ".mp" matches a list
// holding "mp4" just as ".mp4" does.
bool isConverterType(std::string_view extension, std::string_view converterTypes) {
    // An empty type would be found in any list.
    return extension.size() > 1 &&
           converterTypes.find(extension.substr(1)) != std::string_view::npos;
}

PathRole classifyPath(const HandedPath& handed, const OpeningFlags& flags,
                      const ClassifyOptions& options) {
    if (handed.kind == PathKind::folder) return PathRole::imageFolder;
    if (handed.kind != PathKind::file) return PathRole::ignored;
    const std::string extension = lowerCase(handed.path.extension().string());
    const bool converterType = isConverterType(extension, options.converterTypes);
    const bool named = options.namedOnPurpose;
    // For a path named on purpose, the image readers also judge the whole file name, so a name
    // whose extension is not in the picture list can still be an image.
    const bool picture =
        isPictureExtension(extension) ||
        (named &&
         !sources::classifyImageFile(lowerCase(handed.path.filename().string()), "").empty());
    const bool video = extension == ".avi" || extension == ".ser" || (named && !picture);
    // Tested before the picture rule, so a picture extension that is also a converter type becomes
    // a video.
    if ((!flags.foldersFound && video) || converterType) return PathRole::video;
    if (!flags.videosFound && picture) return PathRole::singleImage;
    return PathRole::ignored;
}

FinishedOpening finishOpening(const CollectedPaths& collected,
                              const std::optional<FrameRange>& limit,
                              const VideoConverter& convert) {
    FinishedOpening finished;
    if (!collected.flags.foldersFound && !collected.flags.videosFound) return finished;
    // Image folders win over videos: once the source has one, the collected videos are not used.
    if (collected.sourceHasImageFolders) {
        finished.kind = FinishedOpening::Kind::imageFolders;
        // For folder "/data/moon" the folder of recordings is "/data" and stacks go there too. For
        // image "/data/moon/a.png" it is "/data/moon", and stacks go one level up, to "/data".
        finished.folderOfRecordings = collected.folderOfRecordings;
        // Single images stack into the folder above theirs.
        finished.outputFolder = collected.flags.firstSingleImage
                                    ? collected.folderOfRecordings
                                    : collected.folderOfRecordings.parent_path();
        finished.containerName = collected.folderOfRecordings.string();
        return finished;
    }
    std::filesystem::path previous;
    for (const std::filesystem::path& video : collected.videos) {
        std::filesystem::path file = convert ? convert(video) : video;
        // Only direct neighbours are compared: a, a, b, a yields a, b, a. A left-out video also
        // becomes the previous one, so a repeat after it is kept.
        if (!file.empty() && file != previous) {
            finished.videos.push_back(
                {file.string(), limit ? limit->first : 0, limit ? limit->last : kAllFrames});
        }
        previous = std::move(file);
    }
    // Every video was left out by the converter.
    if (finished.videos.empty()) return finished;
    // Set only once the list has an entry, which makes front() valid here and in openVideos.
    finished.kind = FinishedOpening::Kind::videos;
    finished.containerName = finished.videos.front().filename;
    finished.folderOfRecordings = std::filesystem::path(finished.containerName).parent_path();
    finished.outputFolder = finished.folderOfRecordings;
    return finished;
}

SourceOpening openSource(sources::TTinyAvi& source, const OpenRequest& request,
                         std::string_view converterTypes) {
    SourceOpening result;
    try {
        openInto(source, request, converterTypes, result);
    } catch (const std::exception& error) {
        // Replaces only the outcome; whatever was already stored in finished, and the changes made
        // to the source, remain.
        result.outcome = failure(error.what());
    }
    return result;
}

}  // namespace orvanta::app
