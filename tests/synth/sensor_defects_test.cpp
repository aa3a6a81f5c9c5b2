#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "synth/recording_writer.h"
#include "synth/scene.h"

namespace orvanta::synth {
namespace {

// A small scene with every sensor defect.
SceneOptions defective(int frames) {
    SceneOptions o;
    o.width = 160;
    o.height = 120;
    o.frameCount = frames;
    o.darkSignal = true;
    o.vignetting = 0.4;
    o.dustMotes = 6;
    return o;
}

const char* kindName(Kind kind) {
    return kind == Kind::scene ? "scene" : kind == Kind::dark ? "dark" : "flat";
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The noise variance of a frame sample whose noise-free value is `level`, quantisation
// included.
double modelVariance(const SceneOptions& o, double fullScale, double level) {
    const double perElectron = fullScale / o.fullScaleElectrons;
    return perElectron * perElectron * (level / perElectron + std::pow(o.readNoiseElectrons, 2)) +
           1.0 / 12.0;
}

// The patterns belong to the seed and the frame size alone: every kind, colour, subject and
// bit depth gets the same, and without noise every dark or flat frame is the same image.
TEST(SynthSensor, PatternsAreFixedToTheSensor) {
    const Scene reference = makeScene(defective(1));
    const Frame dark = darkSignal(reference);
    const Frame light = illumination(reference);
    struct Case {
        Kind kind;
        Colour colour;
        Subject subject;
        int depth;
    };
    const Case cases[] = {{Kind::dark, Colour::mono, Subject::planet, 8},
                          {Kind::flat, Colour::mono, Subject::planet, 8},
                          {Kind::flat, Colour::rgb, Subject::surface, 16},
                          {Kind::dark, Colour::rggb, Subject::planet, 16},
                          {Kind::scene, Colour::rgb, Subject::surface, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + ", " + std::to_string(c.depth) + " bit, " +
                     std::to_string(serColourId(c.colour)));
        SceneOptions options = defective(3);
        options.kind = c.kind;
        options.colour = c.colour;
        options.subject = c.subject;
        options.bitDepth = c.depth;
        options.noise = false;
        const Scene scene = makeScene(options);
        const double full = scene.fullScale();
        const Frame sceneDark = darkSignal(scene);
        ASSERT_EQ(sceneDark.v.size(), dark.v.size());
        double worstDark = 0.0;
        for (std::size_t k = 0; k < dark.v.size(); ++k)
            worstDark = std::max(worstDark, std::abs(sceneDark.v[k] / full - dark.v[k] / 255.0));
        EXPECT_LT(worstDark, 1e-6);
        EXPECT_EQ(illumination(scene).v, light.v);
        if (c.kind == Kind::scene) continue;

        const double level = c.kind == Kind::flat ? 0.5 * full : 0.0;
        const Frame first = renderFrame(scene, 0);
        ASSERT_EQ(first.channels, c.colour == Colour::rgb ? 3 : 1);
        int mismatches = 0;
        for (std::size_t k = 0; k < first.v.size(); ++k) {
            const std::size_t at = k / static_cast<std::size_t>(first.channels);
            const double expected = level * light.v[at] + sceneDark.v[at];
            mismatches += first.v[k] != std::clamp(std::floor(expected + 0.5), 0.0, full);
        }
        EXPECT_EQ(mismatches, 0);
        for (int i = 1; i < options.frameCount; ++i)
            EXPECT_EQ(renderFrame(scene, i).v, first.v) << "frame " << i;
        EXPECT_THROW((void)renderFrame(scene, options.frameCount), std::out_of_range);
    }

    SceneOptions other = defective(1);
    other.seed = 2;
    const Scene otherSeed = makeScene(other);
    EXPECT_NE(darkSignal(otherSeed).v, dark.v);
    EXPECT_NE(illumination(otherSeed).v, light.v);
    // Off by default: no dark, all the light.
    const Scene plain = makeScene(SceneOptions{});
    const Frame plainDark = darkSignal(plain);
    const Frame plainLight = illumination(plain);
    EXPECT_TRUE(
        std::all_of(plainDark.v.begin(), plainDark.v.end(), [](double v) { return v == 0; }));
    EXPECT_TRUE(
        std::all_of(plainLight.v.begin(), plainLight.v.end(), [](double v) { return v == 1; }));
}

// A camera's dark at the default frame size: a bias near 0.03 with a per-pixel pattern of
// 0.005 rms, a glow of about 0.06 in one corner only, and a few hundred hot pixels at 0.05 to
// 0.6 above their neighbours.
TEST(SynthSensor, TheDarkSignalLooksLikeACamerasDark) {
    SceneOptions options;
    options.frameCount = 1;
    options.darkSignal = true;
    const Frame dark = darkSignal(makeScene(options));
    const int w = dark.width;
    const int h = dark.height;
    auto at = [&](int x, int y) { return dark.at(x, y) / 255.0; };

    std::vector<bool> hot(dark.v.size(), false);
    int hotCount = 0;
    double hotSum = 0.0, hotHighest = 0.0;
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            std::vector<double> around;
            for (int j = -1; j <= 1; ++j) {
                for (int i = -1; i <= 1; ++i) {
                    if (i != 0 || j != 0) around.push_back(at(x + i, y + j));
                }
            }
            const double excess = at(x, y) - median(around);
            if (excess < 0.04) continue;
            hot[static_cast<std::size_t>(y) * w + x] = true;
            ++hotCount;
            hotSum += excess;
            hotHighest = std::max(hotHighest, excess);
        }
    }
    EXPECT_GE(hotCount, 280);  // 307 drawn, a few on the border rows
    EXPECT_LE(hotCount, 307);
    EXPECT_NEAR(hotSum / hotCount, 0.325, 0.03);
    EXPECT_LE(hotHighest, 0.62);

