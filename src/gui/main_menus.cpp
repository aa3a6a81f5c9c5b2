// The main window's menus and the commands behind them.

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>

#include <array>
#include <exception>
#include <string>
#include <utility>

#include "base/log.h"
#include "gui/main_window.h"

#include "gui/about_window.h"
#include "gui/experimental_window.h"
#include "gui/open_dialog.h"
#include "image/color_code.h"
#include "output/stack_writer.h"
#include "session/image_stack.h"
#include "session/session_settings.h"
#include "ui_main_window.h"

namespace orvanta::gui {
namespace {

// The code serves twice: choosing the item hands it to chooseColour, and as the action's data it
// lets refreshMenus find the item that matches the setting.
struct ColourItem {
    const char* caption;
    std::int32_t color;
};

constexpr std::array<ColourItem, 7> kColourItems{{
    {"Auto Detect", session::kColorAuto},
    {"Grayscale", image::kColorGrey},
    {"RGB", image::kColorRGB},
    {"Force bayer RGGB", image::kColorBayerRGGB},
    {"Force bayer GRBG", image::kColorBayerGRBG},
    {"Force bayer GBRG", image::kColorBayerGBRG},
    {"Force bayer BGGR", image::kColorBayerBGGR},
}};

constexpr const char* kMasterFilter =
    "Supported Image Files (*.bmp *.png *.tif *.tiff *.jpg *.jpeg *.psd *.fit *.fits *.fts)";

std::filesystem::path chosenPath(const QString& file) {
    return std::filesystem::path(file.toStdString());
}

}  // namespace

QAction* MainWindow::addCommand(QMenu* menu, const QString& caption, const QKeySequence& keys,
                                std::function<void()> command) {
    // The caption shows the key after a tab; the key itself acts only outside a run and for
    // an enabled item (a disabled menu does not stop its items' keys).
    QAction* action = menu->addAction(caption);
    if (!keys.isEmpty()) {
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
    }
    // An empty command connects nothing here. addCheck and the brute force item pass {} and listen
    // to toggled themselves, so they have to test processing() on their own.
    if (command) {
        connect(action, &QAction::triggered, this, [this, command = std::move(command)] {
            if (!processing()) command();
        });
    }
    return action;
}

// Ties a checkable item to a settings field. The field is captured by reference, so it must stay
// at its address while the item can be toggled; buildMenus passes members of core_->settings.
// `changesFrames` marks settings that the frame grading depends on.
QAction* MainWindow::addCheck(QMenu* menu, const QString& caption, bool& field,
                              const QKeySequence& keys, bool changesFrames) {
    QAction* action = addCommand(menu, caption, keys, {});
    action->setCheckable(true);
    action->setChecked(field);
    // Connected after the initial setChecked, so building the menu does not run the handler.
    // setChecked in code emits toggled too; the equality test then ends a call that changes
    // nothing before it can drop the quality grades.
    connect(action, &QAction::toggled, this, [this, action, &field, changesFrames](bool on) {
        if (field == on) return;
        if (processing()) {
            // A run reads its settings as it goes: the item keeps its state until the end.
            const QSignalBlocker blocker(action);
            action->setChecked(field);
            return;
        }
        field = on;
        // Frames graded before the change would be graded differently now.
        if (changesFrames) workspace_->session().frames.qualityEstimated = false;
        refreshInformationLine();
    });
    return action;
}

void MainWindow::buildMenus() {
    session::TSessionSettings& settings = core_->settings;

    QMenu* file = menuBar()->addMenu("&File");
    addCommand(file, "Open AVI/SER", {}, [this] { openWithDialog(false); });
    addCommand(file, "Open Images", {}, [this] { openWithDialog(true); });
    closeAction_ =
        addCommand(file, "Close\tCtrl + W", QKeySequence("Ctrl+W"), [this] { closeRecording(); });
    file->addSeparator();
    saveStackAsAction_ = addCommand(file, "Save Stack As\tF12", QKeySequence(Qt::Key_F12),
                                    [this] { saveStackAs(1.0); });
    // Reached by its key only: the same save with every value raised to the power 0.25.
    powerSaveAction_ = addCommand(file, "Save Stack As powerrrr\tShift+F12",
                                  QKeySequence("Shift+F12"), [this] { saveStackAs(0.25); });
    powerSaveAction_->setVisible(false);
    addAction(powerSaveAction_);
    sendStackAction_ = addCommand(file, "Send Stack To .. \tF11", QKeySequence(Qt::Key_F11),
                                  [this] { sendLastStack(); });
    showOutputAction_ = addCommand(file, "Show Output Directory\tF10", QKeySequence(Qt::Key_F10),
                                   [this] { showOutputDirectory(); });
    file->addSeparator();
    addCommand(file, "Save Debugging Screenshots\tF5", QKeySequence(Qt::Key_F5),
               [this] { saveScreenshots(); });
    file->addSeparator();
    addCommand(file, "Quit", QKeySequence::Quit, [this] { close(); });

    QMenu* calibration = menuBar()->addMenu("Image &Calibration");
    addCommand(calibration, "Load Master Dark\tCtrl + D", QKeySequence("Ctrl+D"),
               [this] { loadMaster(app::MasterKind::dark); });
    loadFlatAction_ = addCommand(calibration, "Load Master Flat\tCtrl + F", QKeySequence("Ctrl+F"),
                                 [this] { loadMaster(app::MasterKind::flat); });
    clearMastersAction_ = addCommand(calibration, "Clear loaded dark && flat\tCtrl + X",
                                     QKeySequence("Ctrl+X"), [this] {
                                         workspace_->clearMasters();
                                         loadFlatAction_->setText("Load Flat");
                                         refreshMenus();
                                     });
    addCommand(calibration, "Create Master Frame (uses master dark if loaded)\tCtrl + M",
               QKeySequence("Ctrl+M"), [this] { createMasterFrame(); });
    calibration->addSeparator();
    addCheck(calibration, "Column Noise Correction (vertical lines)\tCtrl + V",
             settings.columnNoiseCorrection, QKeySequence("Ctrl+V"), true);
    addCheck(calibration, "Row Noise Correction (horizontal lines, e.g. IMX174 sensors)\tCtrl + H",
             settings.rowNoiseCorrection, QKeySequence("Ctrl+H"), true);
    addCheck(calibration, "Apply New Background Value\tCtrl + O", settings.applyNewBackground,
             QKeySequence("Ctrl+O"), true);

    QMenu* colour = menuBar()->addMenu("C&olor");
    auto* colours = new QActionGroup(this);
    for (const ColourItem& item : kColourItems) {
        QAction* action =
            addCommand(colour, item.caption, {}, [this, item] { chooseColour(item.color); });
        action->setCheckable(true);
        // The data marks the item for refreshMenus, which sets the check mark from the settings
        // and skips items without data.
        action->setData(item.color);
        colours->addAction(action);
    }

    QMenu* memory = menuBar()->addMenu("&Memory Usage");
    auto* buffering = new QActionGroup(this);
    // A mode the menu does not offer (very low memory, from the settings file) checks
    // neither item.
    buffering->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const auto& [caption, mode] : {std::pair{"No Buffering", session::kNoBuffering},
                                        std::pair{"Buffering", session::kBuffering}}) {
        QAction* action = addCommand(memory, caption, {}, [this, mode = mode] {
            core_->settings.buffering = mode;
            refreshMenus();
            refreshInformationLine();
        });
        action->setCheckable(true);
        action->setData(mode);
        buffering->addAction(action);
    }

