#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/tiny_avi.h"

namespace orvanta::app {

/// What a handed-over path is on disk: `special` is a named pipe, socket or device.
enum class PathKind { missing, folder, file, special };

struct HandedPath {
    std::filesystem::path path;
    PathKind kind = PathKind::missing;
};

/// Looks the path up on disk.
[[nodiscard]] HandedPath examinePath(const std::filesystem::path& path);

/// The flags of one opening, carried from one handed path to the next.
struct OpeningFlags {
    bool foldersFound = false;     // the source has at least one image folder
    bool videosFound = false;      // at least one video was collected
    bool firstSingleImage = true;  // no single image has been added yet
    bool firstItemHandled = false;
};

/// What a handed path becomes.
enum class PathRole { ignored, imageFolder, video, singleImage };

struct ClassifyOptions {
    /// The types the external converter reads (the `FFmpegFiles` setting); empty where there
    /// is no converter.
    std::string_view converterTypes;
    /// The user named the path on purpose (the command line): a file the rules would ignore
    /// is opened all the same, as an image when the image readers take its name, else as a
    /// video whose reader then says what it is.
    bool namedOnPurpose = false;
};

/// Whether a lower-case extension (with its dot) names a type of the converter's list: the
/// type occurs anywhere in the list's text.
[[nodiscard]] bool isConverterType(std::string_view extension, std::string_view converterTypes);

/// The role of one path of an opening, from its kind, its lower-case extension and the
/// flags of the paths before it. Folders come first; an ".avi" or ".ser" file is a video
/// only while no image folder was found, a converter type always; a picture is a single
/// image only while no video was collected.
[[nodiscard]] PathRole classifyPath(const HandedPath& path, const OpeningFlags& flags,
                                    const ClassifyOptions& options);

/// "Limit Frames": the frames newly opened videos are restricted to.
struct FrameRange {
    std::int32_t first = 0;
    std::int32_t last = 9999999;
};

/// The seam for the external converter: the file to open for a collected video (the video
/// itself, or its conversion), or an empty path to leave the video out.
using VideoConverter = std::function<std::filesystem::path(const std::filesystem::path&)>;

/// The end frame of a video opened without "Limit Frames".
inline constexpr std::int32_t kAllFrames = 999999999;

/// What the classification of all handed paths collected.
struct CollectedPaths {
    OpeningFlags flags;
    std::vector<std::filesystem::path> videos;  // the open dialog's file list
    std::filesystem::path folderOfRecordings;   // empty when no folder or image set it
    bool sourceHasImageFolders = false;
};

/// How an opening finishes: which recordings the source gets and where stacks go.
struct FinishedOpening {
    enum class Kind { nothing, videos, imageFolders };
    Kind kind = Kind::nothing;
    /// Videos: the recordings in order, each with its frame window.
    std::vector<sources::TMovieFile> videos;
    /// The folder of recordings (the `avi` setting) and the session's `outputFolder`.
    std::filesystem::path folderOfRecordings;
    std::filesystem::path outputFolder;
    /// The first recording's name (the session's `currentContainerName`).
    std::string containerName;
};

/// Finishes an opening: nothing when nothing was found; videos when the source has no image
/// folder (each converted by `convert` when given, kept when not empty and not the same
/// as the one before, windowed by `limit`); otherwise the image folders, whose stacks go to
/// the folder of recordings when only folders were given, else to the folder above it.
[[nodiscard]] FinishedOpening finishOpening(const CollectedPaths& collected,
                                            const std::optional<FrameRange>& limit,
                                            const VideoConverter& convert);

/// What the user handed over to open.
struct OpenRequest {
    std::vector<std::filesystem::path> paths{};
    /// "Limit Frames", when enabled.
    std::optional<FrameRange> limitFrames{};
    /// Without a converter every collected video is opened as it is and the converter
    /// types are not videos.
    VideoConverter convert{};
    /// See `ClassifyOptions::namedOnPurpose`. The first path that cannot be opened then
    /// ends the opening with its own message.
    bool namedOnPurpose = false;
};

/// How an opening ended.
struct OpenOutcome {
    enum class Status { opened, nothingFound, failed };
    Status status = Status::nothingFound;
    /// "No valid files dropped!", or why the recording cannot be opened: for paths named on
    /// purpose the reader's message, otherwise "failed opening file " + name + ...
    std::string message;
    std::int32_t recordings = 0;
};

/// An opening applied to a frame source.
struct SourceOpening {
    OpenOutcome outcome;
    FinishedOpening finished;
};

/// Classifies the handed paths into the source's image folders and video list, finishes the
/// opening and opens its first recording (activates the first folder, or opens the first
/// video with its window). `converterTypes` is the `FFmpegFiles` setting; it counts only
/// with a converter. Reader errors raised on the way end the opening with their message.
[[nodiscard]] SourceOpening openSource(sources::TTinyAvi& source, const OpenRequest& request,
                                       std::string_view converterTypes);

}  // namespace orvanta::app
