// Quality against a known truth: stacks synthetic recordings whose truth, per-frame shift
// and local distortion are known, the way `orvanta-cli` does (best 10 %, a grid of points),
// and reports how close the stack comes to the truth (registered PSNR and SSIM) and how well
// the points were aligned (the error of every point's offset in every frame it stacks,
// against the true displacement, beside the displacement itself).
//
// Usage: quality_bench [--only planet|surface] [--percent P] [--set FIELD=VALUE ...]
// The recordings are made once into $ORVANTA_BENCH_DIR (default /tmp/obench).

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ordering.h"
#include "app/program_core.h"
#include "app/workspace.h"
#include "session/session_settings.h"
#include "session/settings_fields.h"
#include "support/image_compare.h"
#include "support/recording_host.h"
#include "synth/recording_writer.h"
#include "synth/scene.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;

struct Case {
    std::string name;
    synth::SceneOptions options;
    bool surface = false;
};

std::vector<Case> cases() {
    Case planet{"planet 1000 f 640x480 8-bit", {}, false};
    planet.options.frameCount = 1000;
    planet.options.width = 640;
    planet.options.height = 480;
    planet.options.bitDepth = 8;
    planet.options.seed = 1;

    Case surface{"surface 500 f 800x600 12-bit", {}, true};
    surface.options.frameCount = 500;
    surface.options.width = 800;
    surface.options.height = 600;
    surface.options.bitDepth = 12;
    surface.options.seed = 1;
    surface.options.subject = synth::Subject::surface;
    surface.options.drift = synth::kDefaultSurfaceDrift;
    return {planet, surface};
}

fs::path benchFolder() {
    const char* folder = std::getenv("ORVANTA_BENCH_DIR");
    return folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::path("/tmp/obench");
}

// The recording of a case, made when missing; its name holds what makes it.
fs::path recordingOf(const Case& c, const synth::Scene& scene) {
    const synth::SceneOptions& o = c.options;
    const fs::path file =
        benchFolder() / ("quality_" + std::string(c.surface ? "surface" : "planet") + "_" +
                         std::to_string(o.frameCount) + "f_" + std::to_string(o.width) + "x" +
                         std::to_string(o.height) + "_" + std::to_string(o.bitDepth) + "bit_s" +
                         std::to_string(o.seed) + ".ser");
    if (!fs::exists(file)) {
        fs::create_directories(file.parent_path());
        std::fprintf(stderr, "quality_bench: writing %s\n", file.c_str());
        fs::path partial = file;
        partial += ".partial";
        if (!synth::writeSer(partial, scene)) {
            std::fprintf(stderr, "quality_bench: cannot write %s\n", file.c_str());
            std::exit(1);
        }
        fs::rename(partial, file);
    }
    return file;
}

testing::Plane truthPlane(const synth::Scene& scene) {
    const synth::Frame t = synth::truth(scene);
    testing::Plane p{t.width, t.height, {}};
    p.v.reserve(static_cast<std::size_t>(t.width) * t.height);
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) p.v.push_back(t.at(x, y));
    return p;
}

// The stack's means; 0 where it has no data.
testing::Plane stackPlane(const session::TImageStack& stack) {
    testing::Plane p{stack.width, stack.height, {}};
    p.v.resize(static_cast<std::size_t>(stack.width) * stack.height);
    for (int y = 0; y < stack.height; ++y) {
        for (int x = 0; x < stack.width; ++x) {
            const session::TPixelStack& s = stack.pixels[y][x];
            p.v[static_cast<std::size_t>(y) * stack.width + x] = s.c > 0.0f ? s.I / s.c : 0.0;
        }
    }
    return p;
}

struct AlignmentFigures {
    double errorRms = 0.0;       // offset against the truth, per point and frame
    double distortionRms = 0.0;  // the true local displacement itself (no alignment at all)
    double slopeX = 0.0;         // offsets against the truth, least squares
    double slopeY = 0.0;
    double coarseShare = 0.0;  // alignments that kept the coarse offset (code -2)
    long samples = 0;
};

