/*
 * Runs the analysis on one recording and prints a line or JSON entry per frame, either for star
 * fields or for the general quality ranking. Both commands follow the same path: switch buffering
 * off in the shared settings, open the recording in a workspace, analyse it, then read the results
 * from the workspace's session. Output starts only after the analysis has returned 0, so a failed
 * or cancelled run prints no partial table or report.
 */
#include "cli/analyse_command.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "app/workspace.h"
#include "cli/json_text.h"
#include "cli/recording.h"
#include "session/session_settings.h"
#include "startrack/star_trek.h"

namespace orvanta::cli {
namespace {

// Entries stay in recording order and carry the rank as a field, so a reader who wants the best
// frames first has to sort by "rank".
Json analyseReport(const std::string& recording, const session::TFrames& frames) {
    Json list = Json::array();
    for (std::int32_t i = 0; i < frames.count; ++i) {
        const session::TFrameInformation& f = frames.items[static_cast<std::size_t>(i)];
        list.push_back(Json{{"frame", i},
                            {"quality", printedNumber(f.quality, "%.9g")},
                            {"rank", f.orderedPosition},
                            {"cogX", printedNumber(f.cogX, "%.6g")},
                            {"cogY", printedNumber(f.cogY, "%.6g")}});
    }
    return {{"recording", recording}, {"frameCount", frames.count}, {"frames", std::move(list)}};
}

// The size of a frame's stars as the report gives it: none for too few stars.
Json sizeOf(float size) {
    // Values from `kNoSize` upwards mark a missing measurement, so they become null and cannot be
    // mistaken for a very large star size.
    return size >= startrack::kNoSize ? Json(nullptr) : printedNumber(size, "%.6g");
}

Json starsReport(const std::string& recording, const session::TProcessingSession& session) {
    const session::TFrames& frames = session.frames;
    Json list = Json::array();
    for (std::int32_t i = 0; i < frames.count; ++i) {
        const session::TFrameInformation& f = frames.items[static_cast<std::size_t>(i)];
        list.push_back(Json{{"frame", i},
                            {"stars", session.starTrek.StarCount(i)},
                            {"shiftX", printedNumber(f.deepskyX, "%.6g")},
                            {"shiftY", printedNumber(f.deepskyY, "%.6g")},
                            {"rotation", printedNumber(f.surfaceRotation, "%.6g")},
                            {"size", sizeOf(session.starTrek.GetFrameFWHM(i))},
                            {"quality", printedNumber(f.quality, "%.9g")},
                            {"rank", f.orderedPosition}});
    }
    return {{"recording", recording}, {"frameCount", frames.count}, {"frames", std::move(list)}};
}

}  // namespace

int runStars(app::ProgramCore& core, CliHost& host, const Options& options, std::FILE* out,
             std::FILE* err) {
    // This changes the caller's `core`, not a copy, and the value is not put back on return: a
    // later command on the same core would still see buffering off.
    core.settings.buffering = session::kNoBuffering;
    app::Workspace workspace(core, host);
    const CancelScope cancel(host, workspace.session().processing);
    if (const int code = openOrExit(workspace, options.starsPath, err); code != 0) return code;
    if (const int code = exitCodeOf(workspace.analyse()); code != 0) return code;

    const session::TProcessingSession& session = workspace.session();
    // The JSON branch returns early, so `out` receives either one object or the table, never both.
    if (options.starsJson) {
        std::fprintf(out, "%s\n", jsonText(starsReport(options.starsPath, session)).c_str());
        return 0;
    }
    // The column order here must match the row format in the loop below. A recording with no
    // frames prints this header alone.
    std::fprintf(out, "frame\tstars\tshiftX\tshiftY\trotation\tsize\tquality\trank\n");
    for (std::int32_t i = 0; i < session.frames.count; ++i) {
        const session::TFrameInformation& f = session.frames.items[static_cast<std::size_t>(i)];
        // "-" where the report has null: too few stars to measure their size.
        const float size = session.starTrek.GetFrameFWHM(i);
        // Set anew for each frame, so a size from the frame before cannot carry over into one
        // without a measurement.
        char sizeText[32] = "-";
        if (size < startrack::kNoSize) {
            std::snprintf(sizeText, sizeof sizeText, "%.3f", static_cast<double>(size));
        }
        // The size goes in as text because it may be "-". The table uses fixed decimals where the
        // report's formats count significant digits: 1234.5678 becomes 1234.568 with "%.3f" but
        // 1234.57 with "%.6g".
        std::fprintf(out, "%d\t%d\t%.3f\t%.3f\t%.4f\t%s\t%.9g\t%d\n", i,
                     session.starTrek.StarCount(i), static_cast<double>(f.deepskyX),
                     static_cast<double>(f.deepskyY), f.surfaceRotation, sizeText, f.quality,
                     f.orderedPosition);
    }
    return 0;
}

int runAnalyse(app::ProgramCore& core, CliHost& host, const Options& options, std::FILE* out,
               std::FILE* err) {
    // Nothing is stacked afterwards: cut-outs kept for later stages would only cost memory
    // and the time of touching it.
    core.settings.buffering = session::kNoBuffering;
    app::Workspace workspace(core, host);
    const CancelScope cancel(host, workspace.session().processing);
    if (const int code = openOrExit(workspace, options.analysePath, err); code != 0) return code;
    if (const int code = exitCodeOf(workspace.analyse()); code != 0) return code;

    // A reference into the workspace's session, valid only while `workspace` lives, which here is
    // until the function returns.
    const session::TFrames& frames = workspace.session().frames;
    if (options.analyseJson) {
        std::fprintf(out, "%s\n", jsonText(analyseReport(options.analysePath, frames)).c_str());
        return 0;
    }
    std::fprintf(out, "frame\tquality\trank\tcogX\tcogY\n");
    for (std::int32_t i = 0; i < frames.count; ++i) {
        const session::TFrameInformation& f = frames.items[static_cast<std::size_t>(i)];
        std::fprintf(out, "%d\t%.9g\t%d\t%.3f\t%.3f\n", i, f.quality, f.orderedPosition, f.cogX,
                     f.cogY);
    }
    return 0;
}

}  // namespace orvanta::cli
