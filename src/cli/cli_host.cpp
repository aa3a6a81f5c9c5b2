/*
 * Turns the calls a session makes on its host into text on one output stream, and turns SIGINT and
 * SIGTERM into a request to cancel. The signal handler only stores a number; pumpEvents sees it
 * later and clears the run's flag. Stage changes start and stop the stage clocks, and progress is
 * drawn only while a stage runs. On a terminal the progress line is left without a newline, so the
 * other outputs call endProgressLine before they write.
 */
#include "cli/cli_host.h"

#include <algorithm>
#include <csignal>
#include <string>

#include "cli/exit_codes.h"
#include "threadpool/main_thread_queue.h"

namespace orvanta::cli {
namespace {

// The signal that asked for the end, 0 while none has.
volatile std::sig_atomic_t interruptSignal = 0;

// Storing into a volatile sig_atomic_t is one of the few things a signal handler may do; printing
// or locking here could deadlock the interrupted code. A second signal overwrites the first, so
// the exit code names the last one.
extern "C" void onInterrupt(int signal) {
    interruptSignal = signal;
}

constexpr int kBarWidth = 24;

}  // namespace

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
    // Reached only for a value outside the enumerators above. Without a default label the compiler
    // can warn when a new stage has no caption.
    return "";
}

void installInterruptHandler() {
    // Zeroed flags mean that the handler stays installed after the first signal, and that a
    // blocking system call may end early with EINTR instead of being restarted.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // A service manager or `timeout` stops with SIGTERM: the same clean end as Ctrl+C.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() noexcept {
    return interruptSignal != 0;
}

int cancelledExitCode() noexcept {
    // The shell's convention for a program ended by a signal.
    return interruptSignal != 0 ? 128 + interruptSignal : kExitCancelled;
}

CliHost::CliHost(std::FILE* out, bool quiet, bool terminal)
    : out_(out), quiet_(quiet), terminal_(terminal) {}

void CliHost::endProgressLine() {
    // The flag makes repeated calls harmless: without an open progress line nothing is printed.
    if (progressLineOpen_) std::fputc('\n', out_);
    progressLineOpen_ = false;
}

void CliHost::resetStageSeconds() noexcept {
    stageSeconds_ = {};
    running_ = {};
}

void CliHost::setStageState(session::Stage stage, session::StageState state) {
    const auto index = static_cast<std::size_t>(stage);
    const auto now = std::chrono::steady_clock::now();
    // Only a change from idle to running starts the clock, so a repeated "running" does not lose
    // the time already spent. The end adds to the sum: runs of 2 s and 3 s give 5 s.
    if (state == session::StageState::running && !running_[index]) {
        running_[index] = true;
        runningSince_[index] = now;
    } else if (state != session::StageState::running && running_[index]) {
        running_[index] = false;
        stageSeconds_[index] += std::chrono::duration<double>(now - runningSince_[index]).count();
    }
    // Only the end of the stage shown last stops the progress; a late end of another stage leaves
    // the current one drawing.
    if (state != session::StageState::running) {
        // Progress between stages (the driver resetting its bars) is not worth a line.
        if (stage == stage_) stageRunning_ = false;
        return;
    }
    stage_ = stage;
    stageRunning_ = true;
    stageStart_ = std::chrono::steady_clock::now();
    // -1 differs from tenth 0, so the first progress call of a stage prints its line.
    lastTenth_ = -1;
    if (quiet_) return;
    endProgressLine();
    if (!terminal_) std::fprintf(out_, "%s...\n", stageCaption(stage));
}

void CliHost::setStageTime(session::Stage stage, std::string_view label) {
    if (quiet_) return;
    endProgressLine();
    // A string_view need not end in a zero byte, so the precision limits what is printed.
    std::fprintf(out_, "%s: %.*s\n", stageCaption(stage), static_cast<int>(label.size()),
                 label.data());
}

void CliHost::setProgress(session::ProgressBar bar, int position, int maximum) {
    // A maximum of 0 would be a division by zero further down.
    if (quiet_ || !stageRunning_ || bar != session::ProgressBar::currentFile || maximum <= 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - stageStart_).count();
    const double perSecond = elapsed > 0 ? position / elapsed : 0.0;
    const double fraction = std::min(1.0, static_cast<double>(position) / maximum);
    if (terminal_) {
        // A terminal redraws slowly: ten times a second is plenty.
        if (now - lastDraw_ < std::chrono::milliseconds(100) && fraction < 1.0) return;
        lastDraw_ = now;
        // 30 of 120 gives the fraction 0.25, so 6 of the 24 cells become '#' and resize fills the
        // other 18 with '-'.
        const int filled = static_cast<int>(fraction * kBarWidth);
        std::string barText(static_cast<std::size_t>(filled), '#');
        barText.resize(kBarWidth, '-');
        std::fprintf(out_, "\r%s [%s] %3d %% %7.1f fps %6.1f s", stageCaption(stage_),
                     barText.c_str(), static_cast<int>(fraction * 100), perSecond, elapsed);
        std::fflush(out_);
        progressLineOpen_ = true;
        return;
    }
    // Cut down to a whole tenth: 37 of 120 is 0.308, tenth 3, printed as 30 %. Later calls print
    // nothing until the tenth changes.
    const int tenth = static_cast<int>(fraction * 10);
    if (tenth == lastTenth_) return;
    lastTenth_ = tenth;
    std::fprintf(out_, "  %3d %% (%d/%d) %.1f fps %.1f s\n", tenth * 10, position, maximum,
                 perSecond, elapsed);
}

void CliHost::setStatus(session::StatusPanel panel, std::string_view text) {
    // The other panels repeat what the progress lines already say.
    if (quiet_ || panel != session::StatusPanel::message || text.empty()) return;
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
    // Never quiet: this is what a dialog would have shown.
    endProgressLine();
    std::fprintf(out_, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void CliHost::stacksWritten(const std::filesystem::path& raw,
                            const std::filesystem::path& sharpened) {
    if (handOffSettings_ == nullptr) return;
    const handoff::HandOffOptions options = handoff::environmentHandOffOptions();
    for (const handoff::Target target : handOffTargets_) {
        // The viewer shows the sharpened copy when there is one, as the desktop program does;
        // the others get the raw stack.
        const bool sharpenedFirst = target == handoff::Target::view;
        // Each target has a preferred file and falls back to the other one when the preferred path
        // is empty.
        const std::filesystem::path& file =
            (sharpenedFirst ? sharpened.empty() : !raw.empty()) ? raw : sharpened;
        std::string failure = handoff::handOff(target, file, *handOffSettings_, options);
        if (failure.empty()) continue;
        endProgressLine();
        std::fprintf(out_, "orvanta-cli: %s\n", failure.c_str());
        // Moved only after it was printed, since the move may empty the string. The loop goes on,
        // so one failed target does not keep the file from the next.
        handOffFailures_.push_back(std::move(failure));
    }
}

void CliHost::pumpEvents() {
    threadpool::mainThreadQueue().drain();
    // Nothing resets the stored signal, so the flag is cleared again at each pump, and a run
    // started later under a new CancelScope is cancelled too. Outside such a scope the target is
    // null.
    if (interrupted() && cancelTarget_ != nullptr) cancelTarget_->store(false);
}

}  // namespace orvanta::cli
