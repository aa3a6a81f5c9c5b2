#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "gui/settings_binding.h"

class QLineEdit;
class QMenu;

namespace Ui {
class SettingsPanel;
}

namespace orvanta::app {
class ProgramCore;
class Workspace;
}  // namespace orvanta::app

namespace orvanta::gui {

/// The processing options of the main window, grouped by the steps they belong to
/// (stabilisation, quality, stacking and output). Every control is bound to its
/// `TSessionSettings` field; a change reaches the settings at once.
class SettingsPanel : public QWidget {
    Q_OBJECT

public:
    SettingsPanel(app::ProgramCore& core, app::Workspace& workspace, QWidget* parent = nullptr);
    ~SettingsPanel() override;
    SettingsPanel(const SettingsPanel&) = delete;
    SettingsPanel& operator=(const SettingsPanel&) = delete;

    /// Shows the settings again and applies what depends on the colour type in force (the
    /// forced one, else the open recording's): "HQ Refine", "2.0 X" and "RGB Align". Call
    /// it after an opening, a run, or anything else that changed settings or the colour type.
    void refresh();
    /// The thread count stays as it is while a run goes on.
    void setRunning(bool running);

    [[nodiscard]] SettingsBinder& binder() noexcept { return *binder_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bindControls();
    void buildMenus();
    /// Visibility, enabled states, labels and colours that follow the values.
    void showDependents();
    /// The colour type the options depend on; none while it is unknown.
    [[nodiscard]] std::optional<std::int32_t> colourType() const;

    std::unique_ptr<Ui::SettingsPanel> ui_;
    app::ProgramCore& core_;
    app::Workspace& workspace_;
    // Destroyed before the controls, so that no control's last signal reaches it.
    std::unique_ptr<SettingsBinder> binder_;
    QMenu* tifMenu_ = nullptr;
    QMenu* colourMenu_ = nullptr;
    std::array<QLineEdit*, 8> stackSizes_{};
};

}  // namespace orvanta::gui
