/*
 * Checks the two questions asked about where stacks go. prepareOutputFolder makes a folder if
 * needed and returns an empty string, or a message saying why files cannot be put there.
 * sameStackNames looks for two recordings whose stacks would land under the same name in the same
 * folder. Both are tried on real files and folders, since their answers depend on what is on disk.
 */
#include "app/output_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvanta::app {
namespace {

TEST(OutputFolder, IsMadeWhenMissingAndMustTakeFiles) {
    testing::TempDir dir;
    EXPECT_EQ(prepareOutputFolder(dir.path() / "a" / "b"), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
    // A folder that already exists counts as success too, so the call can be repeated.
    EXPECT_EQ(prepareOutputFolder(dir.path() / "a" / "b"), "");

    const auto file = dir.write("plain.txt", "x");
    EXPECT_EQ(prepareOutputFolder(file),
              "Could not create the folder " + file.string() + ": Not a directory");
    EXPECT_EQ(prepareOutputFolder(file / "sub")
                  .rfind("Could not create the folder " + (file / "sub").string() + ": ", 0),
              0u);
    // Root may write anywhere: the rights are the effective user's.
    if (geteuid() != 0) {
        const auto locked = dir.path() / "locked";
        std::filesystem::create_directory(locked);
        // Without the write right the folder can still be listed and entered. Its mere existence
        // is thus not enough: the check has to notice that no file can be created in it.
        std::filesystem::permissions(
            locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(prepareOutputFolder(locked),
                  "Cannot write into the folder " + locked.string() + ": Permission denied");
        std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    }
}

// Recordings whose stacks would get the same names in the same folder, each opened alone.
TEST(OutputFolder, RecordingsWithTheSameStackNamesAreFound) {
    testing::TempDir dir;
    const auto a = dir.write("a/jup.ser", "x");
    const auto b = dir.write("b/jup.ser", "x");
    const auto avi = dir.write("a/jup.avi", "x");
    const auto other = dir.write("a/sat.ser", "x");
    const auto frames = dir.path() / "a" / "frames";
    std::filesystem::create_directories(frames);
    const auto framesB = dir.path() / "b" / "frames";
    std::filesystem::create_directories(framesB);
    const auto out = dir.path() / "out";
    using Pair = std::pair<std::size_t, std::size_t>;
    struct Case {
        std::vector<std::filesystem::path> recordings;
        std::filesystem::path outputFolder;
        // The pair holds zero-based positions in recordings, the smaller one first; no value means
        // no clash.
        std::optional<Pair> clash;
    };
    // An empty output folder puts each stack beside its recording, so a/jup.ser and b/jup.ser
    // clash only once they share "out". Paths must be compared in a normal form: "a/./jup.ser" is
    // the same file as "a/jup.ser", and "frames/" with its trailing slash still has the name
    // "frames".
    for (const Case& c : {
             Case{{a, b}, {}, std::nullopt},  // each beside itself
             Case{{a, b}, out, Pair{0, 1}},
             Case{{other, a, b}, out, Pair{1, 2}},
             Case{{a, avi}, {}, Pair{0, 1}},  // one folder, one stem
             Case{{a, a}, {}, Pair{0, 1}},
             Case{{a, dir.path() / "a" / "." / "jup.ser"}, {}, Pair{0, 1}},
             Case{{a, other}, out, std::nullopt},
             Case{{frames, framesB}, {}, std::nullopt},
             Case{{frames, framesB.string() + "/"}, out, Pair{0, 1}},
             // A recording that is not there writes nothing.
             Case{{dir.path() / "c" / "jup.ser", a}, out, std::nullopt},
         }) {
        std::string trace;
        for (const auto& r : c.recordings) trace += r.string() + " ";
        SCOPED_TRACE(trace + "-> " + c.outputFolder.string());
        EXPECT_EQ(sameStackNames(c.recordings, c.outputFolder), c.clash);
    }
}

}  // namespace
}  // namespace orvanta::app
