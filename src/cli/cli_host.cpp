#include "cli/cli_host.h"

#include <string>

#include "threadpool/main_thread_queue.h"

namespace orvanta::cli {

const char* stageCaption(session::Stage stage) {
    switch (stage) {
        case session::Stage::surface:
            return "Surface Image Stabilization";
        case session::Stage::buffer:
            return "Buffering and Image Analysis";
        case session::Stage::reference:
            return "Reference Image";
        case session::Stage::align:
            return "Image Alignment";
        case session::Stage::stack:
            return "Image Stacking";
        case session::Stage::map1:
            return "MAP Analysis";
        case session::Stage::map2:
            return "MAP Recombination";
    }
    return "";
}

void CliHost::endProgressLine() {
    if (progressLineOpen_) std::fputc('\n', out_);
    progressLineOpen_ = false;
    lastPercent_ = -1;
}

void CliHost::setStageState(session::Stage stage, session::StageState state) {
    if (quiet_ || state != session::StageState::running) return;
    endProgressLine();
    std::fprintf(out_, "%s...\n", stageCaption(stage));
}

void CliHost::setStageTime(session::Stage stage, std::string_view label) {
    if (quiet_) return;
    endProgressLine();
    std::fprintf(out_, "%s: %.*s\n", stageCaption(stage), static_cast<int>(label.size()),
                 label.data());
}

void CliHost::setProgress(session::ProgressBar bar, int position, int maximum) {
    if (quiet_ || bar != session::ProgressBar::currentFile || maximum <= 0) return;
    // Redraw only when the whole percentage changes: a terminal is slow.
    const int percent = static_cast<int>(100LL * position / maximum);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    std::fprintf(out_, "\r  %3d %% (%d/%d)", percent, position, maximum);
    std::fflush(out_);
    progressLineOpen_ = true;
}

void CliHost::setStatus(session::StatusPanel panel, std::string_view text) {
    if (quiet_ || panel != session::StatusPanel::recording) return;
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
