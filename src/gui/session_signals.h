#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace orvanta::gui {

/// Turns the signals that end a desktop session (SIGTERM at logout or shutdown, SIGHUP when
/// the terminal goes, SIGINT for Ctrl+C in it) into a call on the GUI thread, so the program
/// closes as its window's close does: the run is cancelled and the settings are written.
/// The handler only writes a byte into a socket; the notifier reads it in the event loop.
/// One at a time; the signals' earlier handlers are restored when it goes.
class SessionSignals : public QObject {
    Q_OBJECT

public:
    explicit SessionSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~SessionSignals() override;
    SessionSignals(const SessionSignals&) = delete;
    SessionSignals& operator=(const SessionSignals&) = delete;

private:
    void readSignal();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    int sockets_[2] = {-1, -1};
};

}  // namespace orvanta::gui
