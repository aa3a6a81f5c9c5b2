#include <QApplication>
#include <QDir>
#include <QIcon>

#include <cstdio>
#include <string>
#include <vector>

#include "app/build_info.h"
#include "app/command_line.h"
#include "gui/main_window.h"
#include "gui/session_signals.h"
#include "image/vector_kernels.h"
#include "threadpool/main_thread_queue.h"

namespace {

// The icon drawn at every size the build made, for the window manager and the task bar.
QIcon programIcon() {
    QIcon icon;
    for (const QString& size : QDir(":/icons").entryList(QDir::Dirs)) {
        icon.addFile(":/icons/" + size + "/orvanta.png");
    }
    return icon;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvanta;
    // Help and version need no display: they are answered before Qt looks for one.
    switch (app::earlyExitOf({argv + 1, argv + argc})) {
        case app::EarlyExit::help:
            std::fputs(app::desktopHelp().c_str(), stdout);
            return 0;
        case app::EarlyExit::version:
            std::fputs(app::versionText(image::processorHasSse2()).c_str(), stdout);
            return 0;
        case app::EarlyExit::none:
            break;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName("Orvanta");
    // Wayland compositors find the menu entry, and with it the icon, by this name.
    QGuiApplication::setDesktopFileName("io.github.orvanta.Orvanta");
    QApplication::setWindowIcon(programIcon());
    threadpool::mainThreadQueue().bindToCurrentThread();

    app::StartupOptions options;
    // Qt has taken its own switches out of the arguments by now.
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        options.arguments.push_back(arguments[i].toStdString());
    }
    gui::MainWindow window(std::move(options));
    if (!window.confirmSecondCopy()) return 0;
    // A logout ends the program as its window's close does: the settings are written.
    const gui::SessionSignals sessionSignals([&window](int) { window.closeForSignal(); });
    window.show();
    return QApplication::exec();
}
