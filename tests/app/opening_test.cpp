/*
 * Checks how paths handed to the program turn into an open recording. classifyPath gives one path
 * its role from its kind, its extension and flags about what came before it. finishOpening then
 * reduces the collected paths to a list of videos, an image folder or nothing. The tests for these
 * two use made-up paths, while the last two write small SER and PNG files into a temporary folder
 * and run openSource on them. There the outcome holds the status and message, and the source
 * object passed in shows which recording is really open.
 */
#include "app/opening.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "image/image_save.h"
#include "image/image_types.h"
#include "support/ser_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::app {
namespace {

// Turns a role into a word so that a failed comparison prints something readable.
std::string roleName(PathRole role) {
    switch (role) {
        case PathRole::ignored:
            return "ignored";
        case PathRole::imageFolder:
            return "imageFolder";
        case PathRole::video:
            return "video";
        case PathRole::singleImage:
            return "singleImage";
    }
    // The switch has no default label, so a compiler with switch warnings can point out a role
    // that has no case. Two roles without a case would both become "?" and compare equal, so a new
    // role needs its own case here.
    return "?";
}

TEST(Opening, ClassifiesEachPathByKindExtensionAndWhatCameBefore) {
    // The three sets of flags stand for the moments at which a path can arrive: with nothing found
    // yet, after a folder, or after a video.
    const OpeningFlags fresh;
    OpeningFlags afterFolder;
    afterFolder.foldersFound = true;
    OpeningFlags afterVideo;
    afterVideo.videosFound = true;
    // The list is searched as plain text, not word by word: "ts" counts as a converter type
    // because it is part of "mts".
    constexpr std::string_view kTypes = "mov mpg mpeg mkv mp4 wmv avi mts";
    struct Case {
        PathKind kind;
        std::string path;
        OpeningFlags flags;
        std::string_view converterTypes;
        bool named;
        PathRole role;
    };
    for (const Case& c : {
             // A folder is taken even after a video, whereas a single image after a video is
             // ignored, as a later row shows.
             Case{PathKind::folder, "/d/frames", afterVideo, {}, false, PathRole::imageFolder},
             Case{PathKind::missing, "/d/gone.ser", fresh, {}, true, PathRole::ignored},
             Case{PathKind::file, "/d/moon.SER", fresh, {}, false, PathRole::video},
             // A folder and a video together: the video is not taken.
             Case{PathKind::file, "/d/moon.ser", afterFolder, kTypes, false, PathRole::ignored},
             // A converter type is a video even after a folder, and only with a converter.
             Case{PathKind::file, "/d/clip.mp4", afterFolder, kTypes, false, PathRole::video},
             Case{PathKind::file, "/d/clip.mp4", fresh, {}, false, PathRole::ignored},
             // The type is looked for anywhere in the list.
             Case{PathKind::file, "/d/clip.ts", fresh, kTypes, false, PathRole::video},
             Case{PathKind::file, "/d/README", fresh, kTypes, false, PathRole::ignored},
             Case{PathKind::file, "/d/f.FITS", fresh, kTypes, false, PathRole::singleImage},
             // A video first, then images: the images are ignored.
             Case{PathKind::file, "/d/f.png", afterVideo, kTypes, false, PathRole::ignored},
             Case{PathKind::file, "/d/f.fitz", fresh, kTypes, false, PathRole::ignored},
             // Named on purpose: the image readers' patterns, else the video reader.
             Case{PathKind::file, "/d/f.fitz", fresh, {}, true, PathRole::singleImage},
             Case{PathKind::file, "/d/some.ini", fresh, {}, true, PathRole::video},
             Case{PathKind::file, "/d/clip.mp4", fresh, {}, true, PathRole::video},
             Case{PathKind::file, "/d/some.ini", afterFolder, {}, true, PathRole::ignored},
         }) {
        // All rows fail at the same line, so the trace has to say which path it was and whether it
        // was named.
        SCOPED_TRACE(c.path + (c.named ? " named" : ""));
        // Rows with empty converterTypes stand for a program without a converter. There clip.mp4
        // is ignored when it merely came along, but goes to the video reader when it was named.
        const ClassifyOptions options{c.converterTypes, c.named};
        EXPECT_EQ(roleName(classifyPath({c.path, c.kind}, c.flags, options)), roleName(c.role));
    }
}

TEST(Opening, FinishesWithVideosOrImageFolders) {
    CollectedPaths videos;
    videos.flags.videosFound = true;
    // Four entries with one path twice in a row. The three openings below start from this same
    // list and differ only in the frame range and the converter.
    videos.videos = {"/rec/a.ser", "/rec/a.ser", "/rec/b.mp4", "/rec/c.ser"};

    // Without a range and without a converter, the paths go through unchanged and each video runs
    // to kAllFrames.
    FinishedOpening finished = finishOpening(videos, std::nullopt, nullptr);
    ASSERT_EQ(finished.kind, FinishedOpening::Kind::videos);
    ASSERT_EQ(finished.videos.size(), 3u);  // the same path twice in a row is opened once
    EXPECT_EQ(finished.videos[1].filename, "/rec/b.mp4");
    EXPECT_EQ(finished.videos[1].endFrame, kAllFrames);
    // The first video gives the container name, and its parent folder serves as both folder of
    // recordings and output folder.
    EXPECT_EQ(finished.containerName, "/rec/a.ser");
    EXPECT_EQ(finished.folderOfRecordings, "/rec");
    EXPECT_EQ(finished.outputFolder, "/rec");

    // The converter turns b.mp4 into a raw AVI and cannot convert c.ser; Limit Frames.
    int calls = 0;
    // The three answers a converter can give: a new path for a converted video, the same path when
    // nothing had to be done, and an empty path when the video cannot be used.
    const VideoConverter convert = [&calls](const std::filesystem::path& video) {
        ++calls;
        if (video.extension() == ".mp4") return std::filesystem::path(video.string() + ".avi");
        return video.filename() == "c.ser" ? std::filesystem::path{} : video;
    };
    finished = finishOpening(videos, FrameRange{100, 199}, convert);
    // The converter runs once for each of the four entries, the repeated a.ser included, so
    // dropping repeats saves no call. Of the results, a.ser stays once, b.mp4 becomes b.mp4.avi
    // and c.ser is dropped, which leaves two.
    EXPECT_EQ(calls, 4);
    ASSERT_EQ(finished.videos.size(), 2u);
    EXPECT_EQ(finished.videos[1].filename, "/rec/b.mp4.avi");
    EXPECT_EQ(finished.videos[1].startFrame, 100);
    EXPECT_EQ(finished.videos[1].endFrame, 199);

    // Nothing left after the converter, or nothing found at all.
    const VideoConverter none = [](const std::filesystem::path&) {
        // An empty path for every video leaves an empty list. The kind must then be nothing,
        // although videosFound is still set.
        return std::filesystem::path{};
    };
    EXPECT_EQ(finishOpening(videos, std::nullopt, none).kind, FinishedOpening::Kind::nothing);
    EXPECT_EQ(finishOpening(CollectedPaths{}, std::nullopt, nullptr).kind,
              FinishedOpening::Kind::nothing);

    // Folders stack into the folder of recordings, single images into the one above.
    CollectedPaths folders;
    folders.flags.foldersFound = true;
    folders.flags.videosFound = true;  // a converter type after the folder
    folders.videos = {"/rec/b.mp4"};
    folders.sourceHasImageFolders = true;
    folders.folderOfRecordings = "/night/rec";
    finished = finishOpening(folders, std::nullopt, nullptr);
    EXPECT_EQ(finished.kind, FinishedOpening::Kind::imageFolders);
    // With both flags set the folder wins, and the collected b.mp4 must not show up in the result.
    EXPECT_TRUE(finished.videos.empty());
    EXPECT_EQ(finished.outputFolder, "/night/rec");
    EXPECT_EQ(finished.containerName, "/night/rec");
    // Clearing this flag moves the output one level up: /night/rec gives /night.
    folders.flags.firstSingleImage = false;
    EXPECT_EQ(finishOpening(folders, std::nullopt, nullptr).outputFolder, "/night");
}

// Builds a SER file whose body matches its header: 16 x 12 pixels of one byte make 192 bytes a
// frame, so four frames take 768. Each recording gets its own frame count, which lets numFrames()
// tell which one is open.
std::string serOf(int frames) {
    return testing::serFile({.width = 16, .height = 12, .pixelDepth = 8, .frameCount = frames},
                            std::string(static_cast<std::size_t>(16 * 12 * frames), '\x50'));
}

// ASSERT_TRUE needs a function returning void and leaves only this helper, so a calling test goes
// on after a failed save.
void writePng(const std::filesystem::path& file) {
    image::TImgWord frame;
    image::setSizeImgWord(frame, 16, 12, true);
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(image::saveImgWord(frame, file, false).ok);
}

TEST(Opening, OpensWhatWasHandedOver) {
    testing::TempDir dir;
    const auto first = dir.write("a.ser", serOf(4));
    const auto second = dir.write("b.ser", serOf(5));
    const auto third = dir.write("c.ser", serOf(6));
    const auto folder = dir.path() / "frames";
    writePng(folder / "f1.png");
    writePng(folder / "f2.png");
    const auto notes = dir.write("notes.txt", "x");
    using Status = OpenOutcome::Status;

    // Three recordings: all in the list, the first one open.
    sources::TTinyAvi source(true);
    SourceOpening opening = openSource(source, {.paths = {first, second, third}}, "");
    EXPECT_EQ(opening.outcome.status, Status::opened) << opening.outcome.message;
    EXPECT_EQ(opening.outcome.recordings, 3);
    EXPECT_EQ(source.numFrames(), 4);
    // The index counts from zero, so 2 is the third recording, although only the first is open.
    EXPECT_EQ(source.getContainerName(2), third.string());

    // A folder and a video together: the folder; a video first and then images: the video.
    opening = openSource(source, {.paths = {folder, first}}, "");
    EXPECT_EQ(opening.outcome.recordings, 1);
    EXPECT_TRUE(source.isImage());
    EXPECT_EQ(source.numFrames(), 2);
    EXPECT_EQ(opening.finished.folderOfRecordings, dir.path());
    // The image after the video is ignored, which the five frames of b.ser confirm.
    opening = openSource(source, {.paths = {second, folder / "f1.png"}}, "");
    EXPECT_FALSE(source.isImage());
    EXPECT_EQ(source.numFrames(), 5);

    // Single images make a folder of their own.
    opening = openSource(source, {.paths = {folder / "f2.png", folder / "f1.png"}}, "");
    EXPECT_EQ(opening.outcome.status, Status::opened) << opening.outcome.message;
    EXPECT_EQ(source.numFrames(), 2);
    // The images lie in "frames", and the output goes into the folder above it.
    EXPECT_EQ(opening.finished.outputFolder, dir.path());

    // Limit Frames windows the video.
    opening = openSource(source, {.paths = {third}, .limitFrames = FrameRange{2, 5}}, "");
    // c.ser has six frames, and the range from 2 to 5 leaves 5 - 2 = 3 of them.
    EXPECT_EQ(source.numFrames(), 3);

    // An unknown extension and a missing file are both passed over when not named on purpose. The
    // status is therefore nothingFound, not failed.
    opening = openSource(source, {.paths = {notes, dir.path() / "gone.ser"}}, "");
    EXPECT_EQ(opening.outcome.status, Status::nothingFound);
    EXPECT_EQ(opening.outcome.message, "No valid files dropped!");
}

TEST(Opening, ARecordingThatCannotBeOpenedIsNamed) {
    testing::TempDir dir;
    // Four bytes are far too short for a SER header, yet the extension still sends the file to the
    // video reader.
    const auto bad = dir.write("bad.ser", "SER?");
    const auto empty = dir.path() / "empty";
    std::filesystem::create_directories(empty);
    const auto notes = dir.write("notes.ini", "x");
    const auto fifo = dir.path() / "pipe.ser";
    // Opening a pipe for reading normally waits until a writer appears. The kind of file must be
    // checked first, or this test would hang instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        bool named;
        std::string message;  // the start of it
    };
    // The same bad file appears twice because the wording depends on namedOnPurpose: dropped, it
    // gets the general message with the frame count; named, it gets the reader's own error.
    for (const Case& c : {
             Case{bad, false, "failed opening file " + bad.string() + ". framecount: 0 fourcc: "},
             Case{bad, true, "Oops, error reading SER header"},
             Case{dir.path() / "gone.ser", true, "File not found " + dir.path().string()},
             Case{fifo, true, fifo.string() + " is not a regular file"},
             Case{empty, true, "No images found in " + empty.string()},
             Case{notes, true, "Cannot read this AVI file: notes.ini"},
         }) {
        SCOPED_TRACE(c.path.string() + (c.named ? " named" : ""));
        sources::TTinyAvi source(true);
        const SourceOpening opening =
            openSource(source, {.paths = {c.path}, .namedOnPurpose = c.named}, "");
        EXPECT_EQ(opening.outcome.status, OpenOutcome::Status::failed);
        // rfind with position 0 can match only at the very start, so this tests a prefix and
        // leaves the rest of the message open.
        EXPECT_EQ(opening.outcome.message.rfind(c.message, 0), 0u) << opening.outcome.message;
    }
}

}  // namespace
}  // namespace orvanta::app
