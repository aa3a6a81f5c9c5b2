#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "app/program_core.h"

namespace Ui {
class ExperimentalWindow;
}

namespace orvanta::gui {

class SettingsBinder;

/// "Experimental Features": field derotation (typed in, computed from the observer's
/// latitude, the object's altitude and azimuth and the duration, or measured in the frame
/// view), pre-blur, sigma clipping and the row and column calibration values. Made once and
/// only shown and hidden, so its boxes keep what was typed between showings.
class ExperimentalWindow : public QWidget {
    Q_OBJECT

public:
    /// `changed(frames)` follows every change: `frames` when the frames' content or quality
    /// changed (the next run analyses again).
    ExperimentalWindow(app::ProgramCore& core, std::function<void(bool frames)> changed,
                       QWidget* parent = nullptr);
    ~ExperimentalWindow() override;
    ExperimentalWindow(const ExperimentalWindow&) = delete;
    ExperimentalWindow& operator=(const ExperimentalWindow&) = delete;
    /// The binding of this window's controls to the settings, for walking them.
    [[nodiscard]] SettingsBinder& binder() noexcept { return *binder_; }

    /// The boxes show the settings; the rotation boxes the stored rotations.
    void showSettings();
    /// "Apply": the boxes become the derotation settings.
    void applyRotation();
    /// The rotation boxes show the stored rotations (after a measurement in the view).
    void showRotation();

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// The last-frame rotation from the geometry boxes (unchanged when one cannot be read).
    void recomputeLastRotation();
    void showLabels();

    std::unique_ptr<Ui::ExperimentalWindow> ui_;
    app::ProgramCore& core_;
    std::function<void(bool)> changed_;
    std::unique_ptr<SettingsBinder> binder_;
};

}  // namespace orvanta::gui
