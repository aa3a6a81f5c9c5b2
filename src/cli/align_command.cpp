/*
 * Runs one recording through the stacking steps up to the end of alignment and prints the outcome
 * as a single JSON object. The recording is opened in a workspace, the stacking run fills that
 * workspace's session, and the report is then read from the session, so it has to be built after
 * the run and before the workspace goes. A non-zero exit code from opening or stacking is returned
 * at once, and no report is printed.
 */
#include "cli/align_command.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "analysis/ordering.h"
#include "app/workspace.h"
#include "cli/json_text.h"
#include "cli/recording.h"

namespace orvanta::cli {
namespace {

// Every frame the point is stacked from, with its offset and the search's code.
Json pointAlignment(const session::TProcessingSession& session,
                    const session::TSessionSettings& settings, std::int32_t point) {
    const session::TFrames& frames = session.frames;
    const session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(point)];
    Json list = Json::array();
    // The second bound covers a point whose `align` list is shorter than the frame count: an empty
    // list gives an empty array instead of a read past its end.
    for (std::int32_t f = 0; f < frames.count && f < static_cast<std::int32_t>(ap.align.size());
         ++f) {
        // A negative rank leaves the frame out, so the array can have gaps and its positions are
        // not frame numbers. If frames 0 and 2 pass and 1 does not, the entries carry "frame" 0
        // and 2.
        if (analysis::FrameRank(frames, settings, f, session.maxRank, point) < 0) continue;
        const session::TAlignInfo& a = ap.align[static_cast<std::size_t>(f)];
        list.push_back(Json{{"frame", f},
                            {"x", printedNumber(a.x, "%.6g")},
                            {"y", printedNumber(a.y, "%.6g")},
                            {"code", a.success_code}});
    }
    return list;
}

Json alignReport(const std::string& recording, const session::TProcessingSession& session,
                 const session::TSessionSettings& settings) {
    const session::TFrames& frames = session.frames;
    Json points = Json::array();
    // Points are counted from 1 up to and including `numAlignmentPoints`; entry 0 is skipped. With
    // 3 points, indexes 1, 2 and 3 are read, so the container must hold at least 4 entries.
    for (std::int32_t p = 1; p <= frames.numAlignmentPoints; ++p) {
        const session::TAlignmentPoint& ap = frames.AlignmentPoints[static_cast<std::size_t>(p)];
        points.push_back(Json{{"ap", p},
                              {"rect", {ap.rect.left, ap.rect.top, ap.rect.right, ap.rect.bottom}},
                              {"numFrames", ap.numFrames},
                              {"avgAlignX", printedNumber(ap.avgAlignX, "%.6g")},
                              {"avgAlignY", printedNumber(ap.avgAlignY, "%.6g")},
                              {"align", pointAlignment(session, settings, p)}});
    }
    Json centres = Json::array();
    for (std::int32_t f = 0; f < frames.count; ++f) {
        const session::TFrameInformation& item = frames.items[static_cast<std::size_t>(f)];
        centres.push_back(Json{{"frame", f},
                               {"cogX", printedNumber(item.cogX, "%.6g")},
                               {"cogY", printedNumber(item.cogY, "%.6g")}});
    }
    return {{"recording", recording},
            {"outputWidth", session.outputWidth},
            {"outputHeight", session.outputHeight},
            {"points", std::move(points)},
            {"frames", std::move(centres)}};
}

}  // namespace

int runAlign(app::ProgramCore& core, CliHost& host, const Options& options, std::FILE* out,
             std::FILE* err) {
    app::Workspace workspace(core, host);
    // Declared after the workspace and therefore destroyed before it, while the session's
    // `processing` it was given still exists.
    const CancelScope cancel(host, workspace.session().processing);
    if (const int code = openOrExit(workspace, options.alignPath, err); code != 0) return code;
    app::StackOptions stack;
    stack.gridWhenNoPoints = true;
    stack.closeToEdge = options.closeToEdge;
    stack.stopAfterAlignment = true;
    if (const int code = exitCodeOf(workspace.stack(stack)); code != 0) return code;
    std::fprintf(
        out, "%s\n",
        jsonText(alignReport(options.alignPath, workspace.session(), core.settings)).c_str());
    return 0;
}

}  // namespace orvanta::cli
