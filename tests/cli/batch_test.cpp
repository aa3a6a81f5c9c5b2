#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"
#include "support/planet_recording.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using orvanta::testing::runCli;
using orvanta::testing::TempDir;

// Every file under `folder`, by its path below it.
std::vector<fs::path> filesUnder(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder));
    std::sort(files.begin(), files.end());
    return files;
}

// Many jobs add frames to the same point stacks at once; the files must not show in which
// order they came.
TEST(Batch, TheStacksDoNotDependOnTheThreadCount) {
    const TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const auto ser = orvanta::testing::writePlanetRecording(dir, "jup.ser", 200, 160, 40);
    // More jobs than this machine may have cores.
    ::setenv("NUMBER_OF_PROCESSORS", "4", 1);
    struct Mode {
        std::string name;
        std::string options;
    };
    for (const Mode& mode :
         {Mode{"defaults", ""}, Mode{"sub-pixel", "--best"}, Mode{"drizzle", "--set drizzle=1"},
          Mode{"resample", "--set drizzle=3"}}) {
        SCOPED_TRACE(mode.name);
        for (const int threads : {1, 4}) {
            const fs::path out = dir.path() / mode.name / std::to_string(threads);
            const auto run = runCli(ini + "-q --ap-size 24 " + mode.options +
                                    " --set multithreading=" + std::to_string(threads) +
                                    " --output-dir '" + out.string() + "' '" + ser.string() + "'");
            ASSERT_EQ(run.exitCode, 0) << run.output;
        }
        const fs::path one = dir.path() / mode.name / "1";
        const fs::path four = dir.path() / mode.name / "4";
        const auto files = filesUnder(one);
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(filesUnder(four), files);
        for (const fs::path& file : files) {
            EXPECT_TRUE(TempDir::read(one / file) == TempDir::read(four / file)) << file;
        }
    }
    ::unsetenv("NUMBER_OF_PROCESSORS");
}

#ifdef ORVANTA_SYNTH_PATH
// Colour frames wait for buffer slots as well as for their turn at a point; 600 bright
// frames in one stack take the sums past what floats hold exactly.
TEST(Batch, ALongColourStackDoesNotDependOnTheThreadCount) {
    const TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    const fs::path ser = dir.path() / "rgb.ser";
    ASSERT_EQ(std::system(("'" + std::string(ORVANTA_SYNTH_PATH) +
                           "' --frames 600 --width 96 "
                           "--height 80 --color rgb --depth 16 '" +
                           ser.string() + "' 2>/dev/null")
                              .c_str()),
              0);
    ::setenv("NUMBER_OF_PROCESSORS", "4", 1);
    for (const int threads : {1, 4}) {
        const auto run =
            runCli(ini + "-q --ap-size 24 --set atPercentage1=100 --set multithreading=" +
                   std::to_string(threads) + " --output-dir '" +
                   (dir.path() / std::to_string(threads)).string() + "' '" + ser.string() + "'");
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    ::unsetenv("NUMBER_OF_PROCESSORS");
    const auto files = filesUnder(dir.path() / "1");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(TempDir::read(dir.path() / "1" / files[0]) ==
                TempDir::read(dir.path() / "4" / files[0]));
}
#endif

}  // namespace
