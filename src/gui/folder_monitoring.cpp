#include "gui/folder_monitoring.h"

#include <QCheckBox>

#include <chrono>
#include <string>

#include "base/log.h"

namespace orvanta::gui {

FolderMonitoring::FolderMonitoring(QCheckBox* box, Links links, QObject* parent)
    : QObject(parent), box_(box), links_(std::move(links)) {
    scanTimer_.setObjectName("monitorScanTimer");
    scanTimer_.setInterval(kScanEveryMs);
    checkTimer_.setObjectName("monitorQueueTimer");
    checkTimer_.setInterval(kCheckEveryMs);
    connect(&scanTimer_, &QTimer::timeout, this, &FolderMonitoring::scanFolder);
    connect(&checkTimer_, &QTimer::timeout, this, &FolderMonitoring::checkQueue);
    // The system's word that the folder changed saves waiting for the next scan; the scans go
    // on regardless, for folders (network shares) that send none.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (monitoring_) scanFolder();
    });
    connect(box_, &QCheckBox::toggled, this, &FolderMonitoring::setMonitoring);
    refreshCaption();
}

void FolderMonitoring::setMonitoring(bool on) {
    monitoring_ = on;
    lists_.clearQueue();
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    if (on) {
        const QString folder = QString::fromStdString(links_.folder().string());
        if (!folder.isEmpty()) watcher_.addPath(folder);
        LogMessage(" monitoring folder " + links_.folder().string());
        scanTimer_.start();
        checkTimer_.start();
    } else {
        scanTimer_.stop();
        checkTimer_.stop();
    }
    refreshCaption();
}

void FolderMonitoring::setIntervals(int scanMs, int checkMs) {
    scanTimer_.setInterval(scanMs);
    checkTimer_.setInterval(checkMs);
}

void FolderMonitoring::stop() {
    box_->setChecked(false);
}

void FolderMonitoring::scanFolder() {
    scanTimer_.stop();
    lists_.scan(links_.folder(), links_.threshold());
    refreshCaption();
    if (monitoring_) scanTimer_.start();
}

void FolderMonitoring::checkQueue() {
    checkTimer_.stop();
    blink_ = !blink_;
    bool stackIt = false;
    // Looked at during a run too, so that a recording complete by its end goes next. A file
    // still growing is left for a later check: a capture is writing it.
    const auto next = lists_.nextReady(std::chrono::seconds(0));
    if (next && box_->isEnabled() && links_.idle()) {
        if (!next->warning.empty()) {
            LogMessage(" monitoring: " + next->path.string() +
                       " may be incomplete: " + next->warning);
        }
        if (links_.open(next->path)) {
            lists_.taken(next->path);
            stackIt = true;
        } else {
            // Left in place it would hold up every recording after it.
            lists_.failed(next->path);
            LogMessage(" monitoring: " + next->path.string() + " cannot be opened, skipped");
        }
    }
    refreshCaption();
    if (stackIt) links_.stack();
    if (monitoring_) checkTimer_.start();
}

void FolderMonitoring::refreshCaption() {
    if (!monitoring_) {
        box_->setText(" Monitor Folder");
        box_->setStyleSheet("");
        return;
    }
    box_->setText(QString(" Monitoring, %1 files in queue").arg(lists_.queueLength()));
    box_->setStyleSheet(blink_ ? "background-color: lime; color: black;"
                               : "background-color: yellow; color: black;");
}

}  // namespace orvanta::gui
