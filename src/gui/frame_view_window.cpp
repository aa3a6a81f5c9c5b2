/*
 * Shows one frame of the recording with marks and text over it, and turns mouse and keys on the
 * picture into changes of the session. Input arrives in display pixels and is divided by the zoom
 * into view pixels; drawing multiplies back. Most changes end in ShowImg, which gets the frame
 * from the workspace and builds three layers: `clean_`, `overlay_` with marks and `shown_` with
 * text. Single-shot timers gather bursts of slider moves and typing into one draw. Point, anchor
 * and settings changes are reported to the owner through `links_`. recordingChanged resets all of
 * this state for another recording.
 */
#include "gui/frame_view_window.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "app/frame_export.h"
#include "base/number_text.h"
#include "derotation/field_derotation.h"
#include "gui/quality_graph.h"
#include "gui/settings_binding.h"
#include "session/frame_order.h"
#include "ui_frame_view_window.h"

namespace orvanta::gui {

/// The picture of the frame view: shows the last drawn frame and hands the mouse to the
/// window. A drag or a rectangle being drawn paints its own picture for the moment.
class FramePicture : public QWidget {
public:
    // The handlers are called without a test for empty, and an empty std::function throws, so all
    // six must be set. Positions reach them in display pixels; the window converts them.
    struct Mouse {
        std::function<void(QMouseEvent*)> press;
        std::function<void(QMouseEvent*)> move;
        std::function<void(QMouseEvent*)> release;
        std::function<void()> leave;
        std::function<void(QWheelEvent*)> wheel;
        std::function<void()> enter;
    };

