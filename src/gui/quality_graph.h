#pragma once

#include <QLabel>

#include <cstdint>

#include "session/frames.h"

namespace orvanta::gui {

/// The main window's quality graph of the last analysis: the qualities in recording order
/// and in sorted order, the frame shown in the view marked by a vertical line.
class QualityGraph : public QLabel {
    Q_OBJECT

public:
    static constexpr int kWidth = 265;
    static constexpr int kHeight = 110;

    explicit QualityGraph(QWidget* parent = nullptr);

    /// Draws the graph for slider position `sliderPosition` and shows it. False when every
    /// frame was rejected (the lowest quality is not below the best): the picture says so.
    bool draw(const session::TFrames& frames, std::int32_t sliderPosition, bool sorted);

signals:
    /// A click at `fraction` of the graph's width.
    void clicked(double fraction, Qt::KeyboardModifiers modifiers);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace orvanta::gui