    QMenu* advanced = menuBar()->addMenu("&Advanced");
    addCheck(advanced,
             "Detect Abrupt Horizontal or Vertical Artifacts (e.g. planet on edge of FOV)",
             settings.TurnOffMisformedFrames, {}, true);
    addCheck(advanced, "Discard worst Global Frames (alt+click in quality graph to set threshold)",
             settings.DiscardWorstGlobalQuality, {}, true);
    addCheck(advanced, "Ultra-smooth MAP Recombination (might blur details!)",
             settings.UtlraSmoothMAP_recombination, {}, false);
    addCheck(advanced, "Use Nearest instead of Sharpest MAP Recombination",
             settings.useNearestRecombination, {}, false)
        ->setVisible(false);
    variableTransparencyAction_ = addCheck(advanced, "Variable Transparency Recovery",
                                           settings.variableTransparencyRecovery, {}, true);
    QMenu* normalize = advanced->addMenu("Normalize Brightness Per Frame");
    normalize->menuAction()->setVisible(false);
    // The scale doubles as the switch: "medium scale" turns the setting on and stores 10, while
    // "Off" carries 0, which clears the flag and leaves the stored 10 untouched. Either way the
    // grades are dropped, so the frames have to be analysed again.
    for (const auto& [caption, scale] : {std::pair{"small scale", 1}, std::pair{"medium scale", 10},
                                         std::pair{"large scale", 100}, std::pair{"Off", 0}}) {
        addCommand(normalize, caption, {}, [this, scale = scale] {
            core_->settings.normalizeBrightnessPerFrame = scale > 0;
            if (scale > 0) core_->settings.normalizeBrightnessScale = scale;
            workspace_->session().frames.qualityEstimated = false;
        });
    }
    addCommand(advanced, "Experimental Features && Parameter Tuning", {}, [this] {
        experimental_->show();
        experimental_->raise();
    });
    QAction* bruteForce =
        addCommand(advanced, "Brute Force Alignment (Slow - Recommended for Deepsky)", {}, {});
    bruteForce->setCheckable(true);
    // A value of 10 or more counts as brute force. The handler is connected afterwards, so a 12
    // from the settings shows as checked and stays 12 until the user toggles; then it becomes 2,
    // and 10 when switched on again.
    bruteForce->setChecked(settings.searchArea >= 10);
    connect(bruteForce, &QAction::toggled, this, [this, bruteForce](bool on) {
        if (processing()) {
            // The toggle has already happened when this runs, so !on is the state before the
            // click. Blocking the signals keeps the way back from calling this handler again.
            const QSignalBlocker blocker(bruteForce);
            bruteForce->setChecked(!on);
            return;
        }
        core_->settings.searchArea = on ? 10 : 2;
        refreshSettingControls();
    });