    explicit FramePicture(Mouse mouse) : mouse_(std::move(mouse)) {
        setObjectName("FrameImage");
        // Moves must arrive without a button held: a custom rectangle is drawn between two
        // separate clicks, and the cursor follows the modifier keys.
        setMouseTracking(true);
        // Qt then skips clearing the background. That holds because setImage gives the widget
        // exactly the size of the image, so painting covers every pixel.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void setImage(const QImage& image) {
        image_ = image;
        resize(image_.size());
        update();
    }
    [[nodiscard]] const QImage& image() const noexcept { return image_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, image_);
    }
    void mousePressEvent(QMouseEvent* event) override { mouse_.press(event); }
    void mouseMoveEvent(QMouseEvent* event) override { mouse_.move(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { mouse_.release(event); }
    void leaveEvent(QEvent*) override { mouse_.leave(); }
    void enterEvent(QEnterEvent*) override { mouse_.enter(); }
    void wheelEvent(QWheelEvent* event) override {
        // Ctrl+wheel zooms; the plain wheel scrolls the picture as usual.
        if (event->modifiers().testFlag(Qt::ControlModifier)) {
            mouse_.wheel(event);
            event->accept();
        } else {
            // QWidget's own handler ignores the event, which passes it on to the scroll area
            // around the picture.
            QWidget::wheelEvent(event);
        }
    }

private:
    Mouse mouse_;
    QImage image_;
};

namespace {

// Delays of the single-shot timers. Each new start pushes the end back, so changes that follow one
// another faster than the delay lead to one action after the last of them.
constexpr int kTimer1Ms = 10;
constexpr int kRedrawFastMs = 50;
constexpr int kTimerSizeMs = 2000;

// View pixel to display pixel: scaled by the zoom, rounded down.
int scaled(double v, double zoom) {
    // floor and not a plain cast, so that positions left of or above the picture round the same
    // way as those inside: -3 at zoom 1.5 gives -5, where a cast would give -4.
    return static_cast<int>(std::floor(v * zoom));
}

QRect displayRect(const session::TRect& r, int inwards, double zoom) {
    // QRect counts both corner points as inside: 10 to 20 at zoom 2 becomes 20 to 40, which is 41
    // pixels wide.
    return QRect(QPoint(scaled(r.left + inwards, zoom), scaled(r.top + inwards, zoom)),
                 QPoint(scaled(r.right - inwards, zoom), scaled(r.bottom - inwards, zoom)));
}

void drawCross(QPainter& p, int cx, int cy, int size, const QColor& colour, double zoom) {
    // The arm length is in view pixels and grows with the zoom, while the pen stays one display
    // pixel wide.
    p.setPen(QPen(colour, 1));
    p.drawLine(scaled(cx - size, zoom), scaled(cy, zoom), scaled(cx + size, zoom),
               scaled(cy, zoom));
    p.drawLine(scaled(cx, zoom), scaled(cy - size, zoom), scaled(cx, zoom),
               scaled(cy + size, zoom));
}

void drawDiagonalCross(QPainter& p, const session::TRect& r, int size, const QColor& colour,
                       double zoom) {
    // Whole-number midpoint: edges at 10 and 21 give 15.
    const int cx = (r.left + r.right) / 2;
    const int cy = (r.top + r.bottom) / 2;
    p.setPen(QPen(colour, 2));
    p.drawLine(scaled(cx - size, zoom), scaled(cy - size, zoom), scaled(cx + size, zoom),
               scaled(cy + size, zoom));
    p.drawLine(scaled(cx - size, zoom), scaled(cy + size, zoom), scaled(cx + size, zoom),
               scaled(cy - size, zoom));
}

// Arial 8 at 96 dpi, in pixels: the texts are placed line by line in view pixels.
QFont overlayFont() {
    QFont font("Arial");
    font.setPixelSize(11);
    return font;
}

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

FrameViewWindow::FrameViewWindow(app::ProgramCore& core, app::Workspace& workspace,
                                 FrameViewLinks links, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(std::make_unique<Ui::FrameViewWindow>()),
      core_(core),
      workspace_(workspace),
      links_(std::move(links)) {
    ui_->setupUi(this);
    setObjectName("FrameView");
    setAcceptDrops(true);
    // Presses, moves and releases are converted to view pixels here, so the methods behind them
    // work independently of the zoom. The wheel position stays in display pixels, because
    // zoomAround needs it both before and after the zoom changes.
    picture_ = new FramePicture(FramePicture::Mouse{
        .press =
            [this](QMouseEvent* e) {
                pressed(toView(e->position().toPoint()), e->button(), e->modifiers());
            },
        .move = [this](QMouseEvent* e) { moved(toView(e->position().toPoint()), e->modifiers()); },
        .release =
            [this](QMouseEvent* e) { released(toView(e->position().toPoint()), e->button()); },
        .leave = [this] { left(); },
        .wheel =
            [this](QWheelEvent* e) {
                // Only the direction of the wheel counts, so one event moves the zoom slider by
                // one step however large its delta is.
                zoomAround(e->position().toPoint(), e->angleDelta().y() > 0 ? 1 : -1);
            },
        .enter =
            [this] {
                // The wheel and the arrow keys size the next point.
                if (ui_->udAPSize2->isVisible() && ui_->udAPSize2->isEnabled()) {
                    ui_->udAPSize2->setFocus();
                }
            },
    });
    // The scroll area takes ownership of the picture, so `picture_` is a plain pointer that must
    // not be deleted here.
    ui_->scrollPicture->setWidget(picture_);
    picture_->hide();

    // The play timer is left out on purpose of this list: it has to repeat.
    for (QTimer* timer : {&timer1_, &redrawFast_, &timerSize_}) timer->setSingleShot(true);
    timer1_.setInterval(kTimer1Ms);
    redrawFast_.setInterval(kRedrawFastMs);
    timerSize_.setInterval(kTimerSizeMs);
    // The frame number is read when the timer fires, not when it was started, so after a fast drag
    // the last slider position is drawn and those between are skipped.
    connect(&timer1_, &QTimer::timeout, this,
            [this] { ShowImg(GetFrameNrFromSlider(), saveMemory(), false, false); });
    connect(&redrawFast_, &QTimer::timeout, this, &FrameViewWindow::RedrawCurrentFrame);
    connect(&timerSize_, &QTimer::timeout, this, &FrameViewWindow::applyTypedSize);
    connect(&timerPlay_, &QTimer::timeout, this, [this] {
        // The slider is disabled without frames and while browsing is switched off; playing then
        // waits in place.
        if (!ui_->TrackBarFrames->isEnabled()) return;
        const int next = ui_->TrackBarFrames->value() + 1;
        // Wraps to the start: with a maximum of 99, position 99 is followed by 0. Setting the
        // slider sends playback down the same path as a drag by the user.
        ui_->TrackBarFrames->setValue(next > ui_->TrackBarFrames->maximum() ? 0 : next);
    });

    for (QWidget* label :
         {static_cast<QWidget*>(ui_->lblFrame), static_cast<QWidget*>(ui_->lblZoom),
          static_cast<QWidget*>(ui_->lblOffset), static_cast<QWidget*>(ui_->lblOffsetCaption)}) {
        // Labels have no clicked signal, so eventFilter handles the presses on them. The loop
        // below installs the same filter once more, but Qt keeps a filter object just once per
        // watched object.
        label->installEventFilter(this);
        label->setCursor(Qt::PointingHandCursor);
    }
    // The window sees keys before its controls.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    connectControls();
    bindApControls();
    ui_->groupImageSize->setStyleSheet("QGroupBox { background-color: rgb(100, 140, 100); }");
    ui_->groupScaling->setStyleSheet("QGroupBox { background-color: rgb(100, 140, 100); }");
    ui_->groupVisualisation->setStyleSheet("QGroupBox { background-color: rgb(100, 120, 120); }");
    updateApCount();
    updateScalingCaption();
}

// Defined here, where the types held by unique_ptr are complete and can be deleted.
FrameViewWindow::~FrameViewWindow() = default;

QWidget* FrameViewWindow::pictureWidget() const noexcept {
    return picture_;
}

session::TProcessingSession& FrameViewWindow::session() {
    return workspace_.session();
}

bool FrameViewWindow::processing() const {
    // A link that was not set counts as no run in progress.
    return links_.processing && links_.processing();
}

bool FrameViewWindow::saveMemory() const {
    // False only while the sorted view has a quality order to follow. ShowImg uses the result to
    // decide whether a mere change of frame asks for a release first.
    return !(sorted_ && !workspace_.session().frames.sortedOrder.empty());
}

void FrameViewWindow::invalidateQuality() {
    // The flag is cleared first, because the update after it looks at the frames to decide whether
    // the sorted view can stay.
    session().frames.qualityEstimated = false;
    UpdateQualityEstimatedColor(false);
}

void FrameViewWindow::connectControls() {
    Ui::FrameViewWindow& ui = *ui_;
    connect(ui.TrackBarFrames, &QSlider::valueChanged, this, [this](int position) {
        // recordingChanged moves the slider with signals blocked and sets `trackBarFramesPos_` by
        // hand; the comparison drops repeats of a position already handled.
        if (position == trackBarFramesPos_) return;
        trackBarFramesPos_ = position;
        // The box counts from 1, so position 0 shows "1". setText does not emit textEdited, so
        // this does not come back as typing.
        ui_->editFrameNr->setText(QString::number(position + 1));
        // `ready_` is down while recordingChanged sets up the controls, so no draw is queued from
        // a half-prepared state.
        if (ready_ && session().frames.count > 0) timer1_.start();
    });
    const auto typedFrame = [this] {
        bool ok = false;
        const int number = ui_->editFrameNr->text().trimmed().toInt(&ok);
        // The slider limits the value to its range: typing 500 in a recording of 100 frames goes
        // to the last one.
        if (ok) ui_->TrackBarFrames->setValue(number - 1);
    };
    connect(ui.editFrameNr, &QLineEdit::editingFinished, this, typedFrame);
    connect(ui.editFrameNr, &QLineEdit::textEdited, this, [typedFrame](const QString& t) {
        if (!t.isEmpty()) typedFrame();
    });
    connect(ui.btnPlay, &QPushButton::clicked, this, [this] {
        if (timerPlay_.isActive()) {
            timerPlay_.stop();
            ui_->btnPlay->setText("Play");
        } else {
            // At least 1, which keeps the division below valid. 25 frames per second give an
            // interval of 40 ms.
            const int fps = std::max(ui_->udFPS->value(), 1);
            timerPlay_.start(static_cast<int>(std::lround(1000.0 / fps)));
            ui_->btnPlay->setText("Stop");
        }
    });
    connect(ui.udFPS, &QSpinBox::valueChanged, this, [this](int fps) {
        ui_->lblFPS->setText(QString::number(fps));
        if (timerPlay_.isActive()) {
            timerPlay_.setInterval(static_cast<int>(std::lround(1000.0 / std::max(fps, 1))));
        }
    });

    connect(ui.checkShowDetails, &QCheckBox::toggled, this,
            &FrameViewWindow::RedrawCurrentFrame_TimerFast);
    connect(ui.checkDrawRef, &QCheckBox::toggled, this,
            &FrameViewWindow::RedrawCurrentFrame_TimerFast);
    connect(ui.trackZoom, &QSlider::valueChanged, this, [this](int position) {
        // The slider counts tenths: position 15 is a zoom of 1.5 and reads "150%".
        zoom_ = position / 10.0;
        ui_->lblZoom->setText(QString::number(std::lround(zoom_ * 100)) + "%");
        RedrawCurrentFrame_TimerFast();
    });
    connect(ui.udShrShow, &QSpinBox::valueChanged, this, [this](int value) {
        // The spin box holds a power of two and the shift runs the other way: 3 gives a shift of 5
        // and the caption 256 >> 5 = "8x", while 8 gives no shift and "256x".
        displayShift_ = 8 - value;
        ui_->lblShrShow->setText(QString::number(256 >> displayShift_) + "x");
        RedrawCurrentFrame_TimerFast();
    });

    // The sliders count steps of 8 pixels. Both lead to the same method, which reads both
    // positions.
    connect(ui.trackWidth, &QSlider::valueChanged, this, &FrameViewWindow::outputSizeChanged);
    connect(ui.trackHeight, &QSlider::valueChanged, this, &FrameViewWindow::outputSizeChanged);
    for (QLineEdit* box : {ui.lblW, ui.lblH}) {
        connect(box, &QLineEdit::editingFinished, this, [this, box] {
            bool ok = false;
            const int value = box->text().trimmed().toInt(&ok);
            const bool width = box == ui_->lblW;
            QSlider* slider = width ? ui_->trackWidth : ui_->trackHeight;
            if (ok) {
                slider->setValue(value / 8);
            } else {
                box->setText(
                    QString::number(width ? core_.settings.prefWidth : core_.settings.prefHeight));
            }
        });
        // Every keystroke restarts the wait, so a "6" on the way to "640" does not resize
        // anything.
        connect(box, &QLineEdit::textEdited, this, [this] { timerSize_.start(); });
    }

    connect(ui.btnResetAP, &QPushButton::clicked, this, [this] {
        workspace_.clearPoints();
        updateApCount();
        RedrawCurrentFrame();
        if (links_.pointsChanged) links_.pointsChanged();
    });
    connect(ui.checkCustomSize, &QCheckBox::toggled, this, [this](bool on) {
        // In custom mode the rectangle comes from the mouse, so the size controls are hidden.
        // Their visibility is also what other code tests before it gives the size box the focus.
        ui_->groupAPSize->setVisible(!on);
        ui_->lblAPHelp->setText(on ? "Draw in image\nto add single\nalignment point"
                                   : "Click in image\nto add an\nalignment point");
    });
    connect(ui.btnPlaceAPs, &QPushButton::clicked, this, [this] {
        // The grid is not replaced during a run, and there is nothing to place points on without
        // frames.
        if (processing() || session().frames.count <= 0) return;
        // The check box alone is not enough: its choice applies just in planet mode.
        const bool closeToEdge = ui_->checkSaturn->isChecked() && core_.settings.Planet;
        (void)workspace_.placeGrid(GetFrameNrFromSlider(), closeToEdge);
        updateApCount();
        RedrawCurrentFrame();
        if (links_.pointsChanged) links_.pointsChanged();
    });

    connect(ui.checkAutoScale, &QCheckBox::toggled, this, [this](bool on) {
        // Switching on lets the source set the shift itself. Switching off leaves the current
        // shift in force; the caption changes and the quality is invalidated in both cases.
        if (on) workspace_.source().setAutoShiftLeft();
        updateScalingCaption();
        invalidateQuality();
        RedrawCurrentFrame_TimerFast();
    });
    connect(ui.udScalingShift, &QSpinBox::valueChanged, this, [this](int value) {
        // ShowImg writes the source's shift into this box after each draw. Without this test that
        // would count as a choice by the user, switch automatic scaling off and discard the
        // quality estimate.
        if (noScalingChange_) return;
        {
            // Unticking would otherwise run the handler above, which invalidates the quality and
            // queues a redraw on its own.
            const QSignalBlocker block(ui_->checkAutoScale);
            ui_->checkAutoScale->setChecked(false);
        }
        invalidateQuality();
        workspace_.source().setShiftLeft(value);
        updateScalingCaption();
        RedrawCurrentFrame_TimerFast();
    });
    connect(ui.udScalingShift, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        QMenu menu(this);
        for (const int step : {1, 2, 4}) {
            QAction* item = menu.addAction(QString("Step %1").arg(step));
            item->setCheckable(true);
            item->setChecked(core_.settings.udShiftIncrement == step);
            connect(item, &QAction::triggered, this, [this, step] {
                core_.settings.udShiftIncrement = step;
                ui_->udScalingShift->setSingleStep(step);
                if (step > 1) {
                    // Toward zero, to a multiple of the step.
                    const int value = ui_->udScalingShift->value() / step * step;
                    // setValue signals only when the number changes: 7 with step 4 becomes 4 and
                    // runs the handler above, while 4 stays 4 and runs nothing. The direct call
                    // after it sets the source in both cases.
                    ui_->udScalingShift->setValue(value);
                    workspace_.source().setShiftLeft(value);
                }
            });
        }
        menu.exec(ui_->udScalingShift->mapToGlobal(at));
    });
    // At least 1, since with a step of 0 the arrows of the box would do nothing.
    ui.udScalingShift->setSingleStep(std::max(core_.settings.udShiftIncrement, 1));

    connect(ui.btnExportFrame, &QPushButton::clicked, this,
            [this] { exportFrames(GetFrameNrFromSlider()); });
    connect(ui.btnExportFrames, &QPushButton::clicked, this,
            [this] { exportFrames(app::kExportAllFrames); });
}

void FrameViewWindow::exportFrames(std::int32_t frameNr) {
    if (!workspace_.canExportFrames(frameNr)) return;
    // The proposal joins the recordings' folder, a name made from the current container and the
    // frame, and ".tif"; the chooser may return another folder, name or type.
    const std::filesystem::path proposed =
        std::filesystem::path(core_.settings.avi) /
        (app::proposedExportName(session().currentContainerName, frameNr) + ".tif");
    const QString chosen =
        exportFileChooser_
            ? exportFileChooser_(QString::fromStdString(proposed.string()))
            : QFileDialog::getSaveFileName(
                  this, "Save Frame", QString::fromStdString(proposed.string()),
                  "PNG (16-bit, lossless) (*.png);;TIF (16-bit, lossless) (*.tif);;FIT (*.fit)",
                  nullptr, QFileDialog::DontUseNativeDialog);
    // An empty name means the dialog was cancelled, and nothing is written.
    if (chosen.isEmpty()) return;
    (void)workspace_.exportFrames(frameNr, chosen.toStdString(), sorted_);
    RedrawCurrentFrame();
}

void FrameViewWindow::bindApControls() {
    Ui::FrameViewWindow& ui = *ui_;
    binder_ = std::make_unique<SettingsBinder>(core_.settings, core_.processorCount(), nullptr);
    binder_->bindSpin(ui.udAPSize2, "MAP_AP_size");
    binder_->bindSpin(ui.udRefMinBright2, "MAP_Background_threshold");
    binder_->bindCheck(ui.checkReplace, "ReplaceAPGrid");
    // Remembering takes the size in hand at once.
    binder_->bindCheck(ui.checkRememberSize, "rememberSize",
                       {.then = [this](session::TSessionSettings& s) {
                           // Ticking the box with a recording open copies its output size to the
                           // preferred size. Unticking leaves the preferred size as stored.
                           if (s.rememberSize && session().frames.count > 0) {
                               s.prefWidth = session().outputWidth;
                               s.prefHeight = session().outputHeight;
                           }
                       }});
    // Any bound change refreshes the labels and the radio buttons, so the spin box, the presets
    // and the captions stay in step.
    connect(binder_.get(), &SettingsBinder::changed, this, [this] { showApSize(); });
    for (auto [button, value] : {std::pair{ui.rad25, 24}, std::pair{ui.rad50, 48},
                                 std::pair{ui.rad100, 104}, std::pair{ui.rad200, 200}}) {
        // clicked and not toggled: showApSize sets the buttons by program, which emits no clicked,
        // so the two cannot set each other off. The sizes behind the buttons are not the numbers
        // in their names: rad25 gives 24 and rad100 gives 104.
        connect(button, &QRadioButton::clicked, this,
                [this, value] { ui_->udAPSize2->setValue(value); });
    }
    refreshSettings();
}

void FrameViewWindow::showApSize() {
    const session::TSessionSettings& settings = core_.settings;
    ui_->lblSQRef->setText(QString::number(settings.MAP_AP_size));
    ui_->lblRefMinBright->setText(QString::number(settings.MAP_Background_threshold));
    // The custom button is the answer unless a preset matches exactly: 104 selects rad100, while
    // 100 stays custom.
    QAbstractButton* radio = ui_->radCustom;
    for (auto [button, value] : {std::pair{ui_->rad25, 24}, std::pair{ui_->rad50, 48},
                                 std::pair{ui_->rad100, 104}, std::pair{ui_->rad200, 200}}) {
        if (value == settings.MAP_AP_size) radio = button;
    }
    radio->setChecked(true);
}

void FrameViewWindow::refreshSettings() {
    binder_->refresh();
    showApSize();
}

void FrameViewWindow::setRecordingName(std::string_view name) {
    setWindowTitle(name.empty() ? QString("Frame View") : text(name));
}

void FrameViewWindow::recordingChanged() {
    // Every control is set anew here, with signals blocked on the sliders so that their handlers
    // do not act on a mixture of old and new values. What those handlers would have kept up to
    // date, such as `trackBarFramesPos_` and the size positions, is therefore written by hand. A
    // recording without frames takes the same path and ends with the controls disabled and the
    // picture hidden.
    session::TProcessingSession& s = session();
    const sources::TTinyAvi& source = workspace_.source();
    timerPlay_.stop();
    ui_->btnPlay->setText("Play");
    // The program's own slider changes do not draw.
    ready_ = false;
    const int count = s.frames.count;
    {
        const QSignalBlocker block(ui_->TrackBarFrames);
        // Without frames the range is 0 to 0, as count - 1 would be negative.
        ui_->TrackBarFrames->setRange(0, std::max(count - 1, 0));
        ui_->TrackBarFrames->setValue(0);
    }
    trackBarFramesPos_ = 0;
    ui_->editFrameNr->setText(count > 0 ? "1" : "");
    ui_->TrackBarFrames->setEnabled(count > 0);
    ui_->editFrameNr->setEnabled(count > 0);
    // No real frame has number -1, so the first one drawn counts as new.
    previousFrameShow_ = -1;
    sorted_ = false;
    UpdateQualityEstimatedColor(false);

    const int maxW = std::max(core_.settings.maxWidth / 8, 16);
    const int maxH = std::max(core_.settings.maxHeight / 8, 16);
    // The limit is twice the recording's size in steps of 8 pixels, within the configured maximum
    // and at least 16 steps. A width of 640 gives 640 / 8 * 2 = 160 steps, or 1280 pixels; with a
    // configured maximum of 1024 pixels it stays at 128 steps.
    const int limitW = count > 0 ? std::max(std::min(maxW, source.getWidth() / 8 * 2), 16) : maxW;
    const int limitH = count > 0 ? std::max(std::min(maxH, source.getHeight() / 8 * 2), 16) : maxH;
    {
        const QSignalBlocker blockW(ui_->trackWidth);
        const QSignalBlocker blockH(ui_->trackHeight);
        // The maximum goes first, since a slider limits a new value to the range it has at that
        // moment.
        ui_->trackWidth->setMaximum(limitW);
        ui_->trackHeight->setMaximum(limitH);
        ui_->trackWidth->setValue(s.outputWidth / 8);
        ui_->trackHeight->setValue(s.outputHeight / 8);
    }
    // Read back from the slider, which may have limited the value, so that outputSizeChanged
    // compares with the real position.
    trackWidthPos_ = ui_->trackWidth->value();
    trackHeightPos_ = ui_->trackHeight->value();
    ui_->trackWidth->setEnabled(count > 0);
    ui_->trackHeight->setEnabled(count > 0);
    ui_->lblW->setText(QString::number(s.outputWidth));
    ui_->lblH->setText(QString::number(s.outputHeight));
    // Shown with the sign reversed: the number tells how far the picture has been moved, to the
    // right and down when positive.
    ui_->lblOffset->setText(QString("%1, %2").arg(-s.viewOffsetX).arg(-s.viewOffsetY));
    // -1 means no rectangle is begun; 0 means its first corner is set and the second is awaited.
    refRectState_ = -1;
    draggingOffset_ = false;
    updateApCount();
    updateScalingCaption();
    if (count > 0) {
        // Drawn directly: ShowImg does not look at `ready_`, which is still down at this point.
        ShowImg(0, true, true, false);
    } else {
        picture_->hide();
        shown_ = QImage();
    }
    ready_ = true;
}

std::int32_t FrameViewWindow::GetFrameNrFromSlider() const {
    // In the sorted view the slider position is a place in the quality order and not a frame
    // number. Code that acts on a frame has to go through this conversion.
    return session::ConvertDisplayedFrameNr(workspace_.session().frames, sorted_,
                                            ui_->TrackBarFrames->value());
}

void FrameViewWindow::setSliderPosition(std::int32_t position) {
    // Allows the draw that the slider's change starts. Setting the position it already has emits
    // nothing and draws nothing.
    ready_ = true;
    ui_->TrackBarFrames->setValue(position);
}

void FrameViewWindow::UpdateQualityEstimatedColor(bool switchMode) {
    const bool sortable = session::AreFramesQualitySorted(session().frames, true);
    // With `switchMode` false the sorted view is on whenever the frames allow it, even if the user
    // had switched it off before. With true it flips: sorted becomes standard and standard becomes
    // sorted. Frames that cannot be sorted give the standard order either way.
    sorted_ = sortable && (!switchMode || !sorted_);
    const QString hint = sorted_ ? "The frames are now sorted by quality" : "Standard frame order";
    ui_->lblFrame->setStyleSheet(sorted_ ? "color: green;" : "color: black;");
    ui_->TrackBarFrames->setToolTip(hint);
    ui_->lblFrame->setToolTip(sortable ? hint + " (click to switch viewing mode)" : hint);
}

void FrameViewWindow::RedrawCurrentFrame() {
    // Draws at once with `redraw` set, so the frame is built again even when its number has not
    // changed. Use it where later code needs the finished picture.
    ShowImg(GetFrameNrFromSlider(), saveMemory(), true, false);
}

void FrameViewWindow::RedrawCurrentFrame_TimerFast() {
    // Restarts the short delay, so several quick changes of zoom or brightness cost one redraw.
    redrawFast_.start();
}

void FrameViewWindow::ShowImg(std::int32_t framenr, bool saveMemory, bool redraw,
                              bool forceDisableDetails) {
    session::TProcessingSession& s = session();
    // A call that arrives while another is still drawing is dropped, not queued. Numbers outside
    // the recording are ignored as well.
    if (drawing_ || framenr < 0 || framenr >= s.frames.count) return;
    // A forced redraw asks for a release every time; otherwise it takes both the memory-saving
    // mode and another frame than the last one. Compare before `previousFrameShow_` is overwritten
    // on the next line.
    const bool releaseFirst = redraw || (saveMemory && framenr != previousFrameShow_);
    previousFrameShow_ = framenr;

    drawing_ = true;
    const app::FramePicture picture = workspace_.showFrame(
        framenr, {.displayShift = displayShift_, .releaseWhenNew = true}, releaseFirst);
    // `drawing_` has to be lowered on this early way out too, or no frame would be drawn from then
    // on.
    if (!picture.shown) {
        picture_->hide();
        drawing_ = false;
        return;
    }
    ui_->groupImageSize->setStyleSheet(picture.selected
                                           ? "QGroupBox { background-color: rgb(192, 220, 192); }"
                                           : "QGroupBox { background-color: rgb(128, 0, 0); }");
    typeText_ = picture.typeText;

    // The image only refers to the pixels in `picture`, which must live as long as `view`; the
    // conversions below make copies of their own. The row length is given because the rows are
    // packed: 5 pixels take 15 bytes, where QImage would otherwise expect rows aligned to 4 bytes,
    // here 16.
    const QImage view(picture.bitmap.pixels.data(), picture.bitmap.width, picture.bitmap.height,
                      picture.bitmap.width * 3, QImage::Format_RGB888);
    const int dw = static_cast<int>(std::floor(picture.bitmap.width * zoom_));
    const int dh = static_cast<int>(std::floor(picture.bitmap.height * zoom_));
    // Fast scaling repeats or drops pixels without blending, so an enlarged view shows the real
    // pixel values.
    clean_ = zoom_ == 1.0 ? view.convertToFormat(QImage::Format_RGB32)
                          : view.scaled(dw, dh, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                .convertToFormat(QImage::Format_RGB32);
    // The assignment shares the pixels until the overlay is painted on, which then gives it its
    // own copy. `clean_` stays unmarked for the preview while the offset is dragged.
    overlay_ = clean_;
    if (ui_->checkDrawRef->isChecked()) drawOverlays(overlay_, forceDisableDetails);
    if (s.frames.qualityEstimated && graph_ != nullptr) {
        // When the graph answers false, the estimate is dropped and the sorted view with it.
        if (!graph_->draw(s.frames, ui_->TrackBarFrames->value(), sorted_)) {
            s.frames.qualityEstimated = false;
            UpdateQualityEstimatedColor(false);
        }
    }
    // The text goes on a further copy, so `overlay_` holds the marks alone and serves as the
    // background while a rectangle is drawn.
    shown_ = overlay_;
    if (ui_->checkShowDetails->isChecked()) drawDetails(shown_, picture, framenr);
    showPicture(shown_);
    drawing_ = false;
    updateScalingCaption();
    {
        // setValue runs the spin box's handler before it returns, so the flag has to be up around
        // this one call.
        noScalingChange_ = true;
        ui_->udScalingShift->setValue(workspace_.source().getShiftLeft());
        noScalingChange_ = false;
    }
}

void FrameViewWindow::showPicture(const QImage& image) {
    picture_->setImage(image);
    picture_->show();
    SetWindowWidthHeight();
}

void FrameViewWindow::drawOverlays(QImage& image, bool forceDisableDetails) const {
    const session::TProcessingSession& s = workspace_.session();
    const session::TSessionSettings& settings = core_.settings;
    const std::int32_t W = s.outputWidth;
    const std::int32_t H = s.outputHeight;
    QPainter p(&image);
    p.setFont(overlayFont());
    const bool surface = session::surfaceMode(settings);
    // The anchor is drawn in surface mode until the frames have been scanned; after that the
    // surface rectangle takes its place.
    if (surface && !s.frames.surfaceScanned) {
        // These are half sizes: a width of 1280 with a divisor of 8 gives 160 to each side, so a
        // box of 320. They stop at 320, and the divisor counts as at least 1.
        const int hw = std::min(W / std::max(s.anchorDivisor, 1), 320);
        const int hh = std::min(H / std::max(s.anchorDivisor, 1), 320);
        // The anchor is stored relative to the centre in steps of four pixels: an anchorX of 10
        // lies 40 pixels to the right of it.
        const int cx = W / 2 + 4 * s.anchorX;
        const int cy = H / 2 + 4 * s.anchorY;
        const session::TRect anchor{cx - hw, cy - hh, cx + hw, cy + hh};
        const QColor green(0, 200, 50);
        p.setPen(green);
        // drawText places the baseline, so the ascent is added to hang the text from the top edge
        // of the box.
        p.drawText(scaled(anchor.left, zoom_), scaled(anchor.top, zoom_) + p.fontMetrics().ascent(),
                   "image stabilization anchor");
        if (!forceDisableDetails) {
            // The second line belongs 12 display pixels lower, but `anchor` is in view pixels: at
            // zoom 2 that is 6, which scales back to 12.
            const int lower = anchor.top + static_cast<int>(std::ceil(12 / zoom_));
            p.drawText(scaled(anchor.left, zoom_), scaled(lower, zoom_) + p.fontMetrics().ascent(),
                       "(ctrl+click to set)");
        }
        drawDiagonalCross(p, anchor, 4, green, zoom_);
        p.setPen(QPen(green, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(displayRect(anchor, 0, zoom_));
    }
    // With details disabled the anchor above is the only mark drawn.
    if (forceDisableDetails) return;
    if (surface && s.frames.surfaceScanned) {
        p.setPen(QPen(Qt::red, 1));
        p.drawRect(displayRect(workspace_.surfaceRect(), 0, zoom_));
    }
    const std::int32_t n = s.frames.numAlignmentPoints;
    // The points are numbered from 1. Slot 0 holds the rectangle being drawn and is not a placed
    // point.
    for (std::int32_t i = 1; i <= n; ++i) {
        const session::TAlignmentPoint& ap = s.frames.AlignmentPoints[static_cast<std::size_t>(i)];
        // The newest point brightest.
        const int v = static_cast<int>(std::lround(200.0 / std::sqrt(n - i + 1.0))) + 55;
        // With 4 points the last gets 200 + 55 = 255 and the first 200 / 2 + 55 = 155, so older
        // points fade as more are added.
        p.setPen(QPen(QColor(0, v, v), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(displayRect(ap.rect, 0, zoom_));
        drawDiagonalCross(p, ap.rect, 1, Qt::red, zoom_);
    }
    if (settings.Planet) {
        // White marks the middle of the view. Yellow marks the point that would be there without
        // an offset: a viewOffsetX of 10 puts it 10 pixels to the left. The two coincide when the
        // offset is zero.
        drawCross(p, W / 2, H / 2, 6, Qt::white, zoom_);
        drawCross(p, W / 2 - s.viewOffsetX, H / 2 - s.viewOffsetY, 4, Qt::yellow, zoom_);
    }
}

void FrameViewWindow::drawDetails(QImage& image, const app::FramePicture& picture,
                                  std::int32_t framenr) const {
    const session::TProcessingSession& s = workspace_.session();
    const app::FrameDetails details =
        app::frameDetails(s.frames, core_.settings, s.bufferingMode, framenr,
                          ui_->TrackBarFrames->value(), ui_->TrackBarFrames->maximum());
    // The lines sit at fixed display positions, 14 pixels apart, and do not scale, so the text
    // stays the same size at every zoom.
    QPainter p(&image);
    p.setFont(overlayFont());
    // Each character gets a filled background, which keeps the text readable over bright parts of
    // the picture; its red shade marks a frame that is not selected.
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(picture.selected ? QColor(Qt::black) : QColor(128, 0, 0));
    const QColor silver(192, 192, 192);
    const int ascent = p.fontMetrics().ascent();
    p.setPen(picture.typeWarning ? QColor(Qt::red) : silver);
    p.drawText(4, 2 + ascent, text(picture.typeText));
    p.setPen(silver);
    p.drawText(4, 16 + ascent, text(details.frameLine));
    p.drawText(4, 30 + ascent, text(details.qualityLine));
    p.drawText(4, 44 + ascent, text(details.brightnessLine));
}

void FrameViewWindow::SetWindowWidthHeight() {
    // Takes the screen under the middle of the window's top edge. There is none when that point
    // lies outside all screens, hence the fallbacks.
    const QScreen* screen = QGuiApplication::screenAt(QPoint(x() + width() / 2, y()));
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 4096, 4096);
    // The picture fits when the work area lets it; the controls keep their own size.
    const int frame = 2 * ui_->scrollPicture->frameWidth();
    const int controls = ui_->controlsColumn->sizeHint().width() + 40;
    const int rows = ui_->framesRow->sizeHint().height() + 40;
    // The picture's width plus its frame, unless the space to the right of the window is smaller.
    // With the work area ending at 1919, the window at 500 and controls of 300, at most 1119
    // remain; 160 is kept in any case, even when the window hangs over the edge.
    const int w = std::min(picture_->width() + frame, std::max(area.right() - x() - controls, 160));
    const int h = std::min(picture_->height() + frame, std::max(area.bottom() - y() - rows, 120));
    // This runs after every frame drawn, so the layout is touched just when the wanted size
    // differs.
    if (ui_->scrollPicture->minimumSize() != QSize(w, h)) {
        ui_->scrollPicture->setMinimumSize(w, h);
        adjustSize();
    }
}

void FrameViewWindow::updateScalingCaption() {
    // Each bit of shift takes one off the 16-bit range: a shift of 4 reads "Range 12 bit".
    const std::int32_t bits = 16 - workspace_.source().getShiftLeft();
    ui_->lblValuesScaling->setText(QString("Range %1 bit").arg(bits) +
                                   (ui_->checkAutoScale->isChecked() ? "(A)" : ""));
}

void FrameViewWindow::updateApCount() {
    const session::TProcessingSession& s = workspace_.session();
    ui_->lblNumAPs->setText(QString("  %1 APs").arg(s.frames.numAlignmentPoints));
    const bool surface = session::surfaceMode(core_.settings);
    const bool several = workspace_.source().numContainers() > 1;
    // Yellow needs all three: surface mode, points set by hand and more than one recording. With
    // automatic points the tooltip announces the reset instead.
    if (surface && s.frames.containsManualAPs && several) {
        ui_->lblNumAPs->setStyleSheet("background-color: yellow;");
        ui_->lblNumAPs->setToolTip(
            "APs will NOT be reset during batch processing, Clear all APs first");
    } else {
        ui_->lblNumAPs->setStyleSheet("background-color: silver;");
        ui_->lblNumAPs->setToolTip(surface && several ? "APs will be reset during batch processing"
                                                      : "");
    }
}

void FrameViewWindow::zoomAround(QPoint display, int steps) {
    QSlider* slider = ui_->trackZoom;
    const int position = std::clamp(slider->value() + steps, slider->minimum(), slider->maximum());
    // At either end of the slider, or with it disabled, nothing changes and the picture does not
    // jump.
    if (position == slider->value() || !slider->isEnabled()) return;
    // The frame pixel under the pointer stays under it.
    const QPointF frame(display.x() / zoom_, display.y() / zoom_);
    const QPoint inViewport = picture_->mapTo(ui_->scrollPicture->viewport(), display);
    // The slider's handler sets `zoom_` and starts the delayed redraw. That one is stopped and the
    // picture drawn at once, because the scroll bars can take their new values only when the
    // picture has its new size.
    slider->setValue(position);
    redrawFast_.stop();
    RedrawCurrentFrame();
    // With the pointer at display position 200 and 150 inside the viewport, going from zoom 1.0 to
    // 1.1 moves the pixel to 220, so the bar is set to 70.
    ui_->scrollPicture->horizontalScrollBar()->setValue(
        static_cast<int>(std::lround(frame.x() * zoom_)) - inViewport.x());
    ui_->scrollPicture->verticalScrollBar()->setValue(
        static_cast<int>(std::lround(frame.y() * zoom_)) - inViewport.y());
}

void FrameViewWindow::outputSizeChanged() {
    const int wPos = ui_->trackWidth->value();
    const int hPos = ui_->trackHeight->value();
    // Compares with the positions last applied, so a signal without a real change does not discard
    // the quality estimate.
    if (wPos == trackWidthPos_ && hPos == trackHeightPos_) return;
    workspace_.setOutputSize(8 * wPos, 8 * hPos, ui_->trackWidth->isEnabled());
    UpdateQualityEstimatedColor(false);
    // A rectangle begun at the old size is abandoned, since its first corner belongs to a view
    // that no longer exists.
    refRectState_ = -1;
    ui_->lblW->setText(QString::number(8 * wPos));
    ui_->lblH->setText(QString::number(8 * hPos));
    trackWidthPos_ = wPos;
    trackHeightPos_ = hPos;
    updateApCount();
    if (links_.pointsChanged) links_.pointsChanged();
    if (ready_ && !processing()) RedrawCurrentFrame();
}

void FrameViewWindow::applyTypedSize() {
    for (auto [box, slider] :
         {std::pair{ui_->lblW, ui_->trackWidth}, std::pair{ui_->lblH, ui_->trackHeight}}) {
        bool ok = false;
        const int value = box->text().trimmed().toInt(&ok);
        // Numbers up to 80 are taken as still being typed and wait for editingFinished, which has
        // no such limit. 645 gives 645 / 8 = 80 steps, or 640 pixels.
        if (ok && value > 80) slider->setValue(value / 8);
    }
}

void FrameViewWindow::setRunning(bool running) {
    for (QWidget* w :
         {static_cast<QWidget*>(ui_->btnPlaceAPs), static_cast<QWidget*>(ui_->btnResetAP),
          static_cast<QWidget*>(ui_->trackWidth), static_cast<QWidget*>(ui_->trackHeight),
          static_cast<QWidget*>(ui_->groupExport), static_cast<QWidget*>(ui_->groupScaling)}) {
        // The end of a run does not enable these controls by itself; frames have to be present as
        // well.
        w->setEnabled(!running && session().frames.count > 0);
    }
}

void FrameViewWindow::setBrowsingEnabled(bool enabled) {
    const bool frames = session().frames.count > 0;
    // The play timer is stopped along with its button's caption, so playback does not resume by
    // itself when browsing is allowed again.
    if (!enabled && timerPlay_.isActive()) {
        timerPlay_.stop();
        ui_->btnPlay->setText("Play");
    }
    ui_->TrackBarFrames->setEnabled(enabled && frames);
    ui_->editFrameNr->setEnabled(enabled && frames);
}

QPoint FrameViewWindow::toView(QPoint display) const {
    // Rounded to the nearest view pixel: at zoom 2, display position 15 gives 8. Drawing rounds
    // down instead, so the two are not exact inverses.
    return QPoint(static_cast<int>(std::lround(display.x() / zoom_)),
                  static_cast<int>(std::lround(display.y() / zoom_)));
}

QPoint FrameViewWindow::clampedToSurface(QPoint view) const {
    const session::TRect r = workspace_.surfaceRect();
    // std::clamp needs its upper bound not below the lower one; for an empty or reversed rectangle
    // both become the left or top edge.
    return QPoint(std::clamp(view.x(), r.left, std::max(r.left, r.right)),
                  std::clamp(view.y(), r.top, std::max(r.top, r.bottom)));
}

void FrameViewWindow::pressed(QPoint view, Qt::MouseButton button,
                              Qt::KeyboardModifiers modifiers) {
    session::TProcessingSession& s = session();
    if (s.frames.count <= 0 || processing()) return;
    // Button, place and modifiers are kept because left() repeats the press when the mouse leaves
    // with a rectangle half drawn.
    lastButton_ = button;
    last_ = view;
    lastModifiers_ = modifiers;
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool surface = session::surfaceMode(core_.settings);
    const bool planet = core_.settings.Planet;
    const QPoint c = clampedToSurface(view);

    // The order of the cases below decides what a click means. Alt without Ctrl measures a
    // rotation; Ctrl with the left button sets the anchor in surface mode; the right button
    // removes a point. What remains is a left click, which adds a point, sets a corner or starts
    // moving the offset.
    if (alt && !ctrl) {
        measureRotation(c, button == Qt::RightButton, shift);
        return;
    }
    if (ctrl && button == Qt::LeftButton && surface) {
        setAnchor(c, shift);
        return;
    }
    // In surface mode points have to wait until the frames are scanned; in planet mode they can be
    // set at once.
    const bool pointsAllowed = planet || s.frames.surfaceScanned;
    if (button == Qt::RightButton && pointsAllowed) {
        removeNearestPoint(c);
        return;
    }
    if (button != Qt::LeftButton) return;
    // Shift with a left click goes on to the offset drag in planet mode, but counts as adding a
    // point in surface mode, where the key is handed to addPoint.
    if (refRectState_ == -1 && !ctrl && !(shift && !surface)) {
        if (!pointsAllowed) return;
        if (!ui_->checkCustomSize->isChecked()) {
            // The unlimited position is passed here, whereas the other cases use the one held
            // inside the surface rectangle. The result decides just the message; the count and the
            // picture are renewed either way.
            if (workspace_.addPoint(view.x(), view.y(), shift)) {
                if (links_.statusMessage) links_.statusMessage("Done! Click for new reference");
            }
            updateApCount();
            RedrawCurrentFrame();
            if (links_.pointsChanged) links_.pointsChanged();
            // The wheel then sizes the next point.
            if (ui_->udAPSize2->isVisible() && ui_->udAPSize2->isEnabled()) {
                ui_->udAPSize2->setFocus();
            }
        } else {
            // The first click stores a rectangle without extent in slot 0 and waits. moved()
            // previews it, and the next click or leaving the picture finishes it.
            firstCorner_ = c;
            s.frames.AlignmentPoints[0].rect = session::TRect{c.x(), c.y(), c.x(), c.y()};
            refRectState_ = 0;
            if (links_.statusMessage) links_.statusMessage("Click Bottom Right");
        }
        return;
    }
    if (refRectState_ == 0 && !shift && !ctrl) {
        secondCorner(c);
        return;
    }
    // The session's offset is not changed yet; released() adds the distance from this point.
    if (shift && planet) {
        draggingOffset_ = true;
        dragStart_ = c;
    }
}

void FrameViewWindow::secondCorner(QPoint c) {
    (void)workspace_.addDrawnPoint(firstCorner_.x(), firstCorner_.y(), c.x(), c.y());
    // Back to "no rectangle begun" whatever the workspace made of the corners, so that the next
    // click starts afresh.
    refRectState_ = -1;
    if (links_.statusMessage) links_.statusMessage("Done! Reference Rectangle Set");
    updateApCount();
    RedrawCurrentFrame();
    if (links_.pointsChanged) links_.pointsChanged();
}

void FrameViewWindow::measureRotation(QPoint c, bool right, bool shift) {
    (right ? rotationPoint2_ : rotationPoint1_) = c;
    // The first point is just stored. The right click completes the pair and triggers the
    // measurement, so it can be repeated against the same first point.
    if (!right) return;
    // A negative coordinate counts as a point not yet set.
    if (rotationPoint1_.x() < 0 || rotationPoint1_.y() < 0 || rotationPoint2_.x() < 0 ||
        rotationPoint2_.y() < 0) {
        return;
    }
    session::TSessionSettings& settings = core_.settings;
    const double angle =
        derotation::measuredAngle(rotationPoint1_.x(), rotationPoint1_.y(), rotationPoint2_.x(),
                                  rotationPoint2_.y(), settings);
    derotation::DerotationBoxes boxes;
    // With Shift the stored first rotation stays and the angle becomes the last one; without it
    // both get the angle. With 1250 stored and 30 measured, Shift gives 12.5 and 30, no Shift
    // gives 30 and 30.
    boxes.first = formatReal(shift ? settings.RotationFirstFrame / 100.0 : angle);
    boxes.last = formatReal(angle);
    // ApplyDerotation takes all the boxes as text, so the stored geometry is written out and
    // handed back along with the new angles.
    boxes.altitude = formatReal(settings.ObjectAltitude);
    boxes.azimuth = formatReal(settings.ObjectAzimuth);
    boxes.latitude = formatReal(settings.ObserverLatitude);
    boxes.duration = formatReal(settings.RecordingDuration);
    boxes.active = true;
    derotation::ApplyDerotation(boxes, settings);
    // The frames' quality was estimated under the old rotation. The owner is told after the
    // settings are complete, so it can read them.
    invalidateQuality();
    if (links_.settingsChanged) links_.settingsChanged();
    RedrawCurrentFrame();
}

void FrameViewWindow::setAnchor(QPoint c, bool shift) {
    workspace_.setAnchor(c.x(), c.y(), shift);
    UpdateQualityEstimatedColor(false);
    if (links_.anchorChanged) links_.anchorChanged();
}

void FrameViewWindow::removeNearestPoint(QPoint c) {
    workspace_.removeNearestPoint(c.x(), c.y());
    updateApCount();
    RedrawCurrentFrame();
    if (links_.pointsChanged) links_.pointsChanged();
}

void FrameViewWindow::moved(QPoint view, Qt::KeyboardModifiers modifiers) {
    if (processing()) return;
    const bool planet = core_.settings.Planet;
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    // Shows in advance what a press would do in planet mode: the four-way cursor for moving the
    // offset, the cross for measuring a rotation.
    picture_->setCursor(shift && !alt && !ctrl && planet ? Qt::SizeAllCursor
                        : alt && !ctrl && planet         ? Qt::CrossCursor
                                                         : Qt::ArrowCursor);
    // Kept for left(), which ends an open gesture at the last place seen inside the picture.
    last_ = view;
    lastModifiers_ = modifiers;
    const session::TProcessingSession& s = workspace_.session();
    if (draggingOffset_) {
        const int dx = view.x() - dragStart_.x();
        const int dy = view.y() - dragStart_.y();
        // Previews what released() will store: with an offset of 10 and a drag of 30 to the right
        // this shows 20, and on release the offset becomes 10 - 30 = -20, shown as 20 again.
        ui_->lblOffset->setText(QString("%1, %2").arg(dx - s.viewOffsetX).arg(dy - s.viewOffsetY));
        // The preview shifts the unmarked picture over black and draws the crosses anew; no frame
        // is fetched while the mouse moves.
        QImage moving(clean_.size(), QImage::Format_RGB32);
        moving.fill(Qt::black);
        QPainter p(&moving);
        p.drawImage(scaled(dx, zoom_), scaled(dy, zoom_), clean_);
        drawCross(p, s.outputWidth / 2, s.outputHeight / 2, 6, Qt::white, zoom_);
        drawCross(p, s.outputWidth / 2 + dx - s.viewOffsetX,
                  s.outputHeight / 2 + dy - s.viewOffsetY, 4, Qt::yellow, zoom_);
        p.end();
        picture_->setImage(moving);
    } else if (refRectState_ == 0) {
        // Works on a copy, so each move starts from the same marked picture and earlier outlines
        // leave no trace.
        QImage drawing = overlay_;
        QPainter p(&drawing);
        // The corners are sorted, so the second may lie above or to the left of the first.
        const session::TRect r{std::min(firstCorner_.x(), view.x()),
                               std::min(firstCorner_.y(), view.y()),
                               std::min(std::max(firstCorner_.x(), view.x()), s.outputWidth - 21),
                               std::min(std::max(firstCorner_.y(), view.y()), s.outputHeight - 21)};
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(displayRect(r, 0, zoom_));
        p.end();
        picture_->setImage(drawing);
    }
}

void FrameViewWindow::released(QPoint view, Qt::MouseButton button) {
    // Releases matter just for the offset drag. A rectangle is made with two presses and ignores
    // them.
    if (button != Qt::LeftButton || !draggingOffset_) return;
    session::TProcessingSession& s = session();
    // The drag is ended before the checks, so it cannot stay open when a run has started in the
    // meantime.
    draggingOffset_ = false;
    if (s.frames.count <= 0 || processing()) return;
    // Start minus end: a drag to the right lowers the offset, which is why the label shows the
    // value negated.
    s.viewOffsetX += dragStart_.x() - view.x();
    s.viewOffsetY += dragStart_.y() - view.y();
    ui_->lblOffset->setText(QString("%1, %2").arg(-s.viewOffsetX).arg(-s.viewOffsetY));
    invalidateQuality();
    RedrawCurrentFrame();
}

void FrameViewWindow::left() {
    if (processing()) return;
    picture_->setCursor(Qt::ArrowCursor);
    if (refRectState_ == 0) {
        // Repeats the last press at the last position. With the left button and neither Shift nor
        // Ctrl nor Alt this sets the second corner and finishes the rectangle.
        pressed(last_, lastButton_, lastModifiers_);
    } else if (draggingOffset_) {
        released(last_, Qt::LeftButton);
    }
}

bool FrameViewWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        session::TProcessingSession& s = session();
        if (watched == ui_->lblFrame) {
            // Flips between sorted and standard order. The slider keeps its position, so the
            // redraw usually brings up another frame.
            UpdateQualityEstimatedColor(true);
            RedrawCurrentFrame();
            return true;
        }
        if (watched == ui_->lblZoom && ui_->trackZoom->isEnabled()) {
            // Position 10 is a zoom of 1.0; the slider's handler does the redraw.
            ui_->trackZoom->setValue(10);
            return true;
        }
        if ((watched == ui_->lblOffset || watched == ui_->lblOffsetCaption) &&
            core_.settings.Planet && s.frames.count > 0) {
            s.viewOffsetX = 0;
            s.viewOffsetY = 0;
            // A drag in progress is dropped, or its release would add to the offset just cleared.
            draggingOffset_ = false;
            ui_->lblOffset->setText("0, 0");
            invalidateQuality();
            RedrawCurrentFrame();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Digits and signs belong to the boxes that take numbers.
        const bool typing = qobject_cast<QLineEdit*>(watched) != nullptr ||
                            qobject_cast<QAbstractSpinBox*>(watched) != nullptr;
        // Space and F4 are taken from every control, the number boxes included; digits and signs
        // are taken only where nothing is being typed.
        if (key->key() == Qt::Key_Space || key->key() == Qt::Key_F4 ||
            (!typing && key->key() >= Qt::Key_1 && key->key() <= Qt::Key_9) ||
            (!typing && (key->key() == Qt::Key_Plus || key->key() == Qt::Key_Equal ||
                         key->key() == Qt::Key_Minus))) {
            // keyPressEvent ignores what it has no use for, such as a digit outside surface mode,
            // and the event then goes on to the control.
            keyPressEvent(key);
            if (key->isAccepted()) return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FrameViewWindow::keyPressEvent(QKeyEvent* event) {
    session::TProcessingSession& s = session();
    const int key = event->key();
    // Swallows Alt+F4, so the shortcut does not close the view.
    if (key == Qt::Key_F4 && event->modifiers().testFlag(Qt::AltModifier)) {
        event->accept();
        return;
    }
    if (key == Qt::Key_Space) {
        // The real frame number is used, so in the sorted view Space acts on the frame on screen
        // and not on the one with the slider's number.
        const std::int32_t frame = GetFrameNrFromSlider();
        if (frame >= 0 && frame < s.frames.count) {
            s.SetFrameStatus(frame, false, true, false);
            RedrawCurrentFrame();
        }
        event->accept();
        return;
    }
    // The anchor's size can be changed just while its box is drawn, before the scan, and not
    // during a run.
    const bool anchorKeys =
        session::surfaceMode(core_.settings) && !s.frames.surfaceScanned && !processing();
    if (anchorKeys && key >= Qt::Key_1 && key <= Qt::Key_9) {
        static constexpr std::int32_t kDivisors[] = {128, 64, 32, 16, 8, 6, 4, 3, 2};
        // Higher digits give a larger box, as the divisor falls: 1 gives 128, 5 gives 8 and 9
        // gives 2.
        s.anchorDivisor = kDivisors[key - Qt::Key_1];
        RedrawCurrentFrame();
        event->accept();
        return;
    }
    if (anchorKeys && (key == Qt::Key_Plus || key == Qt::Key_Equal)) {
        // A smaller divisor makes the box larger. It stops at 1, which also keeps the division in
        // drawOverlays valid.
        s.anchorDivisor = std::max(s.anchorDivisor - 1, 1);
        RedrawCurrentFrame();
        event->accept();
        return;
    }
    if (anchorKeys && key == Qt::Key_Minus) {
        ++s.anchorDivisor;
        RedrawCurrentFrame();
        event->accept();
        return;
    }
    // Changes the cursor as soon as the key goes down; moved() would do so only with the next
    // movement.
    if (core_.settings.Planet && picture_->underMouse()) {
        const auto m = event->modifiers();
        if (m == Qt::ShiftModifier) picture_->setCursor(Qt::SizeAllCursor);
        if (m.testFlag(Qt::AltModifier) && !m.testFlag(Qt::ControlModifier)) {
            picture_->setCursor(Qt::CrossCursor);
        }
    }
    // Marks the key as not handled, which eventFilter reads to let the control have it.
    event->ignore();
}

void FrameViewWindow::keyReleaseEvent(QKeyEvent* event) {
    // Reset for any key released; if a modifier is still held, the next movement restores its
    // cursor.
    picture_->setCursor(Qt::ArrowCursor);
    QWidget::keyReleaseEvent(event);
}

void FrameViewWindow::closeEvent(QCloseEvent* event) {
    // The user cannot close the view; the main window hides it when it goes.
    if (QApplication::closingDown() || !isVisible() || property("closing").toBool()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
}

void FrameViewWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Moves before the window is shown are not stored, so placing it by program does not overwrite
    // the remembered position.
    if (isVisible()) {
        core_.settings.frame_left = x();
        core_.settings.frame_top = y();
    }
}

void FrameViewWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only to a widget that accepted the drag on entry; what carries no file or
    // link addresses is refused here.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FrameViewWindow::dropEvent(QDropEvent* event) {
    if (links_.dropped) links_.dropped(event->mimeData()->urls());
    event->acceptProposedAction();
}

}  // namespace orvanta::gui
