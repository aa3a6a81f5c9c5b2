/*
 * Couples a tool window's controls to the session settings along two paths. Bound check boxes and
 * spin boxes go through a SettingsBinder, and many of them report afterwards through `changed_`.
 * The rotation and geometry boxes are plain text instead: typing a geometry value rewrites the
 * last-rotation box, and the settings take the texts when applyRotation runs. The constructor and
 * showEvent refill the geometry boxes through showSettings, while the rotation boxes are refilled
 * by showRotation.
 */
#include "gui/experimental_window.h"

#include <QLineEdit>
#include <QSignalBlocker>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/number_text.h"
#include "derotation/field_derotation.h"
#include "gui/settings_binding.h"
#include "ui_experimental_window.h"

namespace orvanta::gui {
namespace {

QString decimals(double value, int places) {
    return QString::number(value, 'f', places);
}

std::string text(const QLineEdit* box) {
    return box->text().trimmed().toStdString();
}

}  // namespace

ExperimentalWindow::ExperimentalWindow(app::ProgramCore& core, std::function<void(bool)> changed,
                                       QWidget* parent)
    : QWidget(parent, Qt::Tool),
      ui_(std::make_unique<Ui::ExperimentalWindow>()),
      core_(core),
      changed_(std::move(changed)) {
    ui_->setupUi(this);
    setObjectName("formAltAz");
    Ui::ExperimentalWindow& ui = *ui_;
    binder_ = std::make_unique<SettingsBinder>(core_.settings, core_.processorCount(), nullptr);
    SettingsBinder& b = *binder_;
    const BindingEffects frames{.then = [this](session::TSessionSettings&) {
        if (changed_) changed_(true);
    }};
    const BindingEffects shown{.then = [this](session::TSessionSettings&) {
        if (changed_) changed_(false);
    }};
    b.bindCheck(ui.checkVerticalBlur, "checkVerticalBlur", frames);
    b.bindScaledSpin(ui.udVerticalBlur, "verticalBlurSigma", 10, shown);
    b.bindCheck(ui.checkHorizontalBlur, "checkHorizontalBlur", frames);
    b.bindScaledSpin(ui.udHorizontalBlur, "horizontalBlurSigma", 10, shown);
    b.bindScaledSpin(ui.udBlurMultiplier, "blurMultiplier", 10, shown);
    b.bindCheck(ui.checkOnlyHorizontalQuality, "checkOnlyHorizontalQuality", frames);
    b.bindChoice("sigmaClipping",
                 {{ui.checkSigmaNone, 0}, {ui.checkSigmaOne, 1}, {ui.checkSigmaTwo, 2}}, shown);
    b.bindScaledSpin(ui.udRowColScaling, "rowColScaling", 100, frames);
    b.bindScaledSpin(ui.udRowColPercentile, "rowColPercentile", 100, frames);
    // These two bindings have no follow-up, so `changed_` is not called when they change.
    b.bindCheck(ui.checkActive, "Active");
    b.bindCheck(ui.checkSubPixelStacking, "subPixelStacking");
    connect(binder_.get(), &SettingsBinder::changed, this, &ExperimentalWindow::showLabels);

    // textChanged also fires for texts set by the program, so filling these boxes recomputes too.
    // That is why showRotation comes before showSettings below: the recomputation reads the first
    // rotation.
    for (QLineEdit* box : {ui.obs_lat, ui.obj_alt, ui.obj_az, ui.rec_dur}) {
        connect(box, &QLineEdit::textChanged, this, &ExperimentalWindow::recomputeLastRotation);
    }
    connect(ui.btnApplyRotation, &QPushButton::clicked, this, &ExperimentalWindow::applyRotation);
    showRotation();
    showSettings();
}

void ExperimentalWindow::showRotation() {
    const QSignalBlocker blockFirst(ui_->rot_first);
    const QSignalBlocker blockLast(ui_->rot_last);
    // The settings hold hundredths: a stored 1250 is shown as 12.50.
    ui_->rot_first->setText(decimals(core_.settings.RotationFirstFrame / 100.0, 2));
    ui_->rot_last->setText(decimals(core_.settings.RotationLastFrame / 100.0, 2));
    binder_->refresh();
}

// Defined here, where Ui::ExperimentalWindow and SettingsBinder are complete types, as deleting
// through unique_ptr requires.
ExperimentalWindow::~ExperimentalWindow() = default;

void ExperimentalWindow::showEvent(QShowEvent* event) {
    showSettings();
    QWidget::showEvent(event);
}

void ExperimentalWindow::showSettings() {
    const session::TSessionSettings& s = core_.settings;
    binder_->refresh();
    showLabels();
    // A geometry box that changes here recomputes the last rotation, as typing would.
    ui_->obj_alt->setText(QString::fromStdString(formatReal(s.ObjectAltitude)));
    ui_->obj_az->setText(QString::fromStdString(formatReal(s.ObjectAzimuth)));
    ui_->obs_lat->setText(QString::fromStdString(formatReal(s.ObserverLatitude)));
    ui_->rec_dur->setText(QString::fromStdString(formatReal(s.RecordingDuration)));
}

void ExperimentalWindow::showLabels() {
    const session::TSessionSettings& s = core_.settings;
    ui_->lblVerticalBlur->setText(decimals(s.verticalBlurSigma, 1));
    ui_->lblHorizontalBlur->setText(decimals(s.horizontalBlurSigma, 1));
    ui_->lblBlurMultiplier->setText(decimals(s.blurMultiplier, 1));
    // Rounding matters: 0.29 * 100 falls just below 29 in floating point, and a plain cast would
    // show 28. A single digit is padded, so 0.05 reads "05 %".
    ui_->lblRowColScaling->setText(QString("%1 %").arg(
        static_cast<int>(std::lround(s.rowColScaling * 100)), 2, 10, QChar('0')));
    ui_->lblRowColPercentile->setText(
        QString("%1 %").arg(static_cast<int>(std::lround(s.rowColPercentile * 100))));
}

void ExperimentalWindow::recomputeLastRotation() {
    const auto first = parseReal(text(ui_->rot_first));
    const auto latitude = parseReal(text(ui_->obs_lat));
    const auto altitude = parseReal(text(ui_->obj_alt));
    const auto azimuth = parseReal(text(ui_->obj_az));
    const auto duration = parseReal(text(ui_->rec_dur));
    // A half-typed or unreadable box ends the attempt and leaves the last rotation as it was.
    if (!first || !latitude || !altitude || !azimuth || !duration) return;
    const double last =
        derotation::lastFrameRotation(*first, *latitude, *altitude, *azimuth, *duration);
    // Keeps "inf" and "nan" out of the box.
    if (!std::isfinite(last)) return;
    ui_->rot_last->setText(decimals(last, 2));
}

void ExperimentalWindow::applyRotation() {
    derotation::DerotationBoxes boxes;
    boxes.first = text(ui_->rot_first);
    boxes.last = text(ui_->rot_last);
    boxes.altitude = text(ui_->obj_alt);
    boxes.azimuth = text(ui_->obj_az);
    boxes.latitude = text(ui_->obs_lat);
    boxes.duration = text(ui_->rec_dur);
    boxes.active = ui_->checkActive->isChecked();
    derotation::ApplyDerotation(boxes, core_.settings);
    // ApplyDerotation is given the settings directly, past the binder, so the bound controls have
    // to be read back from them.
    binder_->refresh();
    if (changed_) changed_(true);
}

}  // namespace orvanta::gui
