#include "sources/input_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/input_error.h"
#include "support/temp_dir.h"

namespace orvanta::sources {
namespace {

// A recording that cannot be opened is refused at once with the reason; a named pipe is not
// waited on.
TEST(InputFile, RefusesWhatIsNoFileWithTheReason) {
    testing::TempDir dir;
    const auto fifo = dir.path() / "pipe.ser";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::filesystem::path file;
        std::string message;
    };
    for (const Case& c : {
             Case{dir.path() / "none.ser", "No such file or directory"},
             Case{dir.path(), "is a folder"},
             Case{fifo, "is not a regular file"},
         }) {
        SCOPED_TRACE(c.file.string());
        try {
            const InputFile file(c.file);
            ADD_FAILURE() << "opened";
        } catch (const InputError& error) {
            EXPECT_EQ(std::string(error.what())
                          .rfind("Cannot open file " + c.file.string() + ": " + c.message, 0),
                      0u)
                << error.what();
        }
    }
    EXPECT_EQ(InputFile(dir.write("x.ser", "abc")).size(), 3u);
}

}  // namespace
}  // namespace orvanta::sources