    QMenu* help = menuBar()->addMenu("&Help");
    addCommand(help, "About", {}, [this] {
        if (!about_) about_ = std::make_unique<AboutWindow>(core_->title(), this);
        about_->show();
        about_->raise();
    });

    // refreshMenus walks this list, so it is filled first. setControlsEnabled uses it too, to
    // switch the menus off and on.
    menus_ = {file, calibration, colour, memory, advanced, help};
    refreshMenus();
}

// Brings check marks and enabled states in line with the settings and the session. Nothing calls
// it by itself when those change, so code that opens, closes, stacks or loads masters has to call
// it afterwards.
void MainWindow::refreshMenus() {
    const session::TSessionSettings& settings = core_->settings;
    const session::TProcessingSession& session = workspace_->session();
    for (QMenu* menu : menus_) {
        for (QAction* action : menu->actions()) {
            // Submenus and items without data are passed over, which leaves the colour and
            // buffering items. The addCheck items need no care here, as their own handler keeps
            // them equal to their field.
            if (action->menu() != nullptr || !action->data().isValid()) continue;
            // The menu is recognised by its title, ampersand included. It must stay the same text
            // as in buildMenus, or the colour codes would be compared with the buffering mode.
            const bool colourItem = menu->title() == "C&olor";
            const std::int32_t value = colourItem ? settings.color : settings.buffering;
            // setChecked emits toggled but not triggered, and the commands of these items hang on
            // triggered, so setting the mark here does not choose the colour or mode again.
            action->setChecked(action->data().toInt() == value);
        }
    }
    clearMastersAction_->setEnabled(session.darkLoaded || session.flatLoaded);
    const bool stackWritten = !session.lastStackPath.empty();
    sendStackAction_->setEnabled(stackWritten);
    showOutputAction_->setEnabled(stackWritten);
    const bool stackMade = session.finalStack.width > 0 && session.finalStack.height > 0;
    saveStackAsAction_->setEnabled(stackMade);
    powerSaveAction_->setEnabled(stackMade);
    variableTransparencyAction_->setEnabled(settings.Planet && session.frames.count > 0);
}

void MainWindow::openWithDialog(bool imagesFirst) {
    // The filter as the converter types make it: videos first or images first.
    std::string converterPatterns;
    const std::string& types = core_->settings.FFmpegFiles;
    // Turns a list separated by spaces into dialog patterns: "mp4 mov" becomes " *.mp4 *.mov". Two
    // spaces in a row give end == at and add nothing. At the last word find returns npos, which
    // min cuts to the size, so `at` passes the end and the loop stops. The leading space lets the
    // result follow "*.ser" directly.
    for (std::size_t at = 0; at < types.size();) {
        const std::size_t end = std::min(types.find(' ', at), types.size());
        if (end > at) converterPatterns += " *." + types.substr(at, end - at);
        at = end + 1;
    }
    const QString videoFilter = QString::fromStdString("All Supported Video Formats (*.avi *.ser" +
                                                       converterPatterns + ")");
    const QString imageFilter =
        "Image files (*.fit *.fits *.fts *.tif *.tiff *.bmp *.jpg *.jpeg *.png)";
    QStringList filters =
        imagesFirst ? QStringList{imageFilter, videoFilter} : QStringList{videoFilter, imageFilter};
    filters << "AVI Video (*.avi)"
            << "SER (*.ser)";
    if (!converterPatterns.empty()) {
        filters << QString::fromStdString("Others (requires FFmpeg) (" +
                                          converterPatterns.substr(1) + ")");
    }
    RecordingOpenDialog dialog(this, QString::fromStdString(core_->settings.avi),
                               filters.join(";;"), core_->sse2());
    if (dialog.exec() != QDialog::Accepted) return;
    std::vector<std::filesystem::path> paths;
    for (const QString& chosen : dialog.selectedFiles()) paths.push_back(chosenPath(chosen));
    if (paths.empty()) return;
    // The recording in hand is closed only once files have been chosen, so cancelling the dialog
    // costs nothing. From here on a failed opening leaves no recording open, unlike a drop, which
    // tries the files first.
    workspace_->close();
    openPaths(paths);
    // The finished stack belonged to the former recording. It is cleared before refreshMenus,
    // which enables the save items by the stack's size.
    session::ClearImageStack(workspace_->session().finalStack);
    refreshMenus();
}