    // Neighbouring ordinary pixels differ by the offset pattern (the glow changes by less
    // than 0.0004 a pixel).
    double squares = 0.0;
    int pairs = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x + 1 < w; ++x) {
            const std::size_t k = static_cast<std::size_t>(y) * w + x;
            if (hot[k] || hot[k + 1]) continue;
            squares += std::pow(at(x + 1, y) - at(x, y), 2);
            ++pairs;
        }
    }
    EXPECT_NEAR(std::sqrt(squares / pairs / 2.0), 0.005, 0.0003);

    auto blockMedian = [&](int x0, int y0) {
        std::vector<double> block;
        for (int y = y0; y < y0 + 16; ++y) {
            for (int x = x0; x < x0 + 16; ++x) block.push_back(at(x, y));
        }
        return median(block);
    };
    const double centre = blockMedian(w / 2 - 8, h / 2 - 8);
    EXPECT_NEAR(centre, 0.035, 0.005);  // the bias and the glow's tail
    int glowing = 0;
    for (const auto& [x0, y0] : {std::pair{0, 0}, {w - 16, 0}, {0, h - 16}, {w - 16, h - 16}}) {
        const double excess = blockMedian(x0, y0) - centre;
        SCOPED_TRACE("corner " + std::to_string(x0) + ", " + std::to_string(y0));
        if (excess > 0.03) {
            ++glowing;
            EXPECT_NEAR(excess, 0.05, 0.01);
        } else {
            EXPECT_LT(std::abs(excess), 0.005);
        }
    }
    EXPECT_EQ(glowing, 1);
}

