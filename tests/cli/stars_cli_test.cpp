#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "cli/cli_run.h"
#include "support/planet_recording.h"
#include "support/synthetic_stars.h"
#include "support/temp_dir.h"

namespace {

using orvanta::testing::CliRun;
using orvanta::testing::runCli;

constexpr int kWidth = 240;
constexpr int kHeight = 200;
using Motion = orvanta::testing::StarMotion;

// An 8-bit star field, each frame turned about the centre and shifted as `motions` says.
std::filesystem::path starField(const orvanta::testing::TempDir& dir,
                                const std::vector<Motion>& motions) {
    const auto stars =
        orvanta::testing::scatterStars(kWidth, kHeight, 30, 20.0, 26.0, 40.0, 220.0, 12);
    const auto file = dir.path() / "field.ser";
    std::ofstream(file, std::ios::binary)
        << orvanta::testing::starFieldSer(kWidth, kHeight, stars, motions, 1.2, 10.0, 8);
    return file;
}

TEST(CliStars, ReportsEveryFramesShiftAndTurnAndStacksTheField) {
    const orvanta::testing::TempDir dir;
    const std::string ini = "--inifile '" + dir.write("t.ini", "").string() + "' ";
    std::vector<Motion> motions{{}};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> jitter(-3.0, 3.0);
    for (int k = 1; k < 8; ++k) motions.push_back({0.1 * k, jitter(random), jitter(random), false});
    const auto ser = starField(dir, motions);

    CliRun run = runCli(ini + "-q stars --json '" + ser.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto report = nlohmann::json::parse(run.output);
    EXPECT_EQ(report["frameCount"], 8);
    ASSERT_EQ(report["frames"].size(), 8u);
    int rated = 0;
    for (std::size_t k = 0; k < motions.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const auto& frame = report["frames"][k];
        EXPECT_EQ(frame["frame"], static_cast<int>(k));
        EXPECT_GE(frame["stars"].get<int>(), 25);
        // 8-bit samples: a tenth of a pixel, a hundredth of a degree.
        EXPECT_NEAR(frame["shiftX"].get<double>(), motions[k].dx, 0.1);
        EXPECT_NEAR(frame["shiftY"].get<double>(), motions[k].dy, 0.1);
        EXPECT_NEAR(frame["rotation"].get<double>(), -motions[k].degrees, 0.01);
        EXPECT_TRUE(frame["size"].is_number());
        rated += frame["quality"].get<double>() > 0.0 ? 1 : 0;
    }
    // Rated by their stars; the worst are discarded, as the settings say by default.
    EXPECT_GE(rated, 6);

    run = runCli(ini + "-q stars '" + ser.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(
        run.output.rfind("frame\tstars\tshiftX\tshiftY\trotation\tsize\tquality\trank\n0\t", 0), 0u)
        << run.output;

    // A recording without stars: the size column says "-" where the report says null.
    const auto planet = orvanta::testing::writePlanetRecording(dir, "planet.ser", 96, 80, 3, 5);
    run = runCli(ini + "-q stars '" + planet.string() + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\t-\t"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("3402823"), std::string::npos) << run.output;

    // Stacked in star-field mode: points over the whole field, every frame turned onto the
    // first.
    run = runCli(ini + "-q --stars --min-bright 0 --ap-size 48 --set folders=0 '" + ser.string() +
                 "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("field_QZ_p50_g3_ap"), std::string::npos) << run.output;
}

}  // namespace
