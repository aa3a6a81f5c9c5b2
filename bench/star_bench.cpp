// Star fields against a known truth: a synthetic star field turning 3° with jitter, its
// star-tracking pass compared with the true shift and turn of every frame, and its stack's
// stars (size and roundness of the truth stars) beside the mean of the frames as recorded;
// then the speed of the pass on 1000 frames of 640 × 480 against the analysis stage of the
// same recording.
//
// Usage: star_bench [--only quality|speed]
// The recordings are made once into $ORVANTA_BENCH_DIR (default /tmp/obench).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/program_core.h"
#include "app/workspace.h"
#include "image/image_save.h"
#include "session/session_settings.h"
#include "support/recording_host.h"
#include "synth/recording_writer.h"
#include "synth/scene.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;

constexpr double kPi = 3.14159265358979323846;

synth::SceneOptions starField(int frames) {
    synth::SceneOptions o;
    o.subject = synth::Subject::stars;
    o.frameCount = frames;
    o.width = 640;
    o.height = 480;
    o.bitDepth = 8;
    o.seed = 1;
    o.rotationDegrees = 3.0;
    o.distortion = synth::kDefaultStarsDistortion;
    o.fullScaleElectrons = synth::kDefaultStarsElectrons;
    o.hotPixels = synth::kDefaultStarsHotPixels;
    return o;
}

fs::path benchFolder() {
    const char* folder = std::getenv("ORVANTA_BENCH_DIR");
    return folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::path("/tmp/obench");
}

fs::path recordingOf(const synth::Scene& scene) {
    const synth::SceneOptions& o = scene.options();
    const fs::path file =
        benchFolder() / ("stars_" + std::to_string(o.frameCount) + "f_" + std::to_string(o.width) +
                         "x" + std::to_string(o.height) + "_r3_s1.ser");
    if (!fs::exists(file)) {
        fs::create_directories(file.parent_path());
        std::fprintf(stderr, "star_bench: writing %s\n", file.c_str());
        fs::path partial = file;
        partial += ".partial";
        if (!synth::writeSer(partial, scene)) {
            std::fprintf(stderr, "star_bench: cannot write %s\n", file.c_str());
            std::exit(1);
        }
        fs::rename(partial, file);
    }
    return file;
}

// A program core of its own, with default settings and the given recording type.
struct Run {
    testing::RecordingHost host;
    std::unique_ptr<app::ProgramCore> core;
    std::unique_ptr<app::Workspace> workspace;

    Run(const fs::path& recording, session::RecordingType type) {
        const fs::path home = fs::temp_directory_path() / "orvanta_star_bench";
        fs::create_directories(home);
        fs::remove(home / "Orvanta.ini");
        app::StartupOptions startup;
        startup.paths = app::ProgramPaths{home, home, home / "debug_data"};
        startup.applyPriority = false;
        core = std::make_unique<app::ProgramCore>(host, startup);
        core->settings.folders = false;
        core->settings.MAP_Background_threshold = 0;  // points over the dark sky too
        session::chooseRecordingType(core->settings, type);
        workspace = std::make_unique<app::Workspace>(*core, host);
        app::OpenRequest request;
        request.paths = {recording};
        request.namedOnPurpose = true;
        if (workspace->open(request).status != app::OpenOutcome::Status::opened) {
            std::fprintf(stderr, "star_bench: cannot open %s\n", recording.c_str());
            std::exit(1);
        }
    }
    session::TProcessingSession& session() { return workspace->session(); }
};

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The stored pose of every frame against the truth's. The truth puts truth point q at
// c + R(−a)(q − c) + s in a frame (c the centre between the middle pixels); the pass says
// that frame-0 position p lies at R(θ)(p − c') + c' + d (c' = size / 2).
void poseErrors(const session::TProcessingSession& session, const synth::Scene& scene) {
    const synth::Shift s0 = scene.shift(0);
    double shiftSquares = 0.0;
    double turnSquares = 0.0;
    double worstShift = 0.0;
    double worstTurn = 0.0;
    int n = 0;
    for (int k = 0; k < scene.frameCount(); ++k) {
        if (session.starTrek.StarCount(k) <= 0) continue;
        const double a = scene.rotationDegrees(k) * kPi / 180.0;
        const synth::Shift s = scene.shift(k);
        const double c = std::cos(-a);
        const double sn = std::sin(-a);
        // d = s − R(−a) s0 + (I − R(−a)) (c − c'), with c − c' = (−0.5, −0.5).
        const double dx = s.x - (c * s0.x - sn * s0.y) + (-0.5 - (c * -0.5 - sn * -0.5));
        const double dy = s.y - (sn * s0.x + c * s0.y) + (-0.5 - (sn * -0.5 + c * -0.5));
        const session::TFrameInformation& f = session.frames.items[static_cast<std::size_t>(k)];
        const double e = std::hypot(f.deepskyX - dx, f.deepskyY - dy);
        const double t = f.surfaceRotation - scene.rotationDegrees(k);
        shiftSquares += e * e;
        turnSquares += t * t;
        worstShift = std::max(worstShift, e);
        worstTurn = std::max(worstTurn, std::abs(t));
        ++n;
    }
    std::printf(
        "pass: %d of %d frames placed; shift error %.4f px RMS (worst %.3f), turn error "
        "%.5f deg RMS (worst %.4f)\n",
        n, scene.frameCount(), std::sqrt(shiftSquares / std::max(n, 1)), worstShift,
        std::sqrt(turnSquares / std::max(n, 1)), worstTurn);
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<double> v;
    double at(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x]; }
};