// Every point's offset in every frame it stacks against where the truth says the point's
// content lies in that frame. The cut-out of frame f starts at S_f (its centre less half the
// output), and the content at output position q lies at S_f + q + offset; the truth puts it
// at p with p = u + d_f(p), u the content's place in the truth. Offsets and truth agree up to
// a constant per point (where the reference put the point), which is taken out of both.
AlignmentFigures alignmentFigures(const app::Workspace& workspace,
                                  const session::TSessionSettings& settings,
                                  const synth::Scene& scene) {
    const session::TProcessingSession& session = workspace.session();
    const session::TFrames& frames = session.frames;
    auto origin = [&](int f) {
        const session::TFrameInformation& item = frames.items[static_cast<std::size_t>(f)];
        return std::pair{
            std::nearbyint(item.cogX) + session.viewOffsetX - session.outputWidth / 2,
            std::nearbyint(item.cogY) + session.viewOffsetY - session.outputHeight / 2};
    };
    AlignmentFigures figures;
    double sumError = 0.0, sumDistortion = 0.0;
    double sxx = 0.0, sxt = 0.0, syy = 0.0, syt = 0.0;
    long coarse = 0;
    for (int p = 1; p <= frames.numAlignmentPoints; ++p) {
        const session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
        const double qx = (ap.rect.left + ap.rect.right) / 2.0;
        const double qy = (ap.rect.top + ap.rect.bottom) / 2.0;
        std::vector<int> used;
        double meanSx = 0.0, meanSy = 0.0, meanShiftX = 0.0, meanShiftY = 0.0;
        for (int f = 0; f < frames.count && f < static_cast<int>(ap.align.size()); ++f) {
            if (analysis::FrameRank(frames, settings, f, session.maxRank, p) < 0) continue;
            used.push_back(f);
            const auto [sx, sy] = origin(f);
            meanSx += sx;
            meanSy += sy;
            meanShiftX += scene.shift(f).x;
            meanShiftY += scene.shift(f).y;
        }
        if (used.size() < 2) continue;
        const double n = static_cast<double>(used.size());
        // The point's content in truth coordinates, near enough for a field of long waves.
        const double ux = meanSx / n + qx - meanShiftX / n;
        const double uy = meanSy / n + qy - meanShiftY / n;
        std::vector<double> ax, ay, tx, ty;
        for (const int f : used) {
            double px = ux, py = uy;
            for (int i = 0; i < 3; ++i) {
                const synth::Shift d = scene.displacement(f, px, py);
                px = ux + d.x;
                py = uy + d.y;
            }
            const auto [sx, sy] = origin(f);
            const session::TAlignInfo& a = ap.align[static_cast<std::size_t>(f)];
            ax.push_back(a.x);
            ay.push_back(a.y);
            tx.push_back(px - sx);
            ty.push_back(py - sy);
            if (a.success_code == -2) ++coarse;
        }
        auto demean = [](std::vector<double>& v) {
            double m = 0.0;
            for (double x : v) m += x;
            m /= static_cast<double>(v.size());
            for (double& x : v) x -= m;
        };
        demean(ax);
        demean(ay);
        demean(tx);
        demean(ty);
        for (std::size_t i = 0; i < ax.size(); ++i) {
            const double ex = ax[i] - tx[i];
            const double ey = ay[i] - ty[i];
            sumError += ex * ex + ey * ey;
            sumDistortion += tx[i] * tx[i] + ty[i] * ty[i];
            sxt += ax[i] * tx[i];
            sxx += tx[i] * tx[i];
            syt += ay[i] * ty[i];
            syy += ty[i] * ty[i];
        }
        figures.samples += static_cast<long>(ax.size());
    }
    if (figures.samples == 0) return figures;
    // The length of the error vector, both axes together.
    figures.errorRms = std::sqrt(sumError / static_cast<double>(figures.samples));
    figures.distortionRms = std::sqrt(sumDistortion / static_cast<double>(figures.samples));
    figures.slopeX = sxx > 0 ? sxt / sxx : 0.0;
    figures.slopeY = syy > 0 ? syt / syy : 0.0;
    figures.coarseShare = static_cast<double>(coarse) / figures.samples;
    return figures;
}

