// Quality against a known truth: stacks synthetic recordings whose truth, per-frame shift
// and local distortion are known, the way `orvanta-cli` does (best 10 %, a grid of points),
// and reports how close the stack comes to the truth (registered PSNR and SSIM) and how well
// the points were aligned (the error of every point's offset in every frame it stacks,
// against the true displacement, beside the displacement itself). Oracle runs replace one
// stage's result with the truth, to show what each stage loses: "frames" ranks the frames
// (and every point's frames) by their true blur, "global" puts every frame's window where
// the true shift says (no buffering, so that the frames are cut out again), "global only"
// does that and leaves the points unaligned, "local" gives every point its true offset in
// every frame, "ceiling" is "frames" and "local" together.
//
// Usage: quality_bench [--only planet|surface] [--percent P] [--oracles] [--set FIELD=VALUE ...]
// The recordings are made once into $ORVANTA_BENCH_DIR (default /tmp/obench).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Where the cut-out of frame f starts on the sensor: its centre less half the output.
std::pair<double, double> cutOutOrigin(const session::TProcessingSession& session, int f) {
    const session::TFrameInformation& item = session.frames.items[static_cast<std::size_t>(f)];
    return {std::nearbyint(item.cogX) + session.viewOffsetX - session.outputWidth / 2,
            std::nearbyint(item.cogY) + session.viewOffsetY - session.outputHeight / 2};
}

// A point's frames (those it stacks) with its measured offsets and the truth's. The content
// at output position q lies at S_f + q + offset in frame f (S_f the cut-out's origin); the
// truth puts it at p with p = u + d_f(p), u the content's place in the truth. Measured and
// true offsets agree up to a constant per point (where the reference put the point).
struct PointOffsets {
    std::vector<int> frames;
    std::vector<double> ax, ay, tx, ty;
};

PointOffsets pointOffsets(const session::TProcessingSession& session,
                          const session::TSessionSettings& settings, const synth::Scene& scene,
                          int p) {
    const session::TFrames& frames = session.frames;
    const session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
    PointOffsets o;
    double meanSx = 0.0, meanSy = 0.0, meanShiftX = 0.0, meanShiftY = 0.0;
    for (int f = 0; f < frames.count && f < static_cast<int>(ap.align.size()); ++f) {
        if (analysis::FrameRank(frames, settings, f, session.maxRank, p) < 0) continue;
        o.frames.push_back(f);
        const auto [sx, sy] = cutOutOrigin(session, f);
        meanSx += sx;
        meanSy += sy;
        meanShiftX += scene.shift(f).x;
        meanShiftY += scene.shift(f).y;
    }
    if (o.frames.empty()) return o;
    const double n = static_cast<double>(o.frames.size());
    // The point's content in truth coordinates, near enough for a field of long waves.
    const double ux = meanSx / n + (ap.rect.left + ap.rect.right) / 2.0 - meanShiftX / n;
    const double uy = meanSy / n + (ap.rect.top + ap.rect.bottom) / 2.0 - meanShiftY / n;
    for (const int f : o.frames) {
        double px = ux, py = uy;
        for (int i = 0; i < 3; ++i) {
            const synth::Shift d = scene.displacement(f, px, py);
            px = ux + d.x;
            py = uy + d.y;
        }
        const auto [sx, sy] = cutOutOrigin(session, f);
        const session::TAlignInfo& a = ap.align[static_cast<std::size_t>(f)];
        o.ax.push_back(a.x);
        o.ay.push_back(a.y);
        o.tx.push_back(px - sx);
        o.ty.push_back(py - sy);
    }
    return o;
}

double meanOf(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m += x;
    return v.empty() ? 0.0 : m / static_cast<double>(v.size());
}

