#include <QApplication>

#include <string>
#include <vector>

#include "gui/main_window.h"
#include "threadpool/main_thread_queue.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Orvanta");
    orvanta::threadpool::mainThreadQueue().bindToCurrentThread();

    orvanta::app::StartupOptions options;
    // Qt has taken its own switches out of the arguments by now.
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        options.arguments.push_back(arguments[i].toStdString());
    }
    orvanta::gui::MainWindow window(std::move(options));
    window.show();
    return QApplication::exec();
}