struct Result {
    double psnr = 0.0;
    double ssim = 0.0;
    double seconds = 0.0;
    int points = 0;
    AlignmentFigures alignment;
};

Result run(const Case& c, const synth::Scene& scene, const fs::path& recording, int percent,
           const std::vector<std::string>& assignments) {
    testing::RecordingHost host;
    const fs::path home = fs::temp_directory_path() / "orvanta_quality_bench";
    fs::create_directories(home);
    fs::remove(home / "Orvanta.ini");
    app::StartupOptions startup;
    startup.paths = app::ProgramPaths{home, home, home / "debug_data"};
    startup.applyPriority = false;
    app::ProgramCore core(host, startup);
    session::TSessionSettings& s = core.settings;
    s.atPercentage1 = percent;
    s.folders = false;
    if (c.surface) session::chooseRecordingType(s, session::RecordingType::surface);
    for (const std::string& assignment : assignments) {
        const std::size_t equals = assignment.find('=');
        const session::SettingsField* field =
            session::findSettingsField(assignment.substr(0, equals));
        const auto error = field == nullptr || equals == std::string::npos
                               ? std::optional<std::string>("no such setting")
                               : session::setSettingsValue(s, *field, assignment.substr(equals + 1),
                                                           core.processorCount());
        if (error) {
            std::fprintf(stderr, "quality_bench: --set %s: %s\n", assignment.c_str(),
                         error->c_str());
            std::exit(2);
        }
    }
    app::Workspace workspace(core, host);
    app::OpenRequest request;
    request.paths = {recording};
    request.namedOnPurpose = true;
    if (workspace.open(request).status != app::OpenOutcome::Status::opened) {
        std::fprintf(stderr, "quality_bench: cannot open %s\n", recording.c_str());
        std::exit(1);
    }
    app::StackOptions options;
    options.gridWhenNoPoints = true;
    options.outputFolder = home;
    const auto start = std::chrono::steady_clock::now();
    if (workspace.stack(options) != app::RunOutcome::done) {
        std::fprintf(stderr, "quality_bench: %s: %s\n", c.name.c_str(),
                     workspace.runMessage().c_str());
        std::exit(1);
    }
    Result result;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.points = workspace.session().frames.numAlignmentPoints;
    const testing::Plane truth = truthPlane(scene);
    const testing::Plane stack = stackPlane(workspace.session().finalStack);
    testing::CompareOptions compare;
    compare.maxShift = 40;
    // The surface's stack shows the first frame's view; its truth has the same centre.
    const testing::Registration r = testing::registerToTruth(stack, truth, compare);
    result.psnr = r.psnr;
    result.ssim = testing::registeredSsim(stack, truth, r, compare);
    result.alignment = alignmentFigures(workspace, s, scene);
    for (const fs::path& file : workspace.session().outputsWritten) fs::remove(file);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    int percent = 10;
    std::vector<std::string> assignments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (argument == "--percent" && i + 1 < argc) {
            percent = std::atoi(argv[++i]);
        } else if (argument == "--set" && i + 1 < argc) {
            assignments.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: quality_bench [--only planet|surface] [--percent P] "
                         "[--set FIELD=VALUE ...]\n");
            return 2;
        }
    }
    std::printf("%-30s %8s %7s %7s %6s %9s %9s %7s %7s %7s\n", "recording", "PSNR dB", "SSIM",
                "seconds", "points", "align px", "distort", "slopeX", "slopeY", "code-2");
    for (const Case& c : cases()) {
        if (!only.empty() && c.name.rfind(only, 0) != 0) continue;
        const synth::Scene scene = synth::makeScene(c.options);
        const fs::path recording = recordingOf(c, scene);
        const Result r = run(c, scene, recording, percent, assignments);
        std::printf("%-30s %8.2f %7.4f %7.2f %6d %9.3f %9.3f %7.2f %7.2f %6.1f%%\n", c.name.c_str(),
                    r.psnr, r.ssim, r.seconds, r.points, r.alignment.errorRms,
                    r.alignment.distortionRms, r.alignment.slopeX, r.alignment.slopeY,
                    100.0 * r.alignment.coarseShare);
        std::fflush(stdout);
    }
    return 0;
}