struct StarShape {
    double fwhm = 0.0;
    double roundness = 0.0;  // minor over major axis
    bool ok = false;
};

// Size and roundness of the star nearest (x, y): intensity moments above the median of a
// ring around it, within 6 pixels of its centroid.
StarShape measureStar(const Image& img, double x, double y) {
    StarShape shape;
    const int cx = static_cast<int>(std::lround(x));
    const int cy = static_cast<int>(std::lround(y));
    if (cx < 14 || cy < 14 || cx >= img.width - 14 || cy >= img.height - 14) return shape;
    std::vector<double> ring;
    for (int v = -12; v <= 12; ++v)
        for (int u = -12; u <= 12; ++u) {
            const double r = std::hypot(u, v);
            if (r >= 9.0 && r <= 12.0) ring.push_back(img.at(cx + u, cy + v));
        }
    std::nth_element(ring.begin(), ring.begin() + ring.size() / 2, ring.end());
    const double sky = ring[ring.size() / 2];
    double mx = x;
    double my = y;
    double sxx = 0.0, syy = 0.0, sxy = 0.0, sum = 0.0;
    for (int pass = 0; pass < 3; ++pass) {
        double nx = 0.0, ny = 0.0;
        sum = sxx = syy = sxy = 0.0;
        for (int v = -6; v <= 6; ++v)
            for (int u = -6; u <= 6; ++u) {
                const int px = static_cast<int>(std::lround(mx)) + u;
                const int py = static_cast<int>(std::lround(my)) + v;
                const double w = img.at(px, py) - sky;
                if (w <= 0.0 || std::hypot(px - mx, py - my) > 6.0) continue;
                sum += w;
                nx += w * px;
                ny += w * py;
                sxx += w * (px - mx) * (px - mx);
                syy += w * (py - my) * (py - my);
                sxy += w * (px - mx) * (py - my);
            }
        if (sum <= 0.0) return shape;
        mx = nx / sum;
        my = ny / sum;
    }
    sxx /= sum;
    syy /= sum;
    sxy /= sum;
    const double mean = 0.5 * (sxx + syy);
    const double spread = std::sqrt(0.25 * (sxx - syy) * (sxx - syy) + sxy * sxy);
    const double major = mean + spread;
    const double minor = std::max(mean - spread, 0.0);
    shape.fwhm = 2.3548 * std::sqrt(mean);
    shape.roundness = major > 0.0 ? std::sqrt(minor / major) : 0.0;
    shape.ok = true;
    return shape;
}

// The image as a 16-bit PNG for a person to look at, stretched from its median (the sky) to
// its 99.9th percentile.
void savePicture(const Image& img, const fs::path& file) {
    std::vector<double> sorted = img.v;
    std::sort(sorted.begin(), sorted.end());
    const double low = sorted[sorted.size() / 2];
    const double high = sorted[sorted.size() * 999 / 1000];
    image::TImgWord out;
    image::setSizeImgWord(out, img.width, img.height, true);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const double t = (img.at(x, y) - low) / std::max(high - low, 1e-9);
            out.pixels[y][x] = static_cast<std::uint16_t>(std::clamp(t, 0.0, 1.0) * 65535.0);
        }
    const image::SaveResult saved = image::saveImgWord(out, file, false);
    if (!saved.ok) std::fprintf(stderr, "star_bench: %s\n", saved.message.c_str());
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The 40 brightest truth stars in `img`, which shows frame 0's view from `origin` on.
void reportStars(const char* name, const Image& img, const synth::Scene& scene, double originX,
                 double originY) {
    const synth::Shift s0 = scene.shift(0);
    std::vector<double> sizes;
    std::vector<double> roundness;
    for (const synth::TruthStar& star : scene.stars()) {
        if (sizes.size() >= 40) break;
        const StarShape shape = measureStar(img, star.x + s0.x - originX, star.y + s0.y - originY);
        if (!shape.ok) continue;
        sizes.push_back(shape.fwhm);
        roundness.push_back(shape.roundness);
    }
    std::printf("  %-28s FWHM %.2f px  roundness %.3f  (%zu truth stars, medians)\n", name,
                median(sizes), median(roundness), sizes.size());
}

