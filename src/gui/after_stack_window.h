#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "app/program_core.h"

namespace Ui {
class AfterStackWindow;
}

namespace orvanta::gui {

class SettingsBinder;

/// "What to do after Stacking?": where a stack written under its automatic name goes (the
/// desktop's viewer, two editor programs with their arguments), and "(re)send" for the last
/// stack. Stays on top, centred on the main window when shown; made once and only shown and
/// hidden.
class AfterStackWindow : public QWidget {
    Q_OBJECT

public:
    /// `resend` hands the last stack on again; `closed` follows hiding.
    AfterStackWindow(app::ProgramCore& core, std::function<void()> resend,
                     std::function<void()> closed, QWidget* parent = nullptr);
    ~AfterStackWindow() override;
    AfterStackWindow(const AfterStackWindow&) = delete;
    AfterStackWindow& operator=(const AfterStackWindow&) = delete;
    /// The binding of this window's controls to the settings, for walking them.
    [[nodiscard]] SettingsBinder& binder() noexcept { return *binder_; }

    /// Tests choose programs without a dialog: the chooser gets the current text and returns
    /// the program, empty to keep it.
    void setProgramChooser(std::function<QString(const QString&)> chooser) {
        chooser_ = std::move(chooser);
    }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void chooseProgram(int target);

    std::unique_ptr<Ui::AfterStackWindow> ui_;
    app::ProgramCore& core_;
    std::function<void()> closed_;
    std::unique_ptr<SettingsBinder> binder_;
    std::function<QString(const QString&)> chooser_;
};

}  // namespace orvanta::gui
