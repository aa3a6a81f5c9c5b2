// orvanta-synth: writes a synthetic planetary, lunar-surface or star-field recording (SER)
// with known truth, or the dark and flat recordings of the same camera, for tests and
// benchmarks.

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "synth/recording_writer.h"
#include "synth/scene.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) {
    interrupted = 1;
}

void removeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvanta::synth;

    CLI::App app{
        "Writes a synthetic recording: a textured planet disc, lunar-like terrain filling the "
        "frame, or a star field, displaced, blurred and made noisy differently in every frame, "
        "reproducible from its seed; or dark and flat frames with the same sensor defects.",
        "orvanta-synth"};
    SceneOptions options;
    std::string output;
    std::string truthPath;
    std::string truthStarsPath;
    std::string truthMotionPath;
    bool quiet = false;
    app.add_option("output", output, "The SER file to write")->required();
    app.add_option("--frames", options.frameCount, "Number of frames")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option("--width", options.width, "Frame width, pixels")
        ->check(CLI::Range(16, 16384))
        ->capture_default_str();
    app.add_option("--height", options.height, "Frame height, pixels")
        ->check(CLI::Range(16, 16384))
        ->capture_default_str();
    app.add_option("--seed", options.seed, "Seed of every random choice")->capture_default_str();
    app.add_option("--depth", options.bitDepth,
                   "Bits per sample: 8, 12 (stored in 16-bit words) or 16")
        ->check(CLI::IsMember({8, 12, 16}))
        ->capture_default_str();
    std::string colourName = "mono";
    app.add_option("--color", colourName, "mono, rgb or rggb (raw Bayer)")
        ->check(CLI::IsMember({"mono", "rgb", "rggb"}))
        ->capture_default_str();
    app.add_option("--truth", truthPath,
                   "Also write the noise-free, undisplaced, unblurred scene as a 16-bit TIF");
    app.add_option("--truth-stars", truthStarsPath,
                   "Also write the star field's stars as CSV, brightest first: x,y,flux. x, y: "
                   "the centre in pixels of the truth image (0 at the first pixel's centre, y "
                   "down); flux: the light above the sky summed over pixels, in sample levels "
                   "(stars only)");
    app.add_option(
        "--truth-motion", truthMotionPath,
        "Also write every frame's motion as CSV: frame,shift_x,shift_y,rotation_degrees. With "
        "s the shift, a the rotation and c = ((width-1)/2, (height-1)/2) the frame centre, a "
        "truth point q appears in the frame at c + R(-a)(q - c) + s: the truth is turned by a "
        "about the frame centre, counter-clockwise as displayed for a > 0 (y grows downward, "
        "so a point right of the centre moves up), then moved by +s; frame pixel p shows the "
        "truth at c + R(a)(p - s - c), R(a) = [cos a, -sin a; sin a, cos a]. The local "
        "distortion (--distortion) comes on top");
    std::string subjectName = "planet";
    app.add_option("--subject", subjectName,
                   "planet (a disc on the sky), surface (terrain) or stars (a star field)")
        ->check(CLI::IsMember({"planet", "surface", "stars"}))
        ->capture_default_str();
    CLI::Option* driftOption =
        app.add_option("--drift", options.drift,
                       "Steady drift from the first to the last frame, pixels: to (drift, "
                       "drift/2); default 30 for the surface, 0 for a planet")
            ->check(CLI::Range(-100000.0, 100000.0));
    app.add_option("--rotation", options.rotationDegrees,
                   "Field rotation from the first to the last frame, degrees; positive turns "
                   "the image counter-clockwise as displayed")
        ->capture_default_str();
    CLI::Option* distortionOption =
        app.add_option("--distortion", options.distortion,
                       "Rms per axis of the local displacement, pixels; default 1, 0 for stars")
            ->check(CLI::Range(0.0, 100.0));
    CLI::Option* electronsOption =
        app.add_option("--electrons", options.fullScaleElectrons,
                       "Photo-electrons at full scale, which set the shot noise; default 400, "
                       "10000 for stars")
            ->check(CLI::Range(1.0, 1.0e9));
    CLI::Option* hotPixelsOption =
        app.add_option("--hot-pixels", options.hotPixels,
                       "Hot pixels fixed to the sensor, besides those of --dark-signal; default "
                       "0, 10 for stars")
            ->check(CLI::Range(0, 1000));
    std::string kindName = "scene";
    app.add_option("--kind", kindName,
                   "scene, dark (only the dark signal) or flat (an even field through the "
                   "optics): the calibration frames fit a scene of the same seed and options")
        ->check(CLI::IsMember({"scene", "dark", "flat"}))
        ->capture_default_str();
    app.add_flag("--dark-signal", options.darkSignal,
                 "Add the sensor's fixed-pattern dark: bias, offsets, amplifier glow, hot pixels");
    app.add_option("--vignetting", options.vignetting,
                   "Illumination falls off as 1 - V r^2, r being 1 at the corners")
        ->check(CLI::Range(0.0, 0.9))
        ->capture_default_str();
    app.add_option("--dust", options.dustMotes, "Number of dust shadows on the sensor")
        ->check(CLI::Range(0, 1000))
        ->capture_default_str();
    app.add_flag("-q,--quiet", quiet, "No progress output");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }

    options.colour = colourName == "rgb"    ? Colour::rgb
                     : colourName == "rggb" ? Colour::rggb
                                            : Colour::mono;
    options.subject = subjectName == "surface" ? Subject::surface
                      : subjectName == "stars" ? Subject::stars
                                               : Subject::planet;
    options.kind = kindName == "dark" ? Kind::dark : kindName == "flat" ? Kind::flat : Kind::scene;
    if (options.subject == Subject::surface && driftOption->count() == 0)
        options.drift = kDefaultSurfaceDrift;
    if (options.subject == Subject::stars) {
        if (distortionOption->count() == 0) options.distortion = kDefaultStarsDistortion;
        if (electronsOption->count() == 0) options.fullScaleElectrons = kDefaultStarsElectrons;
        if (hotPixelsOption->count() == 0) options.hotPixels = kDefaultStarsHotPixels;
    } else if (!truthStarsPath.empty()) {
        std::fprintf(stderr, "orvanta-synth: --truth-stars needs --subject stars\n");
        return kExitUsage;
    }
    std::optional<Scene> scene;
    try {
        scene.emplace(makeScene(options));
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "orvanta-synth: %s\n", error.what());
        return kExitUsage;
    }

    // The recording appears under its name only when complete.
    const std::filesystem::path target(output);
    std::filesystem::path partial = target;
    partial += ".partial";
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    const auto start = std::chrono::steady_clock::now();
    // A counter on a terminal; a log gets only the closing line.
    const bool counting = !quiet && isatty(fileno(stderr)) != 0;
    int shownPercent = -1;
    auto progress = [&](int written, int total) {
        if (counting) {
            const int percent = static_cast<int>(100LL * written / total);
            if (percent != shownPercent) {
                shownPercent = percent;
                std::fprintf(stderr, "\rorvanta-synth: frame %d of %d (%d %%)", written, total,
                             percent);
                std::fflush(stderr);
            }
        }
        return interrupted == 0;
    };
    try {
        const bool complete = writeSer(partial, *scene, progress);
        if (counting) std::fputc('\n', stderr);
        if (!complete) {
            removeQuietly(partial);
            std::fprintf(stderr, "orvanta-synth: interrupted; %s was not written\n",
                         output.c_str());
            return kExitInterrupted;
        }
        std::filesystem::rename(partial, target);
    } catch (const std::system_error& error) {  // filesystem errors too
        if (shownPercent >= 0) std::fputc('\n', stderr);
        removeQuietly(partial);
        std::fprintf(stderr, "orvanta-synth: cannot write %s: %s\n", output.c_str(),
                     error.code().message().c_str());
        return kExitFailed;
    }
    // The truth files, once the recording is complete.
    const std::pair<const std::string*, bool (*)(const std::filesystem::path&, const Scene&)>
        truthFiles[] = {{&truthPath, writeTruth},
                        {&truthStarsPath, writeTruthStars},
                        {&truthMotionPath, writeTruthMotion}};
    for (const auto& [path, write] : truthFiles) {
        if (!path->empty() && !write(*path, *scene)) {
            std::fprintf(stderr, "orvanta-synth: cannot write %s\n", path->c_str());
            return kExitFailed;
        }
    }
    if (!quiet) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "orvanta-synth: wrote %s (%d frames of %d x %d) in %.1f s\n",
                     output.c_str(), options.frameCount, options.width, options.height, seconds);
    }
    return kExitOk;
}