void quality() {
    const synth::Scene scene = synth::makeScene(starField(300));
    const fs::path recording = recordingOf(scene);
    Run run(recording, session::RecordingType::starField);
    app::StackOptions options;
    options.gridWhenNoPoints = true;
    options.outputFolder = fs::temp_directory_path() / "orvanta_star_bench";
    double seconds = 0.0;
    app::RunOutcome outcome = app::RunOutcome::done;
    seconds = secondsOf([&] { outcome = run.workspace->stack(options); });
    if (outcome != app::RunOutcome::done) {
        std::fprintf(stderr, "star_bench: %s\n", run.workspace->runMessage().c_str());
        std::exit(1);
    }
    session::TProcessingSession& session = run.session();
    poseErrors(session, scene);
    std::printf("stack: %d points, %.2f s\n", session.frames.numAlignmentPoints, seconds);

    // The window every image here shows, on frame 0's sensor: star-field frames are cut
    // out around the frame centre.
    const double originX =
        std::nearbyint(scene.options().width / 2.0) + session.viewOffsetX - session.outputWidth / 2;
    const double originY = std::nearbyint(scene.options().height / 2.0) + session.viewOffsetY -
                           session.outputHeight / 2;
    const session::TImageStack& stack = session.finalStack;
    Image stacked{stack.width, stack.height, {}};
    for (int y = 0; y < stack.height; ++y)
        for (int x = 0; x < stack.width; ++x) {
            const session::TPixelStack& p = stack.pixels[y][x];
            stacked.v.push_back(p.c > 0.0f ? p.I / p.c : 0.0);
        }
    Image mean{stack.width, stack.height,
               std::vector<double>(static_cast<std::size_t>(stack.width) * stack.height, 0.0)};
    for (int k = 0; k < scene.frameCount(); ++k) {
        const synth::Frame f = synth::renderFrame(scene, k);
        for (int y = 0; y < mean.height; ++y)
            for (int x = 0; x < mean.width; ++x) {
                const int sx = static_cast<int>(originX) + x;
                const int sy = static_cast<int>(originY) + y;
                if (sx >= 0 && sy >= 0 && sx < f.width && sy < f.height)
                    mean.v[static_cast<std::size_t>(y) * mean.width + x] += f.at(sx, sy);
            }
    }
    if (const char* pictures = std::getenv("STAR_BENCH_PICTURES")) {
        savePicture(stacked, fs::path(pictures) / "star_stack.png");
        savePicture(mean, fs::path(pictures) / "star_mean.png");
    }
    reportStars("stack", stacked, scene, originX, originY);
    reportStars("mean of the frames, unaligned", mean, scene, originX, originY);
    const synth::Frame truth = synth::truth(scene);
    Image truthImage{truth.width, truth.height, {}};
    for (int y = 0; y < truth.height; ++y)
        for (int x = 0; x < truth.width; ++x) truthImage.v.push_back(truth.at(x, y));
    reportStars("truth", truthImage, scene, scene.shift(0).x, scene.shift(0).y);
}

void speed() {
    const synth::Scene scene = synth::makeScene(starField(1000));
    const fs::path recording = recordingOf(scene);
    // The analysis stage as a stacking run has it (cut-outs kept for the later stages), and
    // alone (`orvanta-cli analyse`: nothing kept).
    Run buffered(recording, session::RecordingType::planet);
    Run unbuffered(recording, session::RecordingType::planet);
    unbuffered.core->settings.buffering = session::kNoBuffering;
    Run stars(recording, session::RecordingType::starField);
    (void)unbuffered.workspace->analyse();  // the page cache holds the recording for all
    const double pass = secondsOf([&] { (void)stars.workspace->analyse(); });
    const double kept = secondsOf([&] { (void)buffered.workspace->analyse(); });
    const double alone = secondsOf([&] { (void)unbuffered.workspace->analyse(); });
    long found = 0;
    for (int k = 0; k < scene.frameCount(); ++k)
        found += std::max(stars.session().starTrek.StarCount(k), 0);
    std::printf(
        "speed, 1000 frames 640x480 8-bit: star-tracking pass %.3f s (%.0f frames/s, "
        "%.0f stars/s, %ld stars)\n",
        pass, scene.frameCount() / pass, found / pass, found);
    std::printf(
        "  analysis stage with its cut-outs kept %.3f s (pass / analysis %.2f), "
        "alone %.3f s (%.2f)\n",
        kept, pass / kept, alone, pass / alone);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc == 3 && std::string(argv[1]) == "--only" ? argv[2] : "";
    if (argc != 1 && only.empty()) {
        std::fprintf(stderr, "usage: star_bench [--only quality|speed]\n");
        return 2;
    }
    if (only.empty() || only == "quality") quality();
    if (only.empty() || only == "speed") speed();
    return 0;
}
