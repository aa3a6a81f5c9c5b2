#include "cli/analyse_command.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "analysis/ordering.h"
#include "analysis/pipeline.h"
#include "app/ap_grid.h"
#include "app/driver.h"
#include "app/master_frame.h"
#include "app/open_recording.h"
#include "base/number_text.h"
#include "calibration/masters.h"
#include "cli/open_source.h"
#include "session/processing_session.h"
#include "sources/tiny_avi.h"

namespace orvanta::cli {
namespace {

constexpr int kExitCannotOpen = 3;

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Seconds with millisecond resolution, "." as the separator whatever the locale.
std::string jsonNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    for (char& c : text) {
        if (c == ',') c = '.';
    }
    return text;
}

// Opens the recordings as the session's containers; the reader's message on failure.
std::string openRecordings(sources::TTinyAvi& avi,
                           const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) {
        const std::string message = openSource(avi, path);
        if (!message.empty()) return message;
        if (!avi.isImage()) avi.addMovieFile(path.string(), 0, avi.numFrames());
    }
    // The session starts on the first recording, as after opening several in the GUI.
    if (paths.size() > 1 && !avi.isImage()) {
        if (const std::string message = openSource(avi, paths.front()); !message.empty()) {
            return message;
        }
    }
    return {};
}

struct Run {
    sources::TTinyAvi avi;
    session::TProcessingSession session;
    explicit Run(bool sse2) : avi(sse2) {}
};

int runDriver(app::ProgramCore& core, CliHost& host, Run& run, bool analyzeOnly,
              const GridRequest* grid = nullptr, bool stopAfterAlignment = false,
              std::int32_t startIndex = 0) {
    run.avi.setSerMultiplier(core.settings.serMultiplier);
    app::recordingOpened(run.session, core.settings, run.avi);
    run.session.debugFolder = core.paths().debugFolder;
    analysis::Pipeline pipeline{run.session,       core.settings, run.avi,
                                core.deadPixels(), host,          core.sse2()};
    // Without points a stacking run has nothing to align: place a grid on the first frame
    // the way the "Place AP grid" button does.
    const bool surface = session::surfaceMode(core.settings);
    if (grid != nullptr && !surface && run.session.frames.numAlignmentPoints == 0 &&
        run.session.frames.count > 0) {
        const std::int32_t placed = app::placeGridOnFrame(pipeline, 0, grid->closeToEdge);
        host.setNote("  " + std::to_string(placed) + " APs");
    }
    app::ProcessingDriver driver(pipeline);
    driver.stopAfterAlignment = stopAfterAlignment;
    driver.startIndex = startIndex;
    // A surface grid waits for tracking, which decides the window.
    driver.gridWhenNoPoints = grid != nullptr;
    host.setCancelTarget(&run.session.processing);
    driver.Process(analyzeOnly);
    host.setCancelTarget(nullptr);
    if (driver.halted()) return kExitHalted;
    if (driver.cancelled()) return kExitCancelled;
    return 0;
}

}  // namespace

int runAnalyse(app::ProgramCore& core, CliHost& host, const std::filesystem::path& recording,
               bool json, std::FILE* out, std::FILE* err) {
    Run run(core.sse2());
    if (const std::string message = openRecordings(run.avi, {recording}); !message.empty()) {
        std::fprintf(err, "orvanta-cli: %s\n", message.c_str());
        return kExitCannotOpen;
    }
    const int code = runDriver(core, host, run, true);
    if (code != 0) return code;

    const session::TFrames& frames = run.session.frames;
    if (json) {
        std::fprintf(out, "{\"recording\": %s, \"frameCount\": %d, \"frames\": [",
                     jsonString(recording.string()).c_str(), frames.count);
    } else {
        std::fprintf(out, "frame\tquality\trank\tcogX\tcogY\n");
    }
    for (std::int32_t i = 0; i < frames.count; ++i) {
        const session::TFrameInformation& f = frames.items[static_cast<std::size_t>(i)];
        if (json) {
            std::fprintf(out,
                         "%s{\"frame\": %d, \"quality\": %.9g, \"rank\": %d, \"cogX\": %.6g, "
                         "\"cogY\": %.6g}",
                         i == 0 ? "" : ", ", i, f.quality, f.orderedPosition, f.cogX, f.cogY);
        } else {
            std::fprintf(out, "%d\t%.9g\t%d\t%.3f\t%.3f\n", i, f.quality, f.orderedPosition, f.cogX,
                         f.cogY);
        }
    }
    if (json) std::fprintf(out, "]}\n");
    return 0;
}

namespace {

// Comma-separated numbers, all of them read completely.
std::vector<double> numbersOf(const std::string& text) {
    std::vector<double> numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const auto value = parseReal(std::string_view(text).substr(start, comma - start));
        if (!value) return {};
        numbers.push_back(*value);
        start = comma + 1;
    }
    return numbers;
}

}  // namespace

