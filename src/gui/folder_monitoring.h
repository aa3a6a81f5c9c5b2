#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "app/folder_monitor.h"

class QCheckBox;

namespace orvanta::gui {

/// "Monitor Folder": while ticked, the folder of the recordings is scanned every 5 s (and at
/// once when the system reports a change in it) for new SER and AVI recordings, and every
/// 2 s the first of them that has stopped growing is opened and stacked, once the last run
/// has finished. All of it runs on the GUI thread; the lists take their own lock, since the
/// timers also fire while a run lets the window process its events.
class FolderMonitoring : public QObject {
    Q_OBJECT

public:
    /// What monitoring needs of the window.
    struct Links {
        /// The folder to watch (the folder of the recordings).
        std::function<std::filesystem::path()> folder;
        /// Files older than this are not new: the time of the recording in hand.
        std::function<std::filesystem::file_time_type()> threshold;
        /// Whether a new run may start: the last one has finished and the window is idle.
        std::function<bool()> idle;
        /// Opens a recording as the only one; whether it opened with frames.
        std::function<bool(const std::filesystem::path&)> open;
        /// "3) Stack" with the settings of the last run.
        std::function<void()> stack;
    };

    static constexpr int kScanEveryMs = 5000;
    static constexpr int kCheckEveryMs = 2000;

    FolderMonitoring(QCheckBox* box, Links links, QObject* parent = nullptr);

    [[nodiscard]] bool monitoring() const noexcept { return monitoring_; }
    [[nodiscard]] std::size_t queueLength() const { return lists_.queueLength(); }
    /// Whether both timers run (they do only while monitoring).
    [[nodiscard]] bool timersActive() const {
        return scanTimer_.isActive() && checkTimer_.isActive();
    }
    /// The folder scan of the 5-s timer.
    void scanFolder();
    /// The queue check of the 2-s timer.
    void checkQueue();
    /// "Cancel..." unticks the box.
    void stop();
    /// The timers' intervals instead of 5 s and 2 s (tests drive the scan and check
    /// themselves).
    void setIntervals(int scanMs, int checkMs);

private:
    void setMonitoring(bool on);
    void refreshCaption();

    QCheckBox* box_;
    Links links_;
    app::FolderMonitor lists_;
    QTimer scanTimer_;
    QTimer checkTimer_;
    QFileSystemWatcher watcher_;
    bool monitoring_ = false;
    bool blink_ = false;
};

}  // namespace orvanta::gui
