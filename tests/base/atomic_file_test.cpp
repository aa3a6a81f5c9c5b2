#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::span<const std::byte> bytesOf(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(AtomicFile, TheTargetAppearsOnlyOnCommit) {
    const TempDir dir;
    const fs::path target = dir.write("out.ini", "old");
    {
        AtomicFile file(target, {.suffix = ".tmp", .mode = 0644});
        ASSERT_TRUE(file.isOpen()) << file.error().message();
        EXPECT_EQ(file.temporaryPath(), dir.path() / "out.ini.tmp");
        EXPECT_FALSE(file.write(bytesOf("new ")));
        EXPECT_FALSE(file.writeAt(0, bytesOf("N")));
        EXPECT_FALSE(file.write(bytesOf("text")));
        // Until the commit the old file stands.
        EXPECT_EQ(TempDir::read(target), "old");
        EXPECT_FALSE(file.commit());
        EXPECT_FALSE(file.isOpen());
    }
    EXPECT_EQ(TempDir::read(target), "New text");
    EXPECT_FALSE(fs::exists(dir.path() / "out.ini.tmp"));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0022, 0u);  // 0644 before the umask

    // Through the stdio stream as well.
    {
        AtomicFile file(target);
        std::FILE* stream = file.stream();
        ASSERT_NE(stream, nullptr);
        EXPECT_GE(std::fputs("streamed", stream), 0);
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(TempDir::read(target), "streamed");
}

TEST(AtomicFile, WithoutCommitTheTemporaryGoesAndTheTargetStays) {
    const TempDir dir;
    const fs::path target = dir.write("stack.tif", "old");
    {
        AtomicFile file(target);
        ASSERT_TRUE(file.isOpen());
        EXPECT_TRUE(fs::exists(dir.path() / "stack.tif.part"));
        EXPECT_FALSE(file.write(bytesOf("half a file")));
    }
    EXPECT_EQ(TempDir::read(target), "old");
    EXPECT_FALSE(fs::exists(dir.path() / "stack.tif.part"));

    AtomicFile discarded(target);
    discarded.discard();
    EXPECT_FALSE(fs::exists(dir.path() / "stack.tif.part"));
    EXPECT_EQ(discarded.commit().value(), EBADF);
    EXPECT_EQ(TempDir::read(target), "old");
}

TEST(AtomicFile, FailuresGiveTheSystemErrorAndLeaveNoFile) {
    const TempDir dir;
    {
        AtomicFile file(dir.path() / "missing" / "out.fit");
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.error().value(), ENOENT);
        EXPECT_EQ(file.commit().value(), ENOENT);
        EXPECT_EQ(file.write(bytesOf("x")).value(), EBADF);
    }
    {
        AtomicFile file("");
        EXPECT_EQ(file.error().value(), ENOENT);
    }
    EXPECT_FALSE(fs::exists(".part"));

    // A rename onto a folder that holds files fails; the temporary goes, the folder stays.
    const fs::path folder = dir.path() / "taken";
    fs::create_directory(folder);
    (void)dir.write("taken/inside", "x");
    {
        AtomicFile file(folder);
        ASSERT_TRUE(file.isOpen());
        EXPECT_FALSE(file.write(bytesOf("data")));
        const std::error_code error = file.commit();
        EXPECT_TRUE(error == std::errc::is_a_directory || error == std::errc::directory_not_empty)
            << error.message();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "taken.part"));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(AtomicFile, AnExclusiveTemporaryKeepsASecondWriterOut) {
    const TempDir dir;
    const fs::path target = dir.path() / "video.avi";
    {
        AtomicFile first(target, {.exclusive = true});
        ASSERT_TRUE(first.isOpen());
        EXPECT_FALSE(first.write(bytesOf("first")));
        {
            AtomicFile second(target, {.exclusive = true});
            EXPECT_FALSE(second.isOpen());
            EXPECT_EQ(second.error().value(), EWOULDBLOCK);
        }
        // The refused writer neither cleared nor removed the first one's file.
        EXPECT_EQ(TempDir::read(dir.path() / "video.avi.part"), "first");
        EXPECT_FALSE(first.commit());
    }
    EXPECT_EQ(TempDir::read(target), "first");
    EXPECT_FALSE(fs::exists(dir.path() / "video.avi.part"));

    // A temporary left behind by a writer that died is taken over and emptied.
    (void)dir.write("video.avi.part", "stale bytes");
    AtomicFile again(target, {.exclusive = true});
    ASSERT_TRUE(again.isOpen());
    EXPECT_EQ(TempDir::read(dir.path() / "video.avi.part"), "");
}

}  // namespace
}  // namespace orvanta
