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

}  // namespace
