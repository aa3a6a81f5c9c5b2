#include "base/file_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace orvanta {
namespace {

// What keeps a file from being read is named as it is, not as "not found".
TEST(FileCheck, SaysWhyAFileCannotBeRead) {
    testing::TempDir dir;
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(dir.path() / "folder");
    const auto locked = dir.write("locked", "x");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const bool root = geteuid() == 0;  // root reads a file without permissions
    struct Case {
        std::filesystem::path file;
        std::string reason;
    };
    for (const Case& c : {
             Case{dir.write("plain", "x"), ""},
             Case{dir.path() / "missing", "No such file or directory"},
             Case{dir.path() / "plain" / "below", "Not a directory"},
             Case{dir.path() / "folder", "is a folder"},
             Case{fifo, "is not a regular file (a named pipe, socket or device)"},
             Case{"/dev/zero", "is not a regular file (a named pipe, socket or device)"},
             Case{locked, root ? "" : "Permission denied"},
         }) {
        SCOPED_TRACE(c.file.string());
        EXPECT_EQ(unreadableReason(c.file), c.reason);
    }
}

}  // namespace
}  // namespace orvanta