std::optional<StackRequest::Pieces> parsePieces(const std::string& text) {
    const std::vector<double> n = numbersOf(text);
    if (n.size() != 4) return std::nullopt;
    for (const double v : n) {
        if (v != std::floor(v) || v < 0 || v > 1e9) return std::nullopt;
    }
    if (n[3] < 1) return std::nullopt;
    return StackRequest::Pieces{static_cast<std::int32_t>(n[0]), static_cast<std::int32_t>(n[1]),
                                static_cast<std::int32_t>(n[2]), static_cast<std::int32_t>(n[3])};
}

std::optional<std::pair<double, double>> parseAngles(const std::string& text) {
    const std::vector<double> n = numbersOf(text);
    if (n.size() != 2 || std::abs(n[0]) > 360 || std::abs(n[1]) > 360) return std::nullopt;
    return std::pair{n[0], n[1]};
}

std::string loadMasters(const Masters& masters, session::TProcessingSession& session,
                        const sources::TTinyAvi& source) {
    struct Master {
        const std::filesystem::path& file;
        image::TImgWordRGBExtra& image;
        std::atomic<bool>& loaded;
        bool flat;
    };
    for (const Master& m : {Master{masters.dark, session.masterDark, session.darkLoaded, false},
                            Master{masters.flat, session.masterFlat, session.flatLoaded, true}}) {
        if (m.file.empty()) continue;
        const calibration::MasterLoadResult result = calibration::LoadImageToImgWordRGBextra(
            m.file, m.image, m.flat, source.getFitMultiplier());
        if (!result.ok) return result.message;
        m.loaded = true;
    }
    return {};
}

int runMaster(app::ProgramCore& core, CliHost& host, const std::filesystem::path& recording,
              const std::filesystem::path& out, const Masters& masters, std::FILE* err) {
    Run run(core.sse2());
    if (const std::string message = openRecordings(run.avi, {recording}); !message.empty()) {
        std::fprintf(err, "orvanta-cli: %s\n", message.c_str());
        return kExitCannotOpen;
    }
    run.avi.setSerMultiplier(core.settings.serMultiplier);
    app::recordingOpened(run.session, core.settings, run.avi);
    if (const std::string message = loadMasters({masters.dark, {}}, run.session, run.avi);
        !message.empty()) {
        std::fprintf(err, "orvanta-cli: %s\n", message.c_str());
        return kExitCannotOpen;
    }
    analysis::Pipeline pipeline{run.session,       core.settings, run.avi,
                                core.deadPixels(), host,          core.sse2()};
    host.setCancelTarget(&run.session.processing);
    const app::MasterFrameOutcome outcome =
        app::CreateMasterFrame(pipeline, out, !masters.dark.empty(), core.settings.multithreading);
    host.setCancelTarget(nullptr);
    switch (outcome) {
        case app::MasterFrameOutcome::written:
            return 0;
        case app::MasterFrameOutcome::cancelled:
            return kExitCancelled;
        case app::MasterFrameOutcome::writeFailed:
            std::fprintf(err, "orvanta-cli: could not write %s\n", out.c_str());
            return kExitHalted;
        default:
            std::fprintf(err, "orvanta-cli: %s: no master frame made\n", recording.c_str());
            return kExitHalted;
    }
}

