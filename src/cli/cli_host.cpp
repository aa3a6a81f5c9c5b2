#include "cli/cli_host.h"

#include <string>

#include "threadpool/main_thread_queue.h"

namespace orvanta::cli {

const char* stageCaption(app::Stage stage) {
    switch (stage) {
        case app::Stage::surface:
            return "Surface Image Stabilization";
        case app::Stage::buffer:
            return "Buffering and Image Analysis";
        case app::Stage::reference:
            return "Reference Image";
        case app::Stage::align:
            return "Image Alignment";
        case app::Stage::stack:
            return "Image Stacking";
        case app::Stage::map1:
            return "MAP Analysis";
        case app::Stage::map2:
            return "MAP Recombination";
    }
    return "";
}

void CliHost::endProgressLine() {
    if (progressLineOpen_) std::fputc('\n', out_);
    progressLineOpen_ = false;
    lastPercent_ = -1;
}

void CliHost::setStageState(app::Stage stage, app::StageState state) {
    if (quiet_ || state != app::StageState::running) return;
    endProgressLine();
    std::fprintf(out_, "%s...\n", stageCaption(stage));
}

void CliHost::setStageTime(app::Stage stage, std::string_view label) {
    if (quiet_) return;
    endProgressLine();
    std::fprintf(out_, "%s: %.*s\n", stageCaption(stage), static_cast<int>(label.size()),
                 label.data());
}

void CliHost::setProgress(app::ProgressBar bar, int position, int maximum) {
    if (quiet_ || bar != app::ProgressBar::currentFile || maximum <= 0) return;
    // Redraw only when the whole percentage changes: a terminal is slow.
    const int percent = static_cast<int>(100LL * position / maximum);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::fprintf(out_, "\r  %3d %% (%d/%d)", percent, position, maximum);
    std::fflush(out_);
    progressLineOpen_ = true;
}

void CliHost::setStatus(app::StatusPanel panel, std::string_view text) {
    if (quiet_ || panel != app::StatusPanel::recording) return;
    endProgressLine();
    std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void CliHost::setNote(std::string_view text) {
    if (quiet_ || text.empty()) return;
    endProgressLine();
    std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void CliHost::setMemoryNote(std::string_view text, bool) {
    setNote(text);
}

void CliHost::showMessage(std::string_view text) {
    // Messages are never quiet: they are what a dialog would have shown.
    endProgressLine();
    std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void CliHost::pumpEvents() {
    threadpool::mainThreadQueue().drain();
}

}  // namespace orvanta::cli
