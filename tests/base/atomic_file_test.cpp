/*
 * Checks that a target file is replaced whole or not at all when it is written through a temporary
 * beside it. Each test works in its own TempDir, opens AtomicFile on a target there, and may write
 * by write, writeAt, the stdio stream or an outside writer that uses the temporary's path; then it
 * commits, discards or just leaves the scope. Results are judged from the disk: the text of the
 * target, and the names in the folder, which give away a left-over temporary. write, writeAt,
 * adoptContents and commit return an error code, so EXPECT_FALSE on them means success.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::fileNames;
using testing::TempDir;
using Names = std::vector<std::string>;

// The span borrows the characters of the text, so the text must live until the call that takes the
// span has returned.
std::span<const std::byte> bytesOf(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(AtomicFile, TheTargetAppearsOnlyOnCommit) {
    const TempDir dir;
    const fs::path target = dir.path() / "out.ini";
    {
        AtomicFile file(target, {.mode = 0644});
        ASSERT_TRUE(file.isOpen()) << file.error().message();
        EXPECT_EQ(file.temporaryPath().parent_path(), dir.path());
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // name begins with the prefix.
        EXPECT_EQ(file.temporaryPath().filename().string().rfind(kTemporaryPrefix, 0), 0u);
        EXPECT_FALSE(file.write(bytesOf("new ")));
        // Overwriting at an offset must not move the place where the next write goes on: "new "
        // becomes "New ", and "text" still lands behind it.
        EXPECT_FALSE(file.writeAt(0, bytesOf("N")));
        EXPECT_FALSE(file.write(bytesOf("text")));
        // Until the commit there is no target.
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(file.commit());
        EXPECT_FALSE(file.isOpen());
    }
    EXPECT_EQ(TempDir::read(target), "New text");
    EXPECT_EQ(fileNames(dir.path()), Names{"out.ini"});
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // 0644 has no write bit for group or others, and a umask can only clear bits, so this holds
    // under whatever umask the tests run with.
    EXPECT_EQ(info.st_mode & 0022, 0u);  // 0644 before the umask

    // Through the stdio stream as well, over a target whose mode is kept.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    {
        // No mode is given here, so the new file has to take over the 0600 just set on the target.
        AtomicFile file(target);
        std::FILE* stream = file.stream();
        ASSERT_NE(stream, nullptr);
        EXPECT_GE(std::fputs("streamed", stream), 0);
        // Stdio requires a reposition or flush between writing and reading on one stream. The read
        // leaves the position at 1, and the commit must still keep all 8 characters.
        EXPECT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
        EXPECT_EQ(std::fgetc(stream), 's');
        EXPECT_EQ(TempDir::read(target), "New text");
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(TempDir::read(target), "streamed");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fileNames(dir.path()), Names{"out.ini"});
}

TEST(AtomicFile, WithoutCommitTheTemporaryGoesAndTheTargetStays) {
    const TempDir dir;
    const fs::path target = dir.write("stack.tif", "old");
    {
        AtomicFile file(target);
        ASSERT_TRUE(file.isOpen());
        EXPECT_TRUE(fs::exists(file.temporaryPath()));
        EXPECT_FALSE(file.write(bytesOf("half a file")));
    }
    // The destructor ran at the brace above without a commit, so the temporary has to be gone by
    // now.
    EXPECT_EQ(TempDir::read(target), "old");
    EXPECT_EQ(fileNames(dir.path()), Names{"stack.tif"});

    AtomicFile discarded(target);
    discarded.discard();
    EXPECT_EQ(fileNames(dir.path()), Names{"stack.tif"});
    // Discarding ends the object's use: a later commit reports a closed file and does not touch
    // the target.
    EXPECT_EQ(discarded.commit().value(), EBADF);
    EXPECT_EQ(TempDir::read(target), "old");
}

TEST(AtomicFile, FailuresGiveTheSystemErrorAndLeaveNoFile) {
    const TempDir dir;
    {
        AtomicFile file(dir.path() / "missing" / "out.fit");
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.error().value(), ENOENT);
        // The commit repeats the error of the failed open, while write only reports that there is
        // no open file.
        EXPECT_EQ(file.commit().value(), ENOENT);
        EXPECT_EQ(file.write(bytesOf("x")).value(), EBADF);
    }
    {
        AtomicFile file("");
        EXPECT_EQ(file.error().value(), ENOENT);
    }

    // A rename onto a folder that holds files fails; the temporary goes, the folder stays.
    const fs::path folder = dir.path() / "taken";
    fs::create_directory(folder);
    (void)dir.write("taken/inside", "x");
    {
        AtomicFile file(folder);
        // A folder as target is no obstacle to opening; the failure comes only with the rename in
        // the commit.
        ASSERT_TRUE(file.isOpen());
        EXPECT_FALSE(file.write(bytesOf("data")));
        const std::error_code error = file.commit();
        EXPECT_TRUE(error == std::errc::is_a_directory || error == std::errc::directory_not_empty)
            << error.message();
    }
    EXPECT_EQ(fileNames(dir.path()), Names{"taken"});
    EXPECT_TRUE(fs::is_directory(folder));
}

// A program handed the temporary's path writes it; the commit takes what that wrote.
TEST(AtomicFile, ContentsWrittenThroughThePathAreCommittedOnceAdopted) {
    const TempDir dir;
    const fs::path target = dir.write("clip.mp4.avi", "old");
    {
        // This object writes 0 bytes while the 9 of "converted" reach the disk by another way.
        AtomicFile file(target);
        ASSERT_TRUE(file.isOpen());
        (void)dir.write(file.temporaryPath().filename().string(), "converted");
        // Not adopted: the size on disk is not what this object wrote.
        EXPECT_EQ(file.commit().value(), EIO);
    }
    EXPECT_EQ(TempDir::read(target), "old");
    {
        AtomicFile file(target);
        ASSERT_TRUE(file.isOpen());
        (void)dir.write(file.temporaryPath().filename().string(), "converted");
        // Adopting has to come after the outside writer is done and before the commit, as it
        // accepts what is on disk at that moment.
        EXPECT_FALSE(file.adoptContents());
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(TempDir::read(target), "converted");
    EXPECT_EQ(fileNames(dir.path()), Names{"clip.mp4.avi"});
}

// The writers of the image library ignore some failed writes; the file does not.
TEST(AtomicFile, AWriteThatFailedFailsTheCommitEvenWhenItWasIgnored) {
    const TempDir dir;
    const fs::path target = dir.write("stack.tif", "old");
    for (const bool throughStream : {true, false}) {
        SCOPED_TRACE(throughStream ? "stream" : "write");
        AtomicFile file(target);
        ASSERT_TRUE(file.isOpen());
        {
            // The 100 bytes run past the limit of 10, whereas the later single byte at offset 0
            // stays within it. The block ends the limit before the commit.
            const testing::FileSizeLimit limit(10);
            const std::string data(100, 'x');
            // fwrite may only fill the stream's buffer; the flush forces the data out, so the
            // failure happens while the limit is in force.
            if (throughStream) {
                (void)std::fwrite(data.data(), 1, data.size(), file.stream());
                (void)std::fflush(file.stream());
            } else {
                (void)file.write(bytesOf(data));
            }
            // What comes after the failure is written fine and does not hide it.
            (void)file.writeAt(0, bytesOf("y"));
        }
        // The first error is remembered and returned, although the last write went well.
        EXPECT_EQ(file.commit().value(), EFBIG);
        EXPECT_EQ(TempDir::read(target), "old");
        EXPECT_EQ(fileNames(dir.path()), Names{"stack.tif"});
    }
}

// Names that an attacker could have guessed lead nowhere: every temporary is a new file of
// its own, and names do not grow with the target's, so the longest legal name works.
TEST(AtomicFile, TemporariesAreNewFilesUnderShortNamesOfTheirOwn) {
    const TempDir dir;
    const fs::path victim = dir.write("victim", "victim");
    // The name has 253 characters; adding ".part" would give 258, more than the 255 bytes common
    // file systems allow.
    const std::string longName = std::string(249, 'a') + ".tif";
    const fs::path target = dir.path() / longName;
    for (const std::string suffix : {".part", ".tmp", "~"}) {
        // Were a temporary named after the target plus one of these suffixes, opening it would
        // follow the link and overwrite the victim.
        fs::create_symlink(victim, dir.path() / ("video.avi" + suffix));
    }
    {
        AtomicFile first(target);
        AtomicFile second(target);
        ASSERT_TRUE(first.isOpen()) << first.error().message();
        ASSERT_TRUE(second.isOpen()) << second.error().message();
        EXPECT_NE(first.temporaryPath(), second.temporaryPath());
        EXPECT_LT(first.temporaryPath().filename().string().size(), 32u);
        EXPECT_FALSE(first.write(bytesOf("first")));
        EXPECT_FALSE(second.write(bytesOf("second")));
        // Both files are open on one target and commit in the opposite order to their opening; the
        // last commit wins, so "first" remains.
        EXPECT_FALSE(second.commit());
        EXPECT_EQ(TempDir::read(target), "second");
        EXPECT_FALSE(first.commit());
    }
    EXPECT_EQ(TempDir::read(target), "first");
    AtomicFile video(dir.path() / "video.avi");
    EXPECT_FALSE(video.write(bytesOf("video")));
    EXPECT_FALSE(video.commit());
    EXPECT_EQ(TempDir::read(victim), "victim");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "video.avi.part"));
    // The victim, three links, the long-named target and video.avi make six; a seventh name would
    // be a left-over temporary.
    EXPECT_EQ(fileNames(dir.path()).size(), 6u);
}

// A result the user made read-only is kept as it is, for root too.
TEST(AtomicFile, AReadOnlyTargetIsNotReplaced) {
    const TempDir dir;
    const fs::path target = dir.write("stack.tif", "old");
    // A rename needs write permission on the folder, not on the file it replaces, so the refusal
    // has to come from looking at the target's own mode.
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read);
    AtomicFile file(target);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.error().value(), EACCES);
    EXPECT_EQ(file.commit().value(), EACCES);
    EXPECT_EQ(TempDir::read(target), "old");
    EXPECT_EQ(fileNames(dir.path()), Names{"stack.tif"});
}

}  // namespace
}  // namespace orvanta
