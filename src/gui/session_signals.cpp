#include "gui/session_signals.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace orvanta::gui {
namespace {

constexpr std::array kSignals{SIGTERM, SIGHUP, SIGINT};

// The one socket the handler may write to: a signal handler can reach no object.
volatile std::sig_atomic_t signalSocket = -1;
std::array<struct sigaction, kSignals.size()> previousActions{};

extern "C" void onSessionSignal(int number) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    if (signalSocket >= 0) (void)!::write(signalSocket, &byte, 1);
    errno = savedErrno;
}

}  // namespace

SessionSignals::SessionSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets_) != 0) return;
    signalSocket = sockets_[0];
    notifier_ = new QSocketNotifier(sockets_[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SessionSignals::readSignal);
    struct sigaction action {};
    action.sa_handler = onSessionSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &action, &previousActions[i]);
    }
}

SessionSignals::~SessionSignals() {
    if (sockets_[0] < 0) return;
    // Restoring twice is harmless: the earlier handlers stand either way.
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &previousActions[i], nullptr);
    }
    signalSocket = -1;
    ::close(sockets_[0]);
    ::close(sockets_[1]);
}

void SessionSignals::readSignal() {
    unsigned char byte = 0;
    bool received = false;
    while (::read(sockets_[1], &byte, 1) == 1) received = true;
    if (!received) return;
    // A second signal ends the program at once, as it would without us: the way out when
    // closing hangs.
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &previousActions[i], nullptr);
    }
    if (onSignal_) onSignal_(byte);
}

}  // namespace orvanta::gui
