#include "cli/analyse_command.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "app/workspace.h"
#include "cli/json_text.h"
#include "cli/recording.h"
#include "session/session_settings.h"

namespace orvanta::cli {
namespace {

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

}  // namespace

int runAnalyse(app::ProgramCore& core, CliHost& host, const Options& options, std::FILE* out,
               std::FILE* err) {
    // Nothing is stacked afterwards: cut-outs kept for later stages would only cost memory
    // and the time of touching it.
    core.settings.buffering = session::kNoBuffering;
    app::Workspace workspace(core, host);
    const CancelScope cancel(host, workspace.session().processing);
    if (const int code = openOrExit(workspace, options.analysePath, err); code != 0) return code;
    if (const int code = exitCodeOf(workspace.analyse()); code != 0) return code;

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
