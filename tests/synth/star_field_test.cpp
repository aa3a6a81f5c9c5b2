#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "synth/scene.h"

namespace orvanta::synth {
namespace {

// A star field as the program makes it, small enough to render quickly.
SceneOptions starField(int frames) {
    SceneOptions o;
    o.width = 240;
    o.height = 180;
    o.frameCount = frames;
    o.subject = Subject::stars;
    o.distortion = kDefaultStarsDistortion;
    o.fullScaleElectrons = kDefaultStarsElectrons;
    o.hotPixels = kDefaultStarsHotPixels;
    return o;
}

// Where frame `index` shows truth point (x, y): the p with p − displacement(p) = (x, y).
Shift framePosition(const Scene& scene, int index, double x, double y) {
    Shift p{x, y};
    for (int i = 0; i < 20; ++i) {
        const Shift d = scene.displacement(index, p.x, p.y);
        p = {x + d.x, y + d.y};
    }
    return p;
}

// The stars are in the truth where the list says, with the listed flux, and every frame shows
// them where its shift and rotation take them, whole, as local maxima.
TEST(SynthStars, StarsAppearWhereTheListSays) {
    SceneOptions options = starField(3);
    options.bitDepth = 16;
    options.seed = 3;
    options.rotationDegrees = 6.0;
    options.drift = 10.0;
    options.hotPixels = 0;  // one beside a star would be its brightest pixel
    const Scene scene = makeScene(options);
    const std::vector<TruthStar>& stars = scene.stars();
    ASSERT_EQ(stars.size(), 21u);  // 150 × 240 × 180 / (640 × 480)
    for (std::size_t k = 1; k < stars.size(); ++k) {
        EXPECT_LT(stars[k].flux, stars[k - 1].flux);
        for (std::size_t j = 0; j < k; ++j)
            EXPECT_GE(std::hypot(stars[k].x - stars[j].x, stars[k].y - stars[j].y), 20.0);
    }
    EXPECT_GT(stars.front().flux / stars.back().flux, 20.0);
    EXPECT_LT(stars.front().flux / stars.back().flux, 32.0);

    const double sky = options.skyLevel * scene.fullScale();
    const Frame t = truth(scene);
    for (const TruthStar& star : stars) {
        const int cx = static_cast<int>(std::lround(star.x));
        const int cy = static_cast<int>(std::lround(star.y));
        double light = 0.0;
        for (int y = cy - 4; y <= cy + 4; ++y) {
            for (int x = cx - 4; x <= cx + 4; ++x) {
                light += t.at(x, y) - sky;
                if (x != cx || y != cy) {
                    EXPECT_LT(t.at(x, y), t.at(cx, cy));
                }
            }
        }
        EXPECT_NEAR(light, star.flux, 0.01 * star.flux);
    }

    for (const int index : {0, 2}) {
        SCOPED_TRACE("frame " + std::to_string(index));
        const Frame frame = renderFrame(scene, index);
        for (std::size_t k = 0; k < stars.size(); ++k) {
            const Shift p = framePosition(scene, index, stars[k].x, stars[k].y);
            // Placed so that every frame shows it whole.
            ASSERT_GE(std::min(p.x, p.y), 5.0) << "star " << k;
            ASSERT_LE(p.x, frame.width - 6.0) << "star " << k;
            ASSERT_LE(p.y, frame.height - 6.0) << "star " << k;
            if (k >= 8) continue;  // the faint ones are too noisy for a single peak
            const int cx = static_cast<int>(std::lround(p.x));
            const int cy = static_cast<int>(std::lround(p.y));
            int peakX = cx, peakY = cy;
            double sum = 0.0, sumX = 0.0, sumY = 0.0;
            for (int y = cy - 5; y <= cy + 5; ++y) {
                for (int x = cx - 5; x <= cx + 5; ++x) {
                    if (frame.at(x, y) > frame.at(peakX, peakY)) peakX = x, peakY = y;
                    sum += frame.at(x, y) - sky;
                    sumX += (frame.at(x, y) - sky) * x;
                    sumY += (frame.at(x, y) - sky) * y;
                }
            }
            EXPECT_LE(std::max(std::abs(peakX - p.x), std::abs(peakY - p.y)), 1.0) << "star " << k;
            EXPECT_NEAR(sumX / sum, p.x, 0.3) << "star " << k;
            EXPECT_NEAR(sumY / sum, p.y, 0.3) << "star " << k;
        }
    }
    // A large enough motion that a wrong sign of the shift or the rotation would show.
    EXPECT_GT(std::hypot(scene.shift(2).x, scene.shift(2).y), 5.0);
}

// Hot pixels without the rest of the dark signal: as many as asked for, and bright.
TEST(SynthStars, HotPixelsComeAlone) {
    const Scene scene = makeScene(starField(1));
    const Frame dark = darkSignal(scene);
    const auto hot = std::count_if(dark.v.begin(), dark.v.end(), [&](double v) {
        return v >= 0.2 * scene.fullScale() && v <= 0.6 * scene.fullScale();
    });
    EXPECT_EQ(hot, kDefaultStarsHotPixels);
    EXPECT_EQ(std::count(dark.v.begin(), dark.v.end(), 0.0),
              static_cast<long>(dark.v.size()) - kDefaultStarsHotPixels);
}

// In the frames of the smallest blur, the brightest star comes close to the peak level but
// does not pass it, wherever it falls between pixels.
TEST(SynthStars, TheBrightestStarStopsShortOfThePeakLevel) {
    SceneOptions options = starField(6);
    options.noise = false;
    options.hotPixels = 0;
    options.blurSigmaMax = options.blurSigmaMin;
    const Scene scene = makeScene(options);
    double brightest = 0.0;
    for (int i = 0; i < options.frameCount; ++i) {
        const Frame frame = renderFrame(scene, i);
        brightest = std::max(brightest, *std::max_element(frame.v.begin(), frame.v.end()));
    }
    EXPECT_LE(brightest, options.peakLevel * scene.fullScale() + 0.5);
    EXPECT_GT(brightest, 0.7 * scene.fullScale());
}

std::vector<std::vector<double>> readCsv(const std::filesystem::path& path, std::string& header) {
    std::ifstream in(path);
    std::getline(in, header);
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<double> row;
        for (std::size_t at = 0; at <= line.size();) {
            const std::size_t comma = std::min(line.find(',', at), line.size());
            row.push_back(std::stod(line.substr(at, comma - at)));
            at = comma + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

// The program writes the star list and every frame's motion as the scene has them; the star
// list only for a star field, and nothing when it cannot.
TEST(SynthProgram, WritesTheTruthStarsAndMotion) {
    const testing::TempDir dir;
    const std::string program = ORVANTA_SYNTH_PATH;
    auto run = [&](const std::string& arguments) {
        const int status = std::system((program + " " + arguments + " 2>/dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto out = dir.path() / "stars.ser";
    const auto starsCsv = dir.path() / "stars.csv";
    const auto motionCsv = dir.path() / "motion.csv";
    ASSERT_EQ(run(out.string() + " --subject stars --frames 4 --width 96 --height 72 --seed 5" +
                  " --rotation -2 --truth-stars " + starsCsv.string() + " --truth-motion " +
                  motionCsv.string() + " -q"),
              0);
    SceneOptions options = starField(4);
    options.width = 96;
    options.height = 72;
    options.seed = 5;
    options.rotationDegrees = -2.0;
    const Scene scene = makeScene(options);

    std::string header;
    const auto stars = readCsv(starsCsv, header);
    EXPECT_EQ(header, "x,y,flux");
    ASSERT_EQ(stars.size(), scene.stars().size());
    for (std::size_t k = 0; k < stars.size(); ++k) {
        ASSERT_EQ(stars[k].size(), 3u);
        EXPECT_NEAR(stars[k][0], scene.stars()[k].x, 1e-6);
        EXPECT_NEAR(stars[k][1], scene.stars()[k].y, 1e-6);
        EXPECT_NEAR(stars[k][2], scene.stars()[k].flux, 1e-6);
    }
    const auto motion = readCsv(motionCsv, header);
    EXPECT_EQ(header, "frame,shift_x,shift_y,rotation_degrees");
    ASSERT_EQ(motion.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const std::vector<double>& row = motion[static_cast<std::size_t>(i)];
        ASSERT_EQ(row.size(), 4u);
        EXPECT_EQ(row[0], i);
        EXPECT_NEAR(row[1], scene.shift(i).x, 1e-6);
        EXPECT_NEAR(row[2], scene.shift(i).y, 1e-6);
        EXPECT_NEAR(row[3], scene.rotationDegrees(i), 1e-9);
    }
    EXPECT_EQ(motion[3][3], -2.0);

    // A star list of a planet is a usage error; an unwritable truth file a failure.
    const auto planet = dir.path() / "planet.ser";
    EXPECT_EQ(run(planet.string() + " --frames 2 --width 64 --height 48 -q --truth-stars " +
                  (dir.path() / "planet.csv").string()),
              2);
    EXPECT_FALSE(std::filesystem::exists(planet));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "planet.csv"));
    EXPECT_EQ(run(planet.string() + " --frames 2 --width 64 --height 48 -q --truth-motion '" +
                  (dir.path() / "no such folder" / "m.csv").string() + "'"),
              1);
}

}  // namespace
}  // namespace orvanta::synth
