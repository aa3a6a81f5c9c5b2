/*
 * Runs each piece of work on a thread of its own and carries its failure messages back to this
 * object's thread by a queued call, where ended() joins the thread, hands the messages to the
 * callback and emits finished().
 */
#include "gui/hand_off_runner.h"

#include <QMetaObject>

#include <utility>

namespace orvanta::gui {

HandOffRunner::HandOffRunner(std::function<void(const std::string&)> failed, QObject* parent)
    : QObject(parent), failed_(std::move(failed)) {}

HandOffRunner::~HandOffRunner() {
    // Their reports are dropped with this object's queued calls.
    for (auto& [id, thread] : threads_) thread.join();
}

void HandOffRunner::run(std::function<std::vector<std::string>()> work) {
    const int id = nextId_++;
    threads_.emplace(id, std::thread([this, id, work = std::move(work)] {
                         std::vector<std::string> failures = work();
                         QMetaObject::invokeMethod(
                             this,
                             [this, id, failures = std::move(failures)] { ended(id, failures); },
                             Qt::QueuedConnection);
                     }));
}

void HandOffRunner::ended(int id, const std::vector<std::string>& failures) {
    // The entry leaves the map before the callbacks run, so running() no longer counts this
    // hand-off when they or the listeners of finished() ask.
    if (const auto thread = threads_.find(id); thread != threads_.end()) {
        thread->second.join();
        threads_.erase(thread);
    }
    for (const std::string& failure : failures) {
        if (failed_) failed_(failure);
    }
    emit finished();
}

}  // namespace orvanta::gui