// The mean of many dark or flat frames approaches their noise-free level, which is what a
// master frame relies on; each frame's noise follows the camera model, shot noise of the
// dark signal included (visible on the hot pixels).
TEST(SynthSensor, CalibrationFramesAverageToTheirNoiseFreeLevel) {
    struct Case {
        Kind kind;
        Colour colour;
        int depth;
    };
    const Case cases[] = {{Kind::dark, Colour::mono, 8},
                          {Kind::flat, Colour::mono, 8},
                          {Kind::dark, Colour::rgb, 16},
                          {Kind::flat, Colour::rgb, 16}};
    constexpr int kFrames = 24;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + ", " + std::to_string(c.depth) + " bit, " +
                     std::to_string(serColourId(c.colour)));
        SceneOptions options = defective(kFrames);
        options.width = 320;
        options.height = 240;
        options.kind = c.kind;
        options.colour = c.colour;
        options.bitDepth = c.depth;
        const Scene scene = makeScene(options);
        const double full = scene.fullScale();
        const Frame dark = darkSignal(scene);
        const Frame light = illumination(scene);
        const int channels = c.colour == Colour::rgb ? 3 : 1;
        const std::size_t samples = dark.v.size() * channels;
        std::vector<double> sum(samples, 0.0), squares(samples, 0.0);
        for (int i = 0; i < kFrames; ++i) {
            const Frame f = renderFrame(scene, i);
            for (std::size_t k = 0; k < samples; ++k) {
                sum[k] += f.v[k];
                squares[k] += f.v[k] * f.v[k];
            }
        }
        const double level = c.kind == Kind::flat ? 0.5 * full : 0.0;
        // Sums over the hot pixels and over the others: the squared error of the mean, the
        // sample variance, the model variance, and the error of the mean.
        struct Sums {
            double error = 0.0, variance = 0.0, model = 0.0, bias = 0.0;
            int count = 0;
        };
        Sums hot, ordinary;
        for (std::size_t k = 0; k < samples; ++k) {
            const std::size_t at = k / static_cast<std::size_t>(channels);
            const double expected = level * light.v[at] + dark.v[at];
            if (expected > 0.9 * full) continue;  // clipped by the noise now and then
            Sums& s = dark.v[at] > 0.15 * full ? hot : ordinary;
            const double mean = sum[k] / kFrames;
            s.error += std::pow(mean - expected, 2);
            s.variance += (squares[k] - kFrames * mean * mean) / (kFrames - 1);
            s.model += modelVariance(options, full, expected);
            s.bias += mean - expected;
            ++s.count;
        }
        ASSERT_GT(hot.count, 15 * channels);
        EXPECT_NEAR(ordinary.variance / ordinary.model, 1.0, 0.05);
        EXPECT_NEAR(ordinary.error * kFrames / ordinary.model, 1.0, 0.05);
        // Less than a tenth of the noise from clipping at 0: the bias keeps it rare.
        EXPECT_LT(std::abs(ordinary.bias / ordinary.count),
                  0.01 * std::sqrt(ordinary.model / ordinary.count));
        // Too few hot pixels for a close estimate of their mean; their variance pools the
        // frames. Without the dark's shot noise it would be a fraction of the model's.
        EXPECT_NEAR(hot.variance / hot.model, 1.0, 0.15);
        EXPECT_LT(hot.error * kFrames / hot.model, 2.0);
    }
}

