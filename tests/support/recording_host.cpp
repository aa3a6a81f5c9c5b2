/*
 * Stands in for the user interface and records what the processing code reports to it. Most calls
 * append a line of text to one shared log, which lets a test check order across different kinds of
 * call. Several also store the latest value, so a test can check the final state without searching
 * the log. Pumping events does real work: it runs what is queued for the main thread.
 */
#include "support/recording_host.h"

#include "threadpool/main_thread_queue.h"

namespace orvanta::testing {

void RecordingHost::setStageState(session::Stage stage, session::StageState state) {
    stageStates[stage] = state;
    // Enum values appear as numbers, so reordering the enumerators changes the text that tests
    // compare.
    calls.push_back("stage " + std::to_string(static_cast<int>(stage)) + " state " +
                    std::to_string(static_cast<int>(state)));
}

void RecordingHost::setStageTime(session::Stage stage, std::string_view label) {
    stageTimes[stage] = std::string(label);
    calls.push_back("stage " + std::to_string(static_cast<int>(stage)) + " time " +
                    std::string(label));
}

void RecordingHost::setProgress(session::ProgressBar bar, int position, int maximum) {
    // Progress is kept only in the log, as in "progress 0 5/10".
    calls.push_back("progress " + std::to_string(static_cast<int>(bar)) + " " +
                    std::to_string(position) + "/" + std::to_string(maximum));
}

void RecordingHost::setStatus(session::StatusPanel panel, std::string_view text) {
    status[panel] = std::string(text);
    calls.push_back("status " + std::to_string(static_cast<int>(panel)) + " " + std::string(text));
}

void RecordingHost::setNote(std::string_view text) {
    note = std::string(text);
    calls.push_back("note " + note);
}

void RecordingHost::setMemoryUsage(std::string_view usage, std::string_view figures) {
    // Left out of the call log, so memory figures do not disturb comparisons of the call sequence.
    memoryUsage = std::string(usage) + " " + std::string(figures);
}

void RecordingHost::setMemoryNote(std::string_view text, bool highlighted) {
    calls.push_back("memory note " + std::string(text) + (highlighted ? " (highlighted)" : ""));
}

void RecordingHost::showMessage(std::string_view text) {
    // Messages accumulate, unlike the note or a status text, where a new one replaces the last.
    messages.emplace_back(text);
    calls.push_back("message " + std::string(text));
}

void RecordingHost::setInformationLine(std::string_view text) {
    informationLine = std::string(text);
    calls.push_back("information " + informationLine);
}

void RecordingHost::setControlEnabled(session::Control control, bool enabled) {
    controls[control] = enabled;
    calls.push_back("control " + std::string(session::controlName(control)) +
                    (enabled ? " on" : " off"));
}

void RecordingHost::showFrame(int frameNumber) {
    calls.push_back("show frame " + std::to_string(frameNumber));
}

void RecordingHost::redrawFrame() {
    calls.push_back("redraw");
}

void RecordingHost::stacksWritten(const std::filesystem::path& raw,
                                  const std::filesystem::path& sharpened) {
    calls.push_back("stacks written");
    // The log line carries no paths; they are kept here, in the order of the calls.
    writtenStacks.emplace_back(raw, sharpened);
}

void RecordingHost::pumpEvents() {
    ++pumps;
    // Queued work runs inside this call, so whatever it reports to the host lands in the log at
    // this point.
    threadpool::mainThreadQueue().drain();
}

}  // namespace orvanta::testing
