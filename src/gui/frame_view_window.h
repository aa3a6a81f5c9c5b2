#pragma once

#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/frame_display.h"
#include "app/program_core.h"
#include "app/workspace.h"

namespace Ui {
class FrameViewWindow;
}

namespace orvanta::gui {

class FramePicture;
class QualityGraph;
class SettingsBinder;

/// What the frame view asks of the main window: the view edits the session, the main window
/// keeps its buttons, stack sizes and status panel in step.
struct FrameViewLinks {
    std::function<bool()> processing;
    /// The status bar's message panel ("Click Bottom Right", ...).
    std::function<void(std::string_view)> statusMessage;
    /// The points changed: the step buttons and the stack sizes follow.
    std::function<void()> pointsChanged;
    /// The surface anchor moved: the stabilisation mode is chosen again.
    std::function<void()> anchorChanged;
    /// Settings changed outside the settings controls (derotation by alt-clicks).
    std::function<void()> settingsChanged;
    /// Files dropped on the view go to the main window's opening.
    std::function<void(const QList<QUrl>&)> dropped;
};

/// The frame view window: one frame of the open recording at a time as the pipeline sees it
/// (the output-size window around the centre of gravity), zoomed, with its overlays and
/// details, and the controls that choose what the pipeline works on: the output size and
/// offset, the surface anchor, the alignment points, the frame selection and the raw
/// scaling. It also browses and plays the recording and exports frames.
class FrameViewWindow : public QWidget {
    Q_OBJECT

public:
    FrameViewWindow(app::ProgramCore& core, app::Workspace& workspace, FrameViewLinks links,
                    QWidget* parent = nullptr);
    ~FrameViewWindow() override;
    FrameViewWindow(const FrameViewWindow&) = delete;
    FrameViewWindow& operator=(const FrameViewWindow&) = delete;
    /// The binding of this window's controls to the settings, for walking them.
    [[nodiscard]] SettingsBinder& binder() noexcept { return *binder_; }

    /// The main window's quality graph, redrawn with each frame after an analysis.
    void setQualityGraph(QualityGraph* graph) noexcept { graph_ = graph; }

    void setRecordingName(std::string_view name);
    /// The view's settings controls show the settings again.
    void refreshSettings();
    /// A recording was opened or closed: slider range, size limits and the first frame.
    void recordingChanged();
    /// Draws frame `framenr` (recording order) with its overlays and details.
    void ShowImg(std::int32_t framenr, bool saveMemory, bool redraw, bool forceDisableDetails);
    void RedrawCurrentFrame();
    /// One redraw after a burst of changes (50 ms).
    void RedrawCurrentFrame_TimerFast();
    /// The slider's mode: quality order when the frames are sortable and either `switchMode`
    /// is off or the mode was recording order.
    void UpdateQualityEstimatedColor(bool switchMode);
    [[nodiscard]] std::int32_t GetFrameNrFromSlider() const;
    /// Moves the slider to position `position` (a click in the quality graph).
    void setSliderPosition(std::int32_t position);
    [[nodiscard]] bool qualitySorted() const noexcept { return sorted_; }
    /// Controls that only work outside a run.
    void setRunning(bool running);
    /// The frame slider and number box (off while a run reads the frames).
    void setBrowsingEnabled(bool enabled);

    // What tests look at and drive.
    [[nodiscard]] const QImage& shownPicture() const noexcept { return shown_; }
    /// The last picture without overlays and texts, and with the overlays only.
    [[nodiscard]] const QImage& cleanPicture() const noexcept { return clean_; }
    [[nodiscard]] const QImage& overlayPicture() const noexcept { return overlay_; }
    [[nodiscard]] double zoom() const noexcept { return zoom_; }
    [[nodiscard]] QWidget* pictureWidget() const noexcept;
    [[nodiscard]] std::int32_t previousFrameShow() const noexcept { return previousFrameShow_; }
    [[nodiscard]] const std::string& typeText() const noexcept { return typeText_; }
    /// Tests choose the export's file instead of a dialog (given the proposed path).
    void setExportFileChooser(std::function<QString(const QString&)> chooser) {
        exportFileChooser_ = std::move(chooser);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void connectControls();
    void bindApControls();
    /// The AP size label and radios, the brightness label.
    void showApSize();
    [[nodiscard]] session::TProcessingSession& session();
    [[nodiscard]] bool processing() const;
    [[nodiscard]] bool saveMemory() const;
    /// Draws the overlays into `image` (display size).
    void drawOverlays(QImage& image, bool forceDisableDetails) const;
    void drawDetails(QImage& image, const app::FramePicture& picture, std::int32_t framenr) const;
    void showPicture(const QImage& image);
    void SetWindowWidthHeight();
    void updateScalingCaption();
    void updateApCount();
    void outputSizeChanged();
    /// Ctrl+wheel: `steps` zoom steps around the display point `display`.
    void zoomAround(QPoint display, int steps);
    void applyTypedSize();
    void invalidateQuality();
    /// "Current" (a frame number) and "All" (`app::kExportAllFrames`).
    void exportFrames(std::int32_t frameNr);

    // The picture's mouse, in view pixels.
    void pressed(QPoint view, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void moved(QPoint view, Qt::KeyboardModifiers modifiers);
    void released(QPoint view, Qt::MouseButton button);
    void left();
    [[nodiscard]] QPoint toView(QPoint display) const;
    [[nodiscard]] QPoint clampedToSurface(QPoint view) const;
    void measureRotation(QPoint point, bool right, bool shift);
    void setAnchor(QPoint point, bool shift);
    void removeNearestPoint(QPoint point);
    void secondCorner(QPoint point);

    std::unique_ptr<Ui::FrameViewWindow> ui_;
    app::ProgramCore& core_;
    app::Workspace& workspace_;
    FrameViewLinks links_;
    FramePicture* picture_ = nullptr;
    std::function<QString(const QString&)> exportFileChooser_;
    QualityGraph* graph_ = nullptr;
    std::unique_ptr<SettingsBinder> binder_;

    QTimer timer1_;
    QTimer redrawFast_;
    QTimer timerSize_;
    QTimer timerPlay_;

    double zoom_ = 1.0;
    std::int32_t displayShift_ = 8;
    bool sorted_ = false;
    bool drawing_ = false;
    bool ready_ = false;
    bool noScalingChange_ = false;
    std::int32_t trackBarFramesPos_ = -1;
    std::int32_t previousFrameShow_ = -1;
    std::int32_t trackWidthPos_ = -1;
    std::int32_t trackHeightPos_ = -1;
    std::string typeText_;

    // The last drawn picture: without overlays, with overlays, and as shown (with details).
    QImage clean_;
    QImage overlay_;
    QImage shown_;

    // The picture's mouse state.
    QPoint last_;
    Qt::KeyboardModifiers lastModifiers_;
    Qt::MouseButton lastButton_ = Qt::NoButton;
    bool draggingOffset_ = false;
    QPoint dragStart_;
    std::int32_t refRectState_ = -1;
    QPoint firstCorner_;
    QPoint rotationPoint1_{-1, -1};
    QPoint rotationPoint2_{-1, -1};
};

}  // namespace orvanta::gui