// The vignetting is 1 − v r² exactly; a dust mote is a ring 10 to 30 pixels in radius and
// 10 to 30 % deep, lighter in the middle, wholly inside the frame.
TEST(SynthSensor, VignettingAndDustShapeTheIllumination) {
    SceneOptions options = defective(1);
    options.dustMotes = 0;
    options.vignetting = 0.5;
    const Frame vignetted = illumination(makeScene(options));
    double worst = 0.0;
    for (int y = 0; y < vignetted.height; ++y) {
        for (int x = 0; x < vignetted.width; ++x) {
            const double r2 =
                (std::pow(x - 79.5, 2) + std::pow(y - 59.5, 2)) / (79.5 * 79.5 + 59.5 * 59.5);
            worst = std::max(worst, std::abs(vignetted.at(x, y) - (1.0 - 0.5 * r2)));
        }
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_NEAR(vignetted.at(0, 0), 0.5, 1e-6);
    EXPECT_NEAR(vignetted.at(159, 119), 0.5, 1e-6);

    options.vignetting = 0.0;
    options.dustMotes = 1;
    for (const std::uint64_t seed : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        options.seed = seed;
        const Frame light = illumination(makeScene(options));
        auto shadow = [&light](int x, int y) { return 1.0 - light.at(x, y); };
        double deepest = 0.0;
        for (const double v : light.v) deepest = std::max(deepest, 1.0 - v);
        EXPECT_GE(deepest, 0.1 * 0.98);
        EXPECT_LE(deepest, 0.3);
        // The ring where the shadow passes half its depth.
        double sumX = 0.0, sumY = 0.0;
        int count = 0;
        for (int y = 0; y < light.height; ++y) {
            for (int x = 0; x < light.width; ++x) {
                if (shadow(x, y) < deepest / 2) continue;
                EXPECT_TRUE(x > 0 && y > 0 && x < light.width - 1 && y < light.height - 1);
                sumX += x;
                sumY += y;
                ++count;
            }
        }
        ASSERT_GT(count, 0);
        const double cx = sumX / count;
        const double cy = sumY / count;
        double nearest = 1e9, farthest = 0.0;
        for (int y = 0; y < light.height; ++y) {
            for (int x = 0; x < light.width; ++x) {
                if (shadow(x, y) < deepest / 2) continue;
                const double r = std::hypot(x - cx, y - cy);
                nearest = std::min(nearest, r);
                farthest = std::max(farthest, r);
            }
        }
        EXPECT_GE(farthest, 10.0 - 1.0);
        EXPECT_LE(farthest, 30.0 + 1.0);
        EXPECT_GT(nearest, 0.2 * farthest);  // a ring, not a disc
        EXPECT_LT(nearest, 0.5 * farthest);
        EXPECT_LT(shadow(static_cast<int>(std::lround(cx)), static_cast<int>(std::lround(cy))),
                  0.4 * deepest);
    }
}

// Calibrating a scene frame with its defects gives back the frame without them: exactly up to
// rounding with the noise-free dark and illumination, and up to the noise with master frames
// averaged from dark and flat recordings of the same seed.
TEST(SynthSensor, CalibrationGivesBackTheFrameWithoutDefects) {
    struct Case {
        Subject subject;
        Colour colour;
        int depth;
    };
    const Case cases[] = {{Subject::planet, Colour::mono, 8},
                          {Subject::surface, Colour::rgb, 16},
                          {Subject::planet, Colour::rggb, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(serColourId(c.colour)) + ", " + std::to_string(c.depth) +
                     " bit");
        SceneOptions options = defective(3);
        options.subject = c.subject;
        options.drift = c.subject == Subject::surface ? kDefaultSurfaceDrift : 0.0;
        options.colour = c.colour;
        options.bitDepth = c.depth;
        options.noise = false;
        const Scene scene = makeScene(options);
        SceneOptions cleanOptions = options;
        cleanOptions.darkSignal = false;
        cleanOptions.vignetting = 0.0;
        cleanOptions.dustMotes = 0;
        const Scene clean = makeScene(cleanOptions);
        EXPECT_EQ(truth(scene).v, truth(clean).v);
        const Frame dark = darkSignal(scene);
        const Frame light = illumination(scene);
        const double full = scene.fullScale();
        for (int i = 0; i < options.frameCount; ++i) {
            const Frame f = renderFrame(scene, i);
            const Frame expected = renderFrame(clean, i);
            const auto channels = static_cast<std::size_t>(f.channels);
            double worst = -1.0, uncalibrated = 0.0;
            for (std::size_t k = 0; k < f.v.size(); ++k) {
                if (f.v[k] >= full) continue;  // a hot pixel on the bright disc saturates
                const double g = light.v[k / channels];
                const double calibrated = (f.v[k] - dark.v[k / channels]) / g;
                // Both frames are rounded: the one with defects before the division.
                worst = std::max(worst, std::abs(calibrated - expected.v[k]) - 0.5 / g - 0.5);
                uncalibrated = std::max(uncalibrated, std::abs(f.v[k] - expected.v[k]));
            }
            EXPECT_LE(worst, 1e-6) << "frame " << i;
            EXPECT_GT(uncalibrated, 0.3 * full) << "frame " << i;
        }
    }

    // Masters from noisy recordings: a dark-subtracted flat, divided out with its even level.
    constexpr int kMasterFrames = 32;
    SceneOptions options = defective(kMasterFrames);
    options.width = 320;
    options.height = 240;
    options.subject = Subject::surface;
    options.drift = kDefaultSurfaceDrift;
    const std::size_t pixels = static_cast<std::size_t>(options.width) * options.height;
    auto master = [&](Kind kind) {
        SceneOptions o = options;
        o.kind = kind;
        const Scene calibration = makeScene(o);
        std::vector<double> mean(pixels, 0.0);
        for (int i = 0; i < kMasterFrames; ++i) {
            const Frame f = renderFrame(calibration, i);
            for (std::size_t k = 0; k < pixels; ++k) mean[k] += f.v[k] / kMasterFrames;
        }
        return mean;
    };
    const std::vector<double> masterDark = master(Kind::dark);
    std::vector<double> masterFlat = master(Kind::flat);
    for (std::size_t k = 0; k < pixels; ++k) masterFlat[k] -= masterDark[k];

    const Scene scene = makeScene(options);
    SceneOptions cleanOptions = options;
    cleanOptions.darkSignal = false;
    cleanOptions.vignetting = 0.0;
    cleanOptions.dustMotes = 0;
    const Scene noisyClean = makeScene(cleanOptions);
    cleanOptions.noise = false;
    const Scene clean = makeScene(cleanOptions);
    const Frame dark = darkSignal(scene);
    const Frame light = illumination(scene);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Frame f = renderFrame(scene, i);
        const Frame expected = renderFrame(clean, i);
        const Frame noisy = renderFrame(noisyClean, i);
        // Over all pixels, the shaded ones (corners and dust) and the hot ones: squared
        // errors and errors after and before calibration, of a noisy frame without defects.
        struct Sums {
            double squares = 0.0, sum = 0.0, beforeSquares = 0.0, before = 0.0, noise = 0.0;
            int count = 0;
        };
        Sums all, shaded, hot;
        for (std::size_t k = 0; k < pixels; ++k) {
            if (f.v[k] >= 255.0) continue;  // a hot pixel on bright ground saturates
            const double error = (f.v[k] - masterDark[k]) * 127.5 / masterFlat[k] - expected.v[k];
            const double before = f.v[k] - expected.v[k];
            for (Sums* s : {&all, light.v[k] < 0.8 ? &shaded : nullptr,
                            dark.v[k] > 0.2 * 255 ? &hot : nullptr}) {
                if (s == nullptr) continue;
                s->squares += error * error;
                s->sum += error;
                s->beforeSquares += before * before;
                s->before += before;
                s->noise += std::pow(noisy.v[k] - expected.v[k], 2);
                ++s->count;
            }
        }
        ASSERT_GT(shaded.count, 1000);
        ASSERT_GT(hot.count, 30);
        const double noiseRms = std::sqrt(all.noise / all.count);
        // The calibrated frame is as noisy as the flat's gain makes it, and no more.
        EXPECT_LT(std::sqrt(all.squares / all.count), 1.4 * noiseRms);
        EXPECT_LT(std::abs(all.sum / all.count), 0.05 * noiseRms);
        EXPECT_LT(std::abs(shaded.sum / shaded.count), 0.1 * noiseRms);
        EXPECT_LT(shaded.before / shaded.count, -2.0 * noiseRms);
        // The hot pixels keep their shot noise.
        EXPECT_LT(std::sqrt(hot.squares / hot.count), 2.5 * noiseRms);
        EXPECT_GT(std::sqrt(hot.beforeSquares / hot.count), 5.0 * noiseRms);
    }
}

