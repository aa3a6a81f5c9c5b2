#pragma once

#include <QLabel>
#include <QWidget>

#include <string_view>

namespace orvanta::gui {

/// The frame view's window beside the main window. It shows the caption the processing gives
/// it (the recording's name, or "Frame View"); the frame itself, its overlays and the quality
/// graph are drawn here once the view is built.
class FrameViewWindow : public QWidget {
    Q_OBJECT

public:
    explicit FrameViewWindow(QWidget* parent = nullptr);

    void setRecordingName(std::string_view name);
    /// The frame the view is asked to show; -1 for none.
    void showFrameNumber(int frameNumber);

private:
    QLabel* picture_ = nullptr;
    QWidget* qualityGraph_ = nullptr;
};

}  // namespace orvanta::gui