// Cancelling the dialog leaves the loaded masters alone. The mismatch with the open recording is
// asked for only after a successful load, so at most one message appears.
void MainWindow::loadMaster(app::MasterKind kind) {
    const bool flat = kind == app::MasterKind::flat;
    const QString file = QFileDialog::getOpenFileName(
        this, flat ? "Open matching master flat frame" : "Open matching master dark frame",
        QString::fromStdString(core_->settings.avi), kMasterFilter);
    if (file.isEmpty()) return;
    const calibration::MasterLoadResult result = workspace_->loadMaster(kind, chosenPath(file));
    if (!result.ok) {
        showMessage(result.message);
    } else if (const std::string mismatch = workspace_->masterMismatch(); !mismatch.empty()) {
        // A run would switch it off at its first frame: better known now.
        showMessage(mismatch);
    }
    refreshMenus();
    refreshInformationLine();
}

void MainWindow::createMasterFrame() {
    if (workspace_->session().frames.count <= 0) return;
    QFileDialog dialog(this, "Save", QString::fromStdString(core_->settings.avi), "TIF (*.tif)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("tif");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const app::MasterFrameResult result =
        workspace_->createMasterFrame(chosenPath(dialog.selectedFiles().front()));
    // A master written without some frames says so too.
    if (result.outcome != app::MasterFrameOutcome::cancelled && !result.message.empty()) {
        showMessage(result.message);
    }
    refreshStepButtons();
}

void MainWindow::saveStackAs(double power) {
    const session::TProcessingSession& session = workspace_->session();
    if (session.finalStack.width <= 0 || session.finalStack.height <= 0) return;
    // The proposed name joins the folder in the settings with the recording's name without its
    // extension: "jup.ser" is offered as "jup", and the default suffix completes it if the user
    // types none.
    const std::filesystem::path recording(session.currentContainerName);
    QFileDialog dialog(
        this, "Save Stack",
        QString::fromStdString(
            (std::filesystem::path(core_->settings.avi) / recording.stem()).string()),
        "PNG (16-bit, lossless) (*.png);;TIF (16-bit, lossless) (*.tif);;FIT (*.fit)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("tif");
    dialog.selectNameFilter("TIF (16-bit, lossless) (*.tif)");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const std::filesystem::path file = chosenPath(dialog.selectedFiles().front());
    // A failed write is caught here, logged and shown, because this runs as a Qt slot and an
    // exception must not travel through Qt's event handling.
    try {
        output::OutputRequest request;
        request.explicitFile = file;
        request.power = power;
        request.planetRecording = core_->settings.Planet;
        (void)output::StackToAnything(session.finalStack, core_->settings, core_->sharpeningKernel,
                                      request);
    } catch (const std::exception& error) {
        LogMessage(std::string(" ") + error.what());
        showMessage(error.what());
    }
}

// Stores the colour mode and applies it to the open recording, if there is one. toggleSse2 also
// calls it with the unchanged colour to have the mode chosen again for the new vector setting.
void MainWindow::chooseColour(std::int32_t color) {
    session::TSessionSettings& settings = core_->settings;
    settings.color = color;
    session::TProcessingSession& session = workspace_->session();
    sources::TTinyAvi& source = workspace_->source();
    if (session.frames.count > 0) {
        // The source is told first, since the type and channel count are read back from it. With
        // automatic detection the session takes the guessed type, otherwise the type the source
        // now reports. Grades made under the old colours no longer hold.
        source.setColorType(color);
        session.frames.colorType =
            color == session::kColorAuto ? source.getGuessedColorType() : source.getColorType();
        session.frames.numChannels = source.getNumChannels();
        session.frames.qualityEstimated = false;
        (void)session::chooseColorMode(settings, session.frames.colorType, core_->sse2());
    }
    refreshMenus();
    refreshSettingControls();
    redrawFrame();
}

}  // namespace orvanta::gui