// The program's options reach the scene: its recordings are the library's frames.
TEST(SynthProgram, WritesDarkAndFlatRecordings) {
    const testing::TempDir dir;
    const std::string program = ORVANTA_SYNTH_PATH;
    auto run = [&](const std::string& arguments) {
        const int status = std::system((program + " " + arguments + " 2>/dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    struct Case {
        const char* arguments;
        Kind kind;
        bool darkSignal;
        double vignetting;
        int dust;
    };
    const Case cases[] = {{"--kind dark --dark-signal", Kind::dark, true, 0.0, 0},
                          {"--kind flat --vignetting 0.3 --dust 4", Kind::flat, false, 0.3, 4},
                          {"--dark-signal --vignetting 0.2 --dust 2", Kind::scene, true, 0.2, 2},
                          {"--kind scene", Kind::scene, false, 0.0, 0}};
    const auto out = dir.path() / "out.ser";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ASSERT_EQ(run(out.string() + " --frames 2 --width 64 --height 48 -q " + c.arguments), 0);
        SceneOptions options;
        options.frameCount = 2;
        options.width = 64;
        options.height = 48;
        options.kind = c.kind;
        options.darkSignal = c.darkSignal;
        options.vignetting = c.vignetting;
        options.dustMotes = c.dust;
        const Scene scene = makeScene(options);
        std::vector<std::uint8_t> expected = serHeader(scene);
        for (int i = 0; i < 2; ++i) {
            const auto bytes = frameBytes(renderFrame(scene, i), 8);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(testing::TempDir::read(out), std::string(expected.begin(), expected.end()));
    }

    const auto unused = dir.path() / "unused.ser";
    for (const char* bad : {"--kind bias", "--vignetting 0.95", "--vignetting -0.1", "--dust -1",
                            "--dust 1001", "--dark-signal 3"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(unused.string() + " " + bad), 2);
        EXPECT_FALSE(std::filesystem::exists(unused));
    }
}

}  // namespace
}  // namespace orvanta::synth
