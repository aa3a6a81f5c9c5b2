#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/main_window.h"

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

}  // namespace orvanta::gui
