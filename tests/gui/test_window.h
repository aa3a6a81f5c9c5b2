#pragma once

#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gui/main_window.h"
#include "support/planet_recording.h"
#include "support/ser_fixture.h"
#include "support/temp_dir.h"

namespace orvanta::gui {

/// A main window whose program folder (settings file, debug folder) is `program`, as the
/// program started from there would be, with the command-line `arguments`; its messages go
/// to `sink` instead of boxes.
inline std::unique_ptr<MainWindow> testWindow(const std::filesystem::path& program,
                                              std::function<void(std::string_view)> sink,
                                              std::vector<std::string> arguments = {}) {
    app::StartupOptions options;
    options.arguments = std::move(arguments);
    options.paths = app::ProgramPaths{program, program, program / "debug_data"};
    options.applyPriority = false;
    auto window = std::make_unique<MainWindow>(std::move(options));
    window->setMessageSink(std::move(sink));
    return window;
}

/// A test window shown and made for small recordings (points of 24 pixels, two threads),
/// its messages collected in `messages`.
inline std::unique_ptr<MainWindow> shownTestWindow(const std::filesystem::path& program,
                                                   std::vector<std::string>& messages,
                                                   std::vector<std::string> arguments = {}) {
    auto window = testWindow(
        program, [&messages](std::string_view text) { messages.emplace_back(text); },
        std::move(arguments));
    window->core().settings.MAP_AP_size = 24;
    window->core().settings.multithreading = 2;
    window->show();
    QCoreApplication::processEvents();
    return window;
}

/// Every panel of the window's status bar, joined by " | ".
inline QString statusPanelsText(const MainWindow& window) {
    QStringList panels;
    for (const QLabel* label : window.statusBar()->findChildren<QLabel*>()) {
        panels.push_back(label->text());
    }
    return panels.join(" | ");
}

/// Saves what the window shows as NAME.png into the folder ORVANTA_SCREENSHOTS names, for a
/// person to look at what a test saw; nothing when it is not set.
inline void saveScreenshot(QWidget& window, const std::string& name) {
    const QByteArray folder = qgetenv("ORVANTA_SCREENSHOTS");
    if (folder.isEmpty()) return;
    std::filesystem::create_directories(folder.toStdString());
    window.grab().save(QString::fromUtf8(folder) + "/" + QString::fromStdString(name) + ".png");
}

/// A planet recording whose frames alternate between sharp and blurred looks.
inline std::filesystem::path planetRecording(const testing::TempDir& dir, const std::string& name,
                                             int width, int height, int frames) {
    return testing::writePlanetRecording(dir, name, width, height, frames, 5);
}

}  // namespace orvanta::gui