AlignmentFigures alignmentFigures(const session::TProcessingSession& session,
                                  const session::TSessionSettings& settings,
                                  const synth::Scene& scene) {
    const session::TFrames& frames = session.frames;
    AlignmentFigures figures;
    double sumError = 0.0, sumDistortion = 0.0;
    double sxx = 0.0, sxt = 0.0, syy = 0.0, syt = 0.0;
    long coarse = 0;
    for (int p = 1; p <= frames.numAlignmentPoints; ++p) {
        const PointOffsets o = pointOffsets(session, settings, scene, p);
        if (o.frames.size() < 2) continue;
        const double max = meanOf(o.ax), may = meanOf(o.ay);
        const double mtx = meanOf(o.tx), mty = meanOf(o.ty);
        for (std::size_t i = 0; i < o.frames.size(); ++i) {
            const double ax = o.ax[i] - max, ay = o.ay[i] - may;
            const double tx = o.tx[i] - mtx, ty = o.ty[i] - mty;
            sumError += (ax - tx) * (ax - tx) + (ay - ty) * (ay - ty);
            sumDistortion += tx * tx + ty * ty;
            sxt += ax * tx;
            sxx += tx * tx;
            syt += ay * ty;
            syy += ty * ty;
            const auto& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
            if (ap.align[static_cast<std::size_t>(o.frames[i])].success_code == -2) ++coarse;
        }
        figures.samples += static_cast<long>(o.frames.size());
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

enum class Oracle { none, frames, global, globalOnly, local, ceiling };

const char* oracleName(Oracle oracle) {
    switch (oracle) {
        case Oracle::none:
            return "";
        case Oracle::frames:
            return "frames";
        case Oracle::global:
            return "global";
        case Oracle::globalOnly:
            return "global only";
        case Oracle::local:
            return "local";
        case Oracle::ceiling:
            return "ceiling";
    }
    return "";
}

// The truth in place of what a stage found.
void applyOracle(Oracle oracle, app::StageEnd stage, analysis::Pipeline& pipeline,
                 const synth::Scene& scene) {
    session::TProcessingSession& session = pipeline.session;
    session::TFrames& frames = session.frames;
    const bool trueFrames = oracle == Oracle::frames || oracle == Oracle::ceiling;
    const bool trueGlobal = oracle == Oracle::global || oracle == Oracle::globalOnly;
    const bool trueLocal = oracle == Oracle::local || oracle == Oracle::ceiling;
    // Sharper frames score higher; frames the analysis left out stay out.
    auto trueQuality = [&](int f) { return 10.0 / scene.blurSigma(f); };
    if (stage == app::StageEnd::analysed && trueFrames) {
        for (int f = 0; f < frames.count; ++f) {
            auto& item = frames.items[static_cast<std::size_t>(f)];
            if (item.quality > 0.0) item.quality = trueQuality(f);
        }
    }
    if (stage == app::StageEnd::analysed && trueGlobal) {
        // The window follows the true shift, about where the measured windows lay.
        const bool surface = !pipeline.settings.Planet;
        double measuredX = 0.0, measuredY = 0.0, trueX = 0.0, trueY = 0.0;
        for (int f = 0; f < frames.count; ++f) {
            const auto& item = frames.items[static_cast<std::size_t>(f)];
            measuredX += surface ? item.surfaceX : item.cogX;
            measuredY += surface ? item.surfaceY : item.cogY;
            trueX += scene.shift(f).x;
            trueY += scene.shift(f).y;
        }
        const double n = std::max(frames.count, 1);
        for (int f = 0; f < frames.count; ++f) {
            auto& item = frames.items[static_cast<std::size_t>(f)];
            const double x = scene.shift(f).x - trueX / n + measuredX / n;
            const double y = scene.shift(f).y - trueY / n + measuredY / n;
            (surface ? item.surfaceX : item.cogX) = x;
            (surface ? item.surfaceY : item.cogY) = y;
        }
    }
    if (stage == app::StageEnd::pointsOrdered && trueFrames) {
        for (int p = 1; p <= frames.numAlignmentPoints; ++p) {
            auto& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
            for (auto& entry : ap.order) {
                if (entry.value > 0.0f) entry.value = static_cast<float>(trueQuality(entry.index));
            }
            std::stable_sort(ap.order.begin(), ap.order.end(),
                             [](const auto& a, const auto& b) { return a.value > b.value; });
        }
    }
    if (stage == app::StageEnd::pointsAligned && (trueLocal || oracle == Oracle::globalOnly)) {
        for (int p = 1; p <= frames.numAlignmentPoints; ++p) {
            auto& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
            const PointOffsets o = pointOffsets(session, pipeline.settings, scene, p);
            const double max = meanOf(o.ax), may = meanOf(o.ay);
            const double mtx = meanOf(o.tx), mty = meanOf(o.ty);
            for (std::size_t i = 0; i < o.frames.size(); ++i) {
                auto& a = ap.align[static_cast<std::size_t>(o.frames[i])];
                const auto& item = frames.items[static_cast<std::size_t>(o.frames[i])];
                if (trueLocal) {
                    a.x = o.tx[i] - mtx + max;
                    a.y = o.ty[i] - mty + may;
                } else {
                    // Only what rounding the window's place left over.
                    a.x = item.cogX - std::nearbyint(item.cogX);
                    a.y = item.cogY - std::nearbyint(item.cogY);
                }
            }
        }
    }
}

struct Result {
    double psnr = 0.0;
    double ssim = 0.0;
    double seconds = 0.0;
    int points = 0;
    AlignmentFigures alignment;
};

Result run(const Case& c, const synth::Scene& scene, const fs::path& recording, int percent,
           const std::vector<std::string>& assignments, bool best, Oracle oracle) {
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
    if (best) session::chooseBestRefinements(s);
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
    if (oracle == Oracle::global || oracle == Oracle::globalOnly)
        s.buffering = session::kNoBuffering;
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
    if (oracle != Oracle::none) {
        options.stageEnd = [oracle, &scene](app::StageEnd stage, analysis::Pipeline& pipeline) {
            applyOracle(oracle, stage, pipeline, scene);
        };
    }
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
    result.alignment = alignmentFigures(workspace.session(), s, scene);
    for (const fs::path& file : workspace.session().outputsWritten) fs::remove(file);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    int percent = 10;
    std::vector<std::string> assignments;
    bool oracles = false;
    bool best = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (argument == "--percent" && i + 1 < argc) {
            percent = std::atoi(argv[++i]);
        } else if (argument == "--oracles") {
            oracles = true;
        } else if (argument == "--best") {
            best = true;
        } else if (argument == "--set" && i + 1 < argc) {
            assignments.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: quality_bench [--only planet|surface] [--percent P] [--oracles] "
                         "[--best] [--set FIELD=VALUE ...]\n");
            return 2;
        }
    }
    std::printf("%-30s %8s %7s %7s %6s %9s %9s %7s %7s %7s\n", "recording", "PSNR dB", "SSIM",
                "seconds", "points", "align px", "distort", "slopeX", "slopeY", "code-2");
    for (const Case& c : cases()) {
        if (!only.empty() && c.name.rfind(only, 0) != 0) continue;
        const synth::Scene scene = synth::makeScene(c.options);
        const fs::path recording = recordingOf(c, scene);
        std::vector<Oracle> runs{Oracle::none};
        if (oracles) {
            runs.insert(runs.end(), {Oracle::frames, Oracle::global, Oracle::globalOnly,
                                     Oracle::local, Oracle::ceiling});
        }
        for (const Oracle oracle : runs) {
            const Result r = run(c, scene, recording, percent, assignments, best, oracle);
            const std::string name =
                oracle == Oracle::none ? c.name : std::string("  oracle: ") + oracleName(oracle);
            std::printf("%-30s %8.2f %7.4f %7.2f %6d %9.3f %9.3f %7.2f %7.2f %6.1f%%\n",
                        name.c_str(), r.psnr, r.ssim, r.seconds, r.points, r.alignment.errorRms,
                        r.alignment.distortionRms, r.alignment.slopeX, r.alignment.slopeY,
                        100.0 * r.alignment.coarseShare);
            std::fflush(stdout);
        }
    }
    return 0;
}
