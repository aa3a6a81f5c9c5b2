/*
 * Wires the controls of a generated form to the shared settings through one binder, then derives
 * the visibility, enabled states, labels and colours that follow from those settings. A user's
 * change goes from the control into its field, runs the effect given at the binding, refreshes the
 * bound controls and reaches showDependents through the binder's changed signal. Changes made
 * elsewhere come in through refresh, which settles the colour mode first, then shows the values,
 * then the dependents. That order matters, because showDependents reads some states back from the
 * controls themselves.
 */
#include "gui/settings_panel.h"

#include <QActionGroup>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpressionValidator>

#include <algorithm>

#include "app/program_core.h"
#include "app/workspace.h"
#include "image/color_code.h"
#include "ui_settings_panel.h"

namespace orvanta::gui {
namespace {

// The slider range of the reference frame count ends at 1000 or the frame count.
constexpr int kRefCountSliderMaximum = 1000;

// With a dynamic background the manual threshold slider is hidden and parked here.
constexpr std::int32_t kDynamicCogSlider = 5;

// A lone "\n" passes unchanged, so text with either line ending breaks the same way in a label.
QString lines(const std::string& text) {
    return QString::fromStdString(text).replace("\r\n", "\n");
}

// A null background clears the sheet and gives the widget its normal look back. The text colour is
// set along with the background, so that it stays dark on these light colours under a dark palette
// too.
void colour(QWidget& widget, const char* background) {
    const QString sheet =
        background != nullptr
            ? QString("background-color: %1; color: black;").arg(QLatin1String(background))
            : QString();
    // Qt styles a widget anew on setStyleSheet even if the text is the same, and showDependents
    // comes here for many widgets after each change.
    if (widget.styleSheet() != sheet) widget.setStyleSheet(sheet);
}

}  // namespace

// The panel and its binder keep references to the core, its settings and the workspace, so these
// must outlive the panel.
SettingsPanel::SettingsPanel(app::ProgramCore& core, app::Workspace& workspace, QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::SettingsPanel>()),
      core_(core),
      workspace_(workspace),
      binder_(std::make_unique<SettingsBinder>(core.settings, core.processorCount(), [this] {
          // The session is looked up when the callback runs, not when it is made, so the flag is
          // cleared in whatever session the workspace then returns.
          workspace_.session().frames.qualityEstimated = false;
      })) {
    ui_->setupUi(this);
    // The order must match stackFields in bindControls, which pairs the two by index: four frame
    // counts, then four percentages.
    stackSizes_ = {ui_->tSaveF1, ui_->tSaveF2, ui_->tSaveF3, ui_->tSaveF4,
                   ui_->tSaveP1, ui_->tSaveP2, ui_->tSaveP3, ui_->tSaveP4};
    buildMenus();
    bindControls();
    // The signal comes after the bound controls were refreshed, so showDependents finds the new
    // texts and check marks in them.
    connect(binder_.get(), &SettingsBinder::changed, this, [this] { showDependents(); });
    ui_->lblThreadCount->installEventFilter(this);

    // The stack sizes as read from the settings file are validated as when they are left.
    workspace_.stackSizesChanged();
    // Comes after the stack sizes were validated, so that the edits show the corrected values.
    refresh();
}

// Defined here, where the generated Ui class is complete; the unique_ptr in the header sees only
// its declaration and could not delete it there.
SettingsPanel::~SettingsPanel() = default;

// Needs the binder, which the constructor has already made. Both menus are children of the panel
// and go with it.
void SettingsPanel::buildMenus() {
    tifMenu_ = new QMenu(this);
    auto* tifGroup = new QActionGroup(tifMenu_);
    // Each variant has a boolean field of its own; the exclusive group keeps a single action
    // checked on screen.
    const auto tifVariant = [&](const char* caption, std::string_view field) {
        QAction* action = tifMenu_->addAction(caption);
        action->setCheckable(true);
        tifGroup->addAction(action);
        binder_->bindAction(action, field);
    };
    tifVariant("Uncompressed", "tif_uncompressed");
    tifVariant("LZW lossless", "tif_lzw");
    tifVariant("32 bit/channel Float (scaled 0 - 1, uncompressed)", "tif_32_channel");
    connect(ui_->radioTIF, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { tifMenu_->popup(ui_->radioTIF->mapToGlobal(at)); });

    colourMenu_ = new QMenu(this);
    colourMenu_->setToolTipsVisible(true);
    auto* colourGroup = new QActionGroup(colourMenu_);
    // Both actions share one boolean. With automatic_rgb_grayscale true the first is checked; with
    // false the second is, because it is bound inverted.
    const auto colourChoice = [&](const char* caption, const char* hint, bool forceRgb) {
        QAction* action = colourMenu_->addAction(caption);
        action->setToolTip(hint);
        action->setCheckable(true);
        colourGroup->addAction(action);
        binder_->bindAction(action, "automatic_rgb_grayscale", forceRgb);
    };
    colourChoice("Automatic (grayscale or RGB)",
                 "Automatic RGB/Grayscale output (either 1 or 3 channels)", false);
    colourChoice("Force RGB output", "Force RGB output (3 channel. Only for TIF/PNG)", true);
    ui_->btnOutputColor->setMenu(colourMenu_);
}

// Ranges and steps come from the field table, so a line here gives only the control, the field's
// name and the effects. The effects run after the field was written and can therefore read the new
// value from the settings.
void SettingsPanel::bindControls() {
    using session::RecordingType;
    using session::TSessionSettings;
    SettingsBinder& b = *binder_;
    const BindingEffects quality{.invalidatesQuality = true};
    // Choosing a recording type brings its dependent settings; the tracking is redone.
    const auto recordingType = [this](RecordingType type) {
        // The type is captured by value because the binder keeps this effect long after
        // bindControls has returned.
        return BindingEffects{.invalidatesQuality = true,
                              .then = [this, type](TSessionSettings& s) {
                                  workspace_.session().frames.surfaceScanned = false;
                                  // The type's rules apply only if its own field is now set.
                                  // Unchecking Planet, for example, drops the surface scan and the
                                  // quality estimate but leaves the dependent settings alone.
                                  if (type == RecordingType::planet ? s.Planet : s.Surface) {
                                      session::chooseRecordingType(s, type);
                                  }
                              }};
    };
    b.bindCheck(ui_->checkPlanet, "Planet", recordingType(RecordingType::planet));
    b.bindCheck(ui_->checkSurface, "Surface", recordingType(RecordingType::surface));
    b.bindCheck(ui_->checkDeepSky, "Deepsky", quality);
    // The pair of size radios and the two stored copies of the same choice stay together.
    // After tracking, the output window follows the choice at once (and the points go).
    const BindingEffects surfaceSize{.then = [this](TSessionSettings& s) {
        // With MaximumSize true the copies become true and false, with false the reverse. They are
        // set before the workspace is told, so it finds all three fields in agreement.
        s.radioSurfaceSizeMaximum = s.MaximumSize;
        s.radioSurfaceSize100 = !s.MaximumSize;
        workspace_.surfaceSizeChoiceChanged();
    }};
    b.bindCheck(ui_->radioMaximumSize, "MaximumSize", surfaceSize);
    b.bindCheck(ui_->radioOptimalSize, "MaximumSize", surfaceSize, true);
    b.bindCheck(ui_->checkSurfaceAccuracy, "checkSurfaceAccuracy");
    // The session holds a threshold of its own. During processing it keeps the value it has, while
    // the setting itself still changes.
    const auto cogThreshold = [this](TSessionSettings& s) {
        if (!workspace_.session().processing) workspace_.session().cogThreshold = s.CogThreshold;
    };
    b.bindCheck(ui_->checkDynamicThreshold, "CogDynamic",
                {.invalidatesQuality = true, .then = [cogThreshold](TSessionSettings& s) {
                     // Set before cogThreshold runs, so that the session gets 5 as well. The
                     // earlier manual value is not kept: switching dynamic off again shows the
                     // slider at 5.
                     if (s.CogDynamic) s.CogThreshold = kDynamicCogSlider;
                     cogThreshold(s);
                 }});
    b.bindSlider(ui_->TrackBar1, "CogThreshold",
                 {.invalidatesQuality = true, .then = cogThreshold});
    b.bindCheck(ui_->checkCompensateSubPixelShift, "compensateSubPixelShift");

    b.bindCheck(ui_->radGrad, "gradient", quality);
    b.bindCheck(ui_->radEdge, "edge", quality);
    b.bindSpin(ui_->udGradient2, "gradientScale", quality);
    // Eight independent booleans, one for each sector. showDependents lists the same eight
    // controls to colour them, so a change to the set belongs in both places.
    b.bindCheck(ui_->qLB, "topleft", quality);
    b.bindCheck(ui_->qB, "top", quality);
    b.bindCheck(ui_->qRB, "topright", quality);
    b.bindCheck(ui_->qL, "left", quality);
    b.bindCheck(ui_->qR, "right", quality);
    b.bindCheck(ui_->qLO, "bottomleft", quality);
    b.bindCheck(ui_->qO, "bottom", quality);
    b.bindCheck(ui_->qRO, "bottomright", quality);
    // Two radios over one boolean, the second inverted. Neither carries the quality effect, so
    // switching between them keeps an existing estimate.
    b.bindCheck(ui_->radLocalQuality, "localQuality");
    b.bindCheck(ui_->radGlobalQuality, "localQuality", {}, true);

    // A repeated stack size is cleared; the sizes of the open recording follow, but never
    // under a running stage that reads them.
    const BindingEffects stackSize{
        .then = [this](TSessionSettings&) { workspace_.stackSizesChanged(); }};
    const char* const stackFields[] = {"atFrame1",      "atFrame2",      "atFrame3",
                                       "atFrame4",      "atPercentage1", "atPercentage2",
                                       "atPercentage3", "atPercentage4"};
    for (std::size_t i = 0; i < stackSizes_.size(); ++i) {
        // The pattern also accepts an empty text, which the zero fallback below turns into 0. The
        // validator belongs to its edit and is deleted with it.
        stackSizes_[i]->setValidator(
            new QRegularExpressionValidator(QRegularExpression("[0-9]*"), stackSizes_[i]));
        b.bindNumberEdit(stackSizes_[i], stackFields[i], EditFallback::zero, stackSize);
    }

    // A function rather than a number, because the frame count changes with the recording: 400
    // frames give a maximum of 1000, 2500 frames give 2500. The slider and the edit share it, so
    // both accept the same range.
    const auto refCountMaximum = [this] {
        return std::max(kRefCountSliderMaximum, workspace_.session().frames.count);
    };
    b.bindCheck(ui_->checkAutoReferenceSize, "AutoReferenceSize");
    // Only a last stack that fits the working frame can be the reference.
    b.bindCheck(ui_->checkRestack, "lastStackIsReference", {.then = [this](TSessionSettings& s) {
                    // Taking the choice back here is enough to uncheck the box, since the binder
                    // refreshes its controls after the effect.
                    if (s.lastStackIsReference && !workspace_.lastStackUsable()) {
                        s.lastStackIsReference = false;
                    }
                }});
    b.bindSlider(ui_->trackRefCount, "refCount", {}, refCountMaximum);
    b.bindNumberEdit(ui_->editRefCount, "refCount", EditFallback::current, {}, refCountMaximum);

    b.bindCheck(ui_->checkHQRefine, "RefineSuperPixel");
    b.bindChoice("drizzle", {{ui_->checkDrizzleNone, session::kDrizzleOff},
                             {ui_->checkDrizzle15, session::kDrizzle15},
                             {ui_->checkDrizzle30, session::kDrizzle30},
                             {ui_->checkResample20, session::kResample20}});
    b.bindSpin(ui_->udThreadCount, "multithreading");
    b.bindSpin(ui_->udSearchArea, "searchArea");
    b.bindNumberEdit(ui_->editSmartStackRect, "smartStackRect", EditFallback::current);
    b.bindCheck(ui_->checkIgnoreBlack, "ignoreBlack");
    b.bindCheck(ui_->checkSerForce8, "serForce8Bit", quality);

    b.bindCheck(ui_->radioTIF, "tif");
    b.bindCheck(ui_->radioPNG, "png");
    b.bindCheck(ui_->radioFIT, "fit");
    b.bindCheck(ui_->checkNormBrightnessStack, "normalizeStack");
    b.bindSpin(ui_->udStackBrightness2, "normalizeStackBrightness");
    b.bindCheck(ui_->checkOutputConvolved, "saveConvolved");
    b.bindSpin(ui_->udBlend2, "blendRawInConvolved");
    b.bindCheck(ui_->checkFolders, "folders");
    b.bindCheck(ui_->checkSimpleFilename, "simple_filename");
    b.bindText(ui_->editOutputPrefix, "outputPrefix");
    b.bindCheck(ui_->checkRGBalign, "checkRGBalign");
}

// A forced colour wins over the recording's own. The empty result is kept apart from grey, so that
// showDependents can leave options open while nothing is known.
std::optional<std::int32_t> SettingsPanel::colourType() const {
    if (core_.settings.color != session::kColorAuto) return core_.settings.color;
    if (workspace_.session().frames.count > 0) return workspace_.session().frames.colorType;
    return std::nullopt;
}

void SettingsPanel::refresh() {
    // Until a recording tells its colour type only the vector kernels decide on "2.0 X".
    const std::optional<std::int32_t> type = colourType();
    (void)session::chooseColorMode(core_.settings, type.value_or(image::kColorGrey), core_.sse2());
    binder_->refresh();
    showDependents();
}

// Writes no setting itself, so it starts no further round of changes. The bound controls must be
// up to date, because the sector colours and stack size colours are taken from what they show.
void SettingsPanel::showDependents() {
    const session::TSessionSettings& s = core_.settings;
    const std::optional<std::int32_t> type = colourType();
    const bool planet = session::recordingType(s) == session::RecordingType::planet;

    ui_->radEdge->setEnabled(planet);
    ui_->TrackBar1->setVisible(!s.CogDynamic);
    ui_->lblTrackBar1->setVisible(!s.CogDynamic);
    ui_->lblTrackBar1->setText(QString::number(s.CogThreshold));

    ui_->lblGradientText->setText(lines(workspace_.gradientText(type)));
    for (auto* sector :
         {ui_->qLB, ui_->qB, ui_->qRB, ui_->qL, ui_->qR, ui_->qLO, ui_->qO, ui_->qRO}) {
        colour(*sector, sector->isChecked() ? "#7fdf7f" : "#ef7f7f");
    }

    for (QLineEdit* size : stackSizes_) {
        // An empty text converts to 0 and is coloured like an unused size; "200" gets the green.
        colour(*size, size->text().toInt() != 0 ? "#c8f5c8" : "#f5c8c8");
    }
    ui_->checkAutoReferenceSize->setVisible(!s.lastStackIsReference);
    // The manual count matters only if neither the automatic size nor the last stack settles the
    // reference.
    ui_->frameRefCount->setVisible(!s.AutoReferenceSize && !s.lastStackIsReference);

    ui_->checkHQRefine->setEnabled(!type || image::isGreyOrRGB(*type));
    // Needs the vector kernels, and a type that is grey or still unknown. A colour recording
    // disables it, and so does a processor without the kernels whatever the type.
    const bool resample = core_.sse2() && (!type || *type == image::kColorGrey);
    ui_->checkResample20->setEnabled(resample);
    ui_->lblResample->setEnabled(resample);
    ui_->checkRGBalign->setEnabled(!type || *type != image::kColorGrey);
    ui_->lblThreadCount->setText(
        QString("Cores %1 / %2").arg(s.multithreading).arg(core_.processorCount()));

    ui_->checkNormBrightnessStack->setVisible(planet);
    ui_->udStackBrightness2->setVisible(planet);
    ui_->frameBlend->setVisible(s.saveConvolved);
    colour(*ui_->checkSimpleFilename, s.simple_filename ? "yellow" : nullptr);
    ui_->btnOutputColor->setText(s.automatic_rgb_grayscale ? "Auto" : "RGB");
}

// The label is disabled along with the spin box because eventFilter tests it; otherwise a click on
// it could still change the count during a run.
void SettingsPanel::setRunning(bool running) {
    ui_->udThreadCount->setEnabled(!running);
    ui_->lblThreadCount->setEnabled(!running);
}

bool SettingsPanel::eventFilter(QObject* watched, QEvent* event) {
    // A click on the thread count's label gives every processor a job again.
    if (watched == ui_->lblThreadCount && event->type() == QEvent::MouseButtonRelease &&
        ui_->lblThreadCount->isEnabled() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Going through the spin box lets its binding write the field and update the label, as if
        // the user had typed the number. Returning true ends the event here.
        ui_->udThreadCount->setValue(core_.processorCount());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace orvanta::gui
