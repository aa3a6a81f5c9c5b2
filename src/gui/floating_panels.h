#pragma once

#include <QFrame>
#include <QTimer>

#include <cstdint>
#include <optional>

#include "app/opening.h"
#include "app/workspace.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace orvanta::gui {

/// A small panel that floats over the main window at the label that opened it. It closes on
/// its " X " label or after 30 s without the mouse over it.
class FloatingPanel : public QFrame {
    Q_OBJECT

public:
    explicit FloatingPanel(QWidget* parent);
    /// Shows the panel with its top-left corner at `at` (in the parent's coordinates).
    void popUpAt(QPoint at);

protected:
    /// The row of the panel's fields goes below its title row.
    [[nodiscard]] QLayout* body() const noexcept { return body_; }
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    QTimer idle_;
    QLayout* body_ = nullptr;
};

/// "Limit Frames": the frame range newly opened videos are restricted to, when enabled.
class LimitFramesPanel : public FloatingPanel {
    Q_OBJECT

public:
    explicit LimitFramesPanel(QWidget* parent);
    /// The range when "Enable" is set.
    [[nodiscard]] std::optional<app::FrameRange> range() const;

signals:
    void enabledChanged(bool enabled);

private:
    QLineEdit* editMinFrame_ = nullptr;
    QLineEdit* editMaxFrame_ = nullptr;
    QCheckBox* enable_ = nullptr;
};

/// "Expand Recording": the active recording cut into pieces.
class ExpandPanel : public FloatingPanel {
    Q_OBJECT

public:
    explicit ExpandPanel(QWidget* parent);
    /// The request from the fields for a recording of `frameCount` frames: a field that is
    /// not a number takes the largest value it may have (min takes 0).
    [[nodiscard]] app::ExpandRequest request(std::int32_t frameCount) const;

signals:
    void expandClicked();

private:
    QLineEdit* editExpandMin_ = nullptr;
    QLineEdit* editExpandMax_ = nullptr;
    QLineEdit* editExpandFrames_ = nullptr;
    QLineEdit* editExpandInterval_ = nullptr;
};

}  // namespace orvanta::gui