int runStack(app::ProgramCore& core, CliHost& host,
             const std::vector<std::filesystem::path>& recordings, const StackRequest& request,
             std::FILE* out, std::FILE* err) {
    const auto start = std::chrono::steady_clock::now();
    std::string reports;
    int result = 0;
    std::size_t opened = 0;
    // Each recording is a run of its own: its own frames, grid and stacks.
    for (const std::filesystem::path& recording : recordings) {
        Run run(core.sse2());
        if (const std::string message = openRecordings(run.avi, {recording}); !message.empty()) {
            std::fprintf(err, "orvanta-cli: %s: %s\n", recording.c_str(), message.c_str());
            continue;
        }
        ++opened;
        std::int32_t startIndex = 0;
        if (request.pieces) {
            const auto& p = *request.pieces;
            const std::int32_t last = std::max(run.avi.numFrames() - 1, 0);
            startIndex = run.avi.expandActiveContainer(p.min, std::clamp(p.max, 0, last),
                                                       std::clamp(p.between, 1, std::max(last, 1)),
                                                       std::clamp(p.frames, 0, last));
            if (startIndex < 0) {
                std::fprintf(err, "orvanta-cli: %s: --expand makes no piece of %d frames\n",
                             recording.c_str(), run.avi.numFrames());
                result = kExitHalted;
                continue;
            }
            run.session.recordingsExpanded = true;
        }
        if (const std::string message = loadMasters(request.masters, run.session, run.avi);
            !message.empty()) {
            // A user who asked for calibration must not get an uncalibrated stack.
            std::fprintf(err, "orvanta-cli: %s\n", message.c_str());
            return kExitCannotOpen;
        }
        run.session.outputFolder = request.outputFolder;
        run.session.sharpeningKernel = core.sharpeningKernel;
        run.session.suppressRawOutput = core.commandLine().monitoringNoRaw;
        host.resetStageSeconds();
        const int code = runDriver(core, host, run, false, &request.grid, false, startIndex);
        if (code == kExitCancelled) return code;
        const std::vector<std::filesystem::path>& written = run.session.outputsWritten;
        if (code != 0) {
            result = code;
        } else if (written.empty()) {
            std::fprintf(err, "orvanta-cli: %s: no stack was written%s\n", recording.c_str(),
                         run.session.frames.numAlignmentPoints == 0
                             ? ": no alignment point fits the recording (try a smaller --ap-size)"
                             : "");
            result = kExitHalted;
        }
        if (!request.json) {
            for (const auto& file : written) std::fprintf(out, "%s\n", file.c_str());
            continue;
        }
        std::string report =
            "{\"recording\": " + jsonString(recording.string()) +
            ", \"frameCount\": " + std::to_string(run.session.frames.count) +
            ", \"points\": " + std::to_string(run.session.frames.numAlignmentPoints) +
            ", \"stages\": {";
        const auto& seconds = host.stageSeconds();
        bool first = true;
        for (std::size_t stage = 0; stage < seconds.size(); ++stage) {
            if (seconds[stage] <= 0.0) continue;
            report += (first ? "" : ", ") +
                      jsonString(stageCaption(static_cast<session::Stage>(stage))) + ": " +
                      jsonNumber(seconds[stage]);
            first = false;
        }
        report += "}, \"outputs\": [";
        for (std::size_t i = 0; i < written.size(); ++i)
            report += (i == 0 ? "" : ", ") + jsonString(written[i].string());
        report += "], \"exitCode\": " + std::to_string(code) + "}";
        reports += (reports.empty() ? "" : ", ") + report;
    }
    if (opened == 0) return kExitCannotOpen;
    if (request.json) {
        const double total =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(out, "{\"recordings\": [%s], \"seconds\": %s}\n", reports.c_str(),
                     jsonNumber(total).c_str());
    }
    return result;
}

int runAlign(app::ProgramCore& core, CliHost& host, const std::filesystem::path& recording,
             const GridRequest& grid, std::FILE* out, std::FILE* err) {
    Run run(core.sse2());
    if (const std::string message = openRecordings(run.avi, {recording}); !message.empty()) {
        std::fprintf(err, "orvanta-cli: %s\n", message.c_str());
        return kExitCannotOpen;
    }
    const int code = runDriver(core, host, run, false, &grid, true);
    if (code != 0) return code;
    const session::TProcessingSession& session = run.session;
    const session::TFrames& frames = session.frames;
    std::fprintf(out,
                 "{\"recording\": %s, \"outputWidth\": %d, \"outputHeight\": %d, \"points\": [",
                 jsonString(recording.string()).c_str(), session.outputWidth, session.outputHeight);
    for (std::int32_t p = 1; p <= frames.numAlignmentPoints; ++p) {
        const session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
        std::fprintf(out,
                     "%s{\"ap\": %d, \"rect\": [%d, %d, %d, %d], \"numFrames\": %d, "
                     "\"avgAlignX\": %.6g, \"avgAlignY\": %.6g, \"align\": [",
                     p == 1 ? "" : ", ", p, ap.rect.left, ap.rect.top, ap.rect.right,
                     ap.rect.bottom, ap.numFrames, ap.avgAlignX, ap.avgAlignY);
        bool first = true;
        for (std::int32_t f = 0; f < frames.count && f < static_cast<std::int32_t>(ap.align.size());
             ++f) {
            if (analysis::FrameRank(frames, core.settings, f, session.maxRank, p) < 0) continue;
            const session::TAlignInfo& a = ap.align[static_cast<std::size_t>(f)];
            std::fprintf(out, "%s{\"frame\": %d, \"x\": %.6g, \"y\": %.6g, \"code\": %d}",
                         first ? "" : ", ", f, a.x, a.y, a.success_code);
            first = false;
        }
        std::fprintf(out, "]}");
    }
    std::fprintf(out, "], \"frames\": [");
    for (std::int32_t f = 0; f < frames.count; ++f) {
        const session::TFrameInformation& item = frames.items[static_cast<std::size_t>(f)];
        std::fprintf(out, "%s{\"frame\": %d, \"cogX\": %.6g, \"cogY\": %.6g}", f == 0 ? "" : ", ",
                     f, item.cogX, item.cogY);
    }
    std::fprintf(out, "]}\n");
    return 0;
}

}  // namespace orvanta::cli
