/*
 * Builds the main window and serves as the host that the core and workspace report to. Buttons,
 * shortcuts, drops and folder monitoring lead to openPaths, analyse or runStack, which call the
 * workspace and return when its work is done. Meanwhile the workspace drives the widgets through
 * the host methods, and pumpEvents lets user events in, so handlers test processing() before they
 * touch the session. After a run the refresh methods bring buttons, menus and settings controls
 * back in line with the session. The order in which members are made and destroyed matters,
 * because they call each other through this window.
 */
#include "gui/main_window.h"

#include "gui/about_window.h"
#include "gui/after_stack_window.h"
#include "gui/experimental_window.h"
#include "gui/folder_monitoring.h"
#include "gui/hand_off_runner.h"
#include "gui/quality_graph.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/information_line.h"
#include "app/video_converter.h"
#include "base/log.h"
#include "gui/settings_panel.h"
#include "handoff/stack_handoff.h"
#include "image/color_code.h"
#include "image/image_save.h"
#include "orvanta_version.h"
#include "threadpool/main_thread_queue.h"
#include "ui_main_window.h"

namespace orvanta::gui {
namespace {

constexpr int kMemoryRefreshMs = 5000;

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// The stage icons: a filled circle in the colour of the state.
QPixmap stagePixmap(session::StageState state) {
    QColor colour;
    switch (state) {
        case session::StageState::waiting:
            colour = QColor(170, 170, 170);
            break;
        case session::StageState::running:
            colour = QColor(235, 190, 20);
            break;
        case session::StageState::done:
            colour = QColor(40, 170, 60);
            break;
        case session::StageState::failed:
            colour = QColor(210, 40, 40);
            break;
    }
    // The pixmap is made in device pixels but painted in logical ones: at a ratio of 2 it holds 32
    // x 32 pixels, while the circle is still drawn 12 wide with a margin of 2 in a 16 x 16 square,
    // and so stays sharp.
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker(140));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    return pixmap;
}

std::string versionText() {
    // Four ints of at most 11 characters, three dots and the ending zero make 48 characters, so
    // the buffer holds any version.
    char version[64];
    std::snprintf(version, sizeof version, "%d.%d.%d.%d", kVersionMajor, kVersionMinor,
                  kVersionRelease, kVersionBuild);
    return version;
}

app::StartupOptions withScreens(app::StartupOptions options) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() and bottom() name the last pixel inside, so 1 is added to get exclusive
        // edges: a screen 1920 wide that starts at 0 has right() == 1919 and is passed on as 0 to
        // 1920.
        options.workAreas.push_back({area.left(), area.top(), area.right() + 1, area.bottom() + 1});
    }
    return options;
}

}  // namespace

MainWindow::MainWindow(app::StartupOptions options, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::MainWindow>()) {
    ui_->setupUi(this);
    // Read after setupUi, which gives the window the size from its form.
    options.mainWindowWidth = width();
    options.ownsSettingsFile = true;
    // The core and workspace receive this window as their host before the other members exist.
    // Host methods that may be called that early test their member first, as processing() does
    // with workspace_ and redrawFrame with frameView_.
    core_ = std::make_unique<app::ProgramCore>(*this, withScreens(std::move(options)));
    workspace_ = std::make_unique<app::Workspace>(*core_, *this);
    frameView_ = std::make_unique<FrameViewWindow>(*core_, *workspace_, frameViewLinks());
    qualityGraph_ = new QualityGraph(this);
    ui_->mainLayout->addWidget(qualityGraph_, 0, Qt::AlignHCenter);
    frameView_->setQualityGraph(qualityGraph_);
    experimental_ = std::make_unique<ExperimentalWindow>(
        *core_,
        [this](bool frames) {
            // `frames` tells whether the change affects the grading. If so, the grades are dropped
            // and the slider's order is chosen again, as quality order needs them; other changes
            // need just the redraw.
            if (frames) {
                workspace_->session().frames.qualityEstimated = false;
                frameView_->UpdateQualityEstimatedColor(false);
            }
            refreshInformationLine();
            frameView_->RedrawCurrentFrame_TimerFast();
        },
        this);
    connect(qualityGraph_, &QualityGraph::clicked, this, &MainWindow::qualityGraphClicked);
    settingsPanel_ = std::make_unique<SettingsPanel>(*core_, *workspace_, this);
    ui_->mainLayout->insertWidget(ui_->mainLayout->indexOf(ui_->groupProcess),
                                  settingsPanel_.get());
    // The runner calls this on the GUI thread, so it may touch widgets. With a message sink set
    // the failure goes there and no box opens.
    handOff_ = std::make_unique<HandOffRunner>([this](const std::string& failure) {
        setStatus(session::StatusPanel::message, failure);
        if (messageSink_) {
            messageSink_(failure);
            return;
        }
        // Not modal: a hand-off that fails during a run must not hold the run up.
        auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text(failure),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    });
    // The button belongs to the settings panel and is found by its object name, so the panel must
    // be built before this and the name must not change. Button and window follow each other:
    // toggling shows or hides the window, and the window's callback unchecks the button.
    auto* moreFileOptions = settingsPanel_->findChild<QPushButton*>("btnMoreFileOptions");
    afterStack_ = std::make_unique<AfterStackWindow>(
        *core_, [this] { sendLastStack(); },
        [moreFileOptions] { moreFileOptions->setChecked(false); }, this);
    connect(moreFileOptions, &QPushButton::toggled, this,
            [this](bool shown) { afterStack_->setVisible(shown); });
    setWindowTitle(
        QString::fromStdString(core_->title() + " - free software without any warranty"));
    buildStatusBar();
    buildMenus();
    buildShortcuts();

    for (const session::Stage stage :
         {session::Stage::surface, session::Stage::buffer, session::Stage::reference,
          session::Stage::align, session::Stage::stack, session::Stage::map1,
          session::Stage::map2}) {
        setStageState(stage, session::StageState::waiting);
    }
    limitPanel_ = new LimitFramesPanel(centralWidget());
    expandPanel_ = new ExpandPanel(centralWidget());
    // A QLabel has no clicked signal, so the clicks on these three are picked up in eventFilter.
    for (QLabel* label : {ui_->lblLimitFrames, ui_->lblExpand, ui_->lblSSE}) {
        label->setCursor(Qt::PointingHandCursor);
        label->installEventFilter(this);
    }
    connect(limitPanel_, &LimitFramesPanel::enabledChanged, this, [this](bool on) {
        ui_->lblLimitFrames->setStyleSheet(on ? "background-color: yellow; color: black;" : "");
    });
    connect(expandPanel_, &ExpandPanel::expandClicked, this, &MainWindow::expandRecording);
    ui_->lblExpand->hide();
    ui_->lblSSE->setText(core_->sse2() ? "SSE2" : "Old");
    ui_->lblSSE->setToolTip("Vector instructions (click to switch)");

    connect(ui_->btnOpen, &QPushButton::clicked, this, [this] { openWithDialog(false); });
    // Shown only while a single colour image is open: aligns its colour planes.
    rgbAlignButton_ = new QPushButton("RGB Align Image", ui_->groupProcess);
    rgbAlignButton_->setObjectName("btnRGBAlignImage");
    rgbAlignButton_->hide();
    ui_->groupProcess->layout()->addWidget(rgbAlignButton_);
    connect(rgbAlignButton_, &QPushButton::clicked, this, [this] {
        if (processing()) return;
        try {
            (void)workspace_->alignImageColours();
        } catch (const std::exception& error) {
            showMessage(error.what());
        }
    });
    // Hidden: the setup after an opening, again.
    auto* findOptimalSize = new QPushButton("1b) Find Optimal Size", ui_->groupOpen);
    findOptimalSize->setObjectName("btnFindOptimalSize");
    findOptimalSize->hide();
    // Sets up the recording again and then lets the frame view reload its ranges, because the
    // setup may have changed the output size.
    connect(findOptimalSize, &QPushButton::clicked, this, [this] {
        if (processing()) return;
        workspace_->findOptimalSize();
        frameView_->recordingChanged();
        refreshStepButtons();
    });
    connect(ui_->btnAnalyse, &QPushButton::clicked, this, &MainWindow::analyse);
    connect(ui_->Button5, &QPushButton::clicked, this, &MainWindow::trackStars);
    connect(ui_->checkStarTrackFirst, &QCheckBox::toggled, this,
            [this](bool on) { workspace_->session().starTrackFirst = on; });
    connect(ui_->checkIgnoreRotation, &QCheckBox::toggled, this,
            [this](bool on) { workspace_->session().starIgnoreRotation = on; });
    connect(ui_->btnStack, &QPushButton::clicked, this, &MainWindow::stack);
    connect(ui_->btnCancel, &QPushButton::clicked, this, &MainWindow::cancel);
    monitoring_ = std::make_unique<FolderMonitoring>(
        ui_->checkMonitorFolder,
        FolderMonitoring::Links{
            .folder = [this] { return workspace_->session().outputFolder; },
            .threshold =
                [this] {
                    // The overload with an error code does not throw: if the recording's file is
                    // gone or cannot be read, the earliest possible time is returned.
                    std::error_code error;
                    const auto time = std::filesystem::last_write_time(
                        workspace_->session().currentContainerName, error);
                    return error ? std::filesystem::file_time_type::min() : time;
                },
            .idle = [this] { return runFinished_ && !processing(); },
            .open = [this](const std::filesystem::path& path) { return openMonitored(path); },
            .stack =
                [this] {
                    // Cleared before the run so that the idle test above stays false until
                    // runStack sets it again at its end; otherwise monitoring could take the
                    // window for idle too early.
                    runFinished_ = false;
                    runStack();
                }});

    ui_->btnAnalyse->setEnabled(false);
    ui_->btnStack->setEnabled(false);
    ui_->btnCancel->setEnabled(false);
    move(core_->settings.main_left, core_->settings.main_top);

    connect(&memoryTimer_, &QTimer::timeout, this, [this] { workspace_->showMemoryUsage(); });
    memoryTimer_.start(kMemoryRefreshMs);
    workspace_->showMemoryUsage();
    refreshInformationLine();
}

MainWindow::~MainWindow() {
    // No scan or check may come once the workspace goes.
    monitoring_.reset();
    // Hand-offs under way end first; their reports would come to this window.
    handOff_.reset();
    afterStack_.reset();
    // The controls write into the settings up to their last signal.
    settingsPanel_.reset();
    // The workspace and core talk to this window as their host while they go.
    workspace_.reset();
    about_.reset();
    experimental_.reset();
    frameView_.reset();
    core_.reset();
}

// A conversion counts as a run although the session knows nothing of it, so the same guards hold
// for both. The workspace is tested because it is missing while the window is being built and
// taken down.
bool MainWindow::processing() const noexcept {
    return converting_ || (workspace_ && workspace_->session().processing);
}

void MainWindow::buildStatusBar() {
    for (QLabel*& panel : statusPanels_) {
        panel = new QLabel(this);
        // The second panel takes the spare width (stretch 1), the others stay as wide as their
        // text.
        ui_->statusBar->addWidget(panel, panel == statusPanels_[1] ? 1 : 0);
    }
    settingsNote_ = new QLabel(this);
    settingsNote_->setObjectName("lblSettingsNote");
    ui_->statusBar->addPermanentWidget(settingsNote_);
    showSettingsNote();
}

// Shows at most one note, in order of weight: a settings file held by another copy, then one that
// could not be read, then one that cannot be written. The tooltip gives the reason, and without a
// note the label is hidden.
void MainWindow::showSettingsNote() {
    QString note;
    QString why;
    if (core_->settingsHeldElsewhere()) {
        note = "Settings read-only";
        why = "Another Orvanta is running with the settings file " +
              QString::fromStdString(core_->commandLine().iniPath.string()) +
              ": this copy does not save its settings when it ends.";
    } else if (!core_->settingsProblem().empty()) {
        // Its entries stay as they are: it is not replaced at the end either.
        note = "Settings file not read: defaults in use";
        why = text(core_->settingsProblem());
    } else if (!core_->settingsNotWritable().empty()) {
        note = "Settings will not be saved";
        why = text(core_->settingsNotWritable());
    }
    settingsNote_->setText(note);
    settingsNote_->setToolTip(why);
    settingsNote_->setVisible(!note.isEmpty());
}

// Returns whether the program should go on. It is called before the window is shown, and main ends
// the program on false. With a message sink the text is delivered and the answer is yes, as there
// is no user to ask.
bool MainWindow::confirmSecondCopy() {
    if (!core_->settingsHeldElsewhere()) return true;
    const std::string message =
        "Orvanta is already running with the settings file " +
        core_->commandLine().iniPath.string() +
        ".\n\nThis copy can run on, but it will not save its settings when it ends, so that the "
        "other copy's settings are kept.";
    if (messageSink_) {
        messageSink_(message);
        return true;
    }
    QMessageBox box(QMessageBox::Warning, "Orvanta is already running", text(message),
                    QMessageBox::NoButton, this);
    QPushButton* runOn = box.addButton("Run Without Saving Settings", QMessageBox::AcceptRole);
    box.addButton("Quit", QMessageBox::RejectRole);
    box.setDefaultButton(runOn);
    box.exec();
    // Escape or closing the box acts as its one reject button, so anything but the explicit choice
    // to run on counts as "Quit".
    return box.clickedButton() == runOn;
}

void MainWindow::closeForSignal() {
    closingForSignal_ = true;
    // A box waiting for an answer would keep the program from ending.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // reject() ends the dialog's nested event loop with a refusal, so the code waiting behind
        // its exec() can return and the window can close.
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isModal()) {
            dialog->reject();
        }
    }
    close();
}

void MainWindow::buildShortcuts() {
    // Keys of the main window: ignored while a run goes on, and only for enabled commands.
    const auto bind = [this](const QKeySequence& keys, std::function<void()> command) {
        // A shortcut does not know the button it stands for, so the commands below look at
        // isEnabled() themselves, while the run check is made here for them all.
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, command = std::move(command)] {
            if (!processing()) command();
        });
    };
    bind(QKeySequence("Ctrl+Shift+O"), [this] {
        if (ui_->btnOpen->isEnabled()) openWithDialog(false);
    });
    bind(QKeySequence("Ctrl+Shift+A"), [this] {
        if (ui_->btnAnalyse->isEnabled()) analyse();
    });
    bind(QKeySequence("Ctrl+Shift+S"), [this] {
        if (ui_->btnStack->isEnabled()) stack();
    });
    bind(QKeySequence("Ctrl+C"), [this] { copyFramePicture(false); });
    bind(QKeySequence("Ctrl+Shift+C"), [this] { copyFramePicture(true); });
}

// Opens the given files as one request. With `keepOnFailure` and a recording already open, the
// files are first tried on a separate source, and a failure there leaves the session untouched.
// `namedOnPurpose` is passed on with the request.
void MainWindow::openPaths(const std::vector<std::filesystem::path>& paths, bool keepOnFailure,
                           bool namedOnPurpose) {
    if (processing()) return;
    app::OpenRequest request;
    request.paths = paths;
    request.namedOnPurpose = namedOnPurpose;
    request.limitFrames = limitPanel_->range();
    // Other video types go through the converter; the window stays alive meanwhile and
    // "Cancel..." stops it (that video is then left out).
    app::ConverterOptions converter;
    converter.converterTypes = core_->settings.FFmpegFiles;
    converter.programFolder = core_->paths().programFolder;
    converter.sse2 = core_->sse2();
    converter.pump = [this](std::uintmax_t written) {
        // The first call marks the start of a conversion, so files that need none do not make the
        // controls flicker. A cancel left over from an earlier run is cleared at the same time.
        if (!converting_) {
            converting_ = true;
            cancelConversion_ = false;
            setControlsEnabled(false);
            ui_->btnCancel->setEnabled(true);
        }
        setNote("Converting... " + std::to_string(written / (1024 * 1024)) + " MB");
        // Events are handled here so that a click on "Cancel..." can arrive; the return value then
        // tells the converter to stop.
        pumpEvents();
        return !cancelConversion_;
    };
    request.convert = app::makeVideoConverter(std::move(converter));
    const auto conversionEnded = [this] {
        // Does nothing if no conversion began, so it can be called on any path. converting_ must
        // be cleared before the controls come back, because refreshStepButtons asks processing()
        // and would leave the step buttons off.
        if (!converting_) return;
        converting_ = false;
        ui_->btnCancel->setEnabled(false);
        setControlsEnabled(true);
    };
    if (keepOnFailure && workspace_->session().frames.count > 0) {
        // A drop that cannot be opened must not cost the recording in hand: it is tried on a
        // frame source of its own first (a conversion made here is reused below).
        sources::TTinyAvi trial(core_->sse2());
        const app::SourceOpening tried =
            app::openSource(trial, request, core_->settings.FFmpegFiles);
        conversionEnded();
        // A source that opens without frames counts as a failure too. Finding nothing is not
        // treated here: it goes on to showOpening, which has its own note for it.
        if (tried.outcome.status == app::OpenOutcome::Status::failed ||
            (tried.outcome.status == app::OpenOutcome::Status::opened && trial.numFrames() <= 0)) {
            const std::string message =
                tried.outcome.message.empty()
                    ? "failed opening file " + paths.front().filename().string()
                    : tried.outcome.message;
            // Nobody may be at the window to close a box: monitoring goes on without one.
            if (monitoring_->monitoring()) {
                LogMessage(" " + message);
            } else {
                showMessage(message);
            }
            return;
        }
    }
    const app::OpenOutcome outcome = workspace_->open(request);
    // Ended before showOpening, which refreshes the step buttons and would find processing() still
    // true.
    conversionEnded();
    showOpening(outcome);
    refreshSettingControls();
}

// Brings the window in line with the result of an opening. Finding nothing changes the note alone;
// a failure or an empty recording clears the status panels; a success resets the stages and shows
// the new recording. expandRecording uses it as well, with an outcome it makes up itself.
void MainWindow::showOpening(const app::OpenOutcome& outcome) {
    using Status = app::OpenOutcome::Status;
    if (outcome.status == Status::nothingFound) {
        setNote("No valid files dropped!");
        return;
    }
    const session::TProcessingSession& session = workspace_->session();
    const std::int32_t frames = session.frames.count;
    if (outcome.status == Status::failed || frames <= 0) {
        if (!outcome.message.empty()) {
            if (monitoring_->monitoring()) {
                LogMessage(" " + outcome.message);
            } else {
                showMessage(outcome.message);
            }
        }
        setNote("0 recordings open");
        // The panels are emptied first, since the file number is written into one of them right
        // after.
        for (QLabel* panel : statusPanels_) panel->clear();
        setStatus(session::StatusPanel::fileNumber, "0/0");
        frameView_->recordingChanged();
        refreshStepButtons();
        return;
    }
    // The frame view takes over the new range before the status and buttons follow. The quality
    // graph is hidden because it still shows the former recording.
    frameView_->recordingChanged();
    qualityGraph_->hide();
    const std::int32_t recordings = workspace_->source().numContainers();
    setNote(recordings == 1 ? "1 recording open" : std::to_string(recordings) + " recordings open");
    for (const session::Stage stage :
         {session::Stage::surface, session::Stage::buffer, session::Stage::reference,
          session::Stage::align, session::Stage::stack, session::Stage::map1,
          session::Stage::map2}) {
        setStageState(stage, session::StageState::waiting);
        setStageTime(stage, "");
    }
    const std::filesystem::path name(session.currentContainerName);
    setStatus(session::StatusPanel::frameCount, "#F " + std::to_string(frames));
    // An image is shown with its full path, a video with its file name only; the tooltip set below
    // has the full path in both cases.
    setStatus(session::StatusPanel::recording,
              workspace_->source().isImage() ? name.string() : name.filename().string());
    setStatus(session::StatusPanel::fileNumber, "1/" + std::to_string(recordings));
    statusBar()->setToolTip(QString::fromStdString(name.string()));
    expandPanel_->hide();
    ui_->lblExpand->setVisible(core_->commandLine().expanding);
    // Aligning colour planes makes sense for one still colour image, so the button needs all
    // three: an image source, a single frame and the RGB type.
    rgbAlignButton_->setVisible(workspace_->source().isImage() &&
                                workspace_->source().numFrames() == 1 &&
                                session.frames.colorType == image::kColorRGB);
    refreshStepButtons();
    refreshMenus();
}

// The one place that decides when the step buttons are on: analysing needs frames, stacking also
// needs the session's canStack(). Both stay off while processing() is true, so it must be called
// again after a run.
void MainWindow::refreshStepButtons() {
    const session::TProcessingSession& session = workspace_->session();
    const bool frames = session.frames.count > 0 && !processing();
    ui_->btnAnalyse->setEnabled(frames);
    ui_->btnStack->setEnabled(frames && session.canStack());
}

void MainWindow::analyse() {
    if (processing() || !ui_->btnAnalyse->isEnabled()) return;
    // Both marks are cleared so that pressing the button again grades the frames and scans the
    // surface anew instead of relying on earlier results.
    workspace_->session().frames.qualityEstimated = false;
    workspace_->session().frames.surfaceScanned = false;
    (void)workspace_->analyse();
    runFinished_ = true;
    afterRun();
    refreshStepButtons();
    refreshMenus();
    // The task bar tells a user who looked elsewhere: 4 flashes of 700 ms.
    if (!isActiveWindow()) QApplication::alert(this, 4 * 700);
    refreshSettingControls();
    // closeEvent refuses to close during a run and leaves this mark; the window closes here, when
    // the workspace has returned and nothing below still uses it.
    if (closeAfterRun_) close();
}

void MainWindow::trackStars() {
    if (processing() || workspace_->session().frames.count <= 0) return;
    const auto result = workspace_->trackStars();
    runFinished_ = true;
    // Shown with three decimals, so 1.5 seconds read "1.500s".
    ui_->Label32->setText(QString::number(result.seconds, 'f', 3) + "s");
    afterRun();
    refreshStepButtons();
    refreshMenus();
    refreshSettingControls();
}

// The button's way into stacking, which respects its enabled state. Monitoring calls runStack
// directly, and there the button is not asked.
void MainWindow::stack() {
    if (processing() || !ui_->btnStack->isEnabled()) return;
    runStack();
}

void MainWindow::runStack() {
    if (processing() || workspace_->session().frames.count <= 0) return;
    // Monitoring is offered after a stacking run in planet mode, when the program was started
    // for it.
    ui_->checkMonitorFolder->setVisible(core_->commandLine().monitoring && core_->settings.Planet);
    (void)workspace_->stack({});
    runFinished_ = true;
    afterRun();
    refreshStepButtons();
    refreshMenus();
    // 10 flashes of 350 ms.
    if (!isActiveWindow()) QApplication::alert(this, 10 * 350);
    refreshSettingControls();
    if (closeAfterRun_) close();
}

// Passing false asks for quality order whenever the frames can be sorted, without switching back
// to recording order. The redraw comes after it, because the order decides which frame the
// slider's position means.
void MainWindow::afterRun() {
    // An analysed recording is browsed best first.
    frameView_->UpdateQualityEstimatedColor(false);
    frameView_->RedrawCurrentFrame();
    if (!workspace_->session().frames.qualityEstimated) qualityGraph_->hide();
}

void MainWindow::expandRecording() {
    if (processing() || workspace_->session().frames.count <= 0) return;
    const app::ExpandOutcome outcome =
        workspace_->expand(expandPanel_->request(workspace_->source().numFrames()));
    expandPanel_->hide();
    if (outcome == app::ExpandOutcome::expanded) {
        // Expanding replaces the open recordings much as an opening does, so the same display code
        // runs with a success outcome and the new count.
        showOpening({app::OpenOutcome::Status::opened, {}, workspace_->source().numContainers()});
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Reacts to the release of a mouse button and does nothing during a run, since the panels and
    // the vector switch change what a run works with. A click that was used returns true and goes
    // no further.
    if (event->type() == QEvent::MouseButtonRelease && !processing()) {
        // The two labels open their panels at their place; one panel at a time.
        FloatingPanel* panel = nullptr;
        if (watched == ui_->lblLimitFrames) panel = limitPanel_;
        if (watched == ui_->lblExpand) panel = expandPanel_;
        if (watched == ui_->lblSSE) {
            toggleSse2();
            return true;
        }
        if (panel != nullptr) {
            (panel == limitPanel_ ? static_cast<FloatingPanel*>(expandPanel_) : limitPanel_)
                ->hide();
            const auto* label = static_cast<QWidget*>(watched);
            // The panels are children of the central widget, so the label's lower left corner is
            // converted to its coordinates and the panel opens right below the label.
            panel->popUpAt(label->mapTo(centralWidget(), QPoint(0, label->height())));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::toggleSse2() {
    core_->setSse2(!core_->sse2());
    ui_->lblSSE->setText(core_->sse2() ? "SSE2" : "Old");
    // The vector kernels decide whether resampling is offered: as a change of colour mode.
    chooseColour(core_->settings.color);
}

// Sets both stop marks, as either a conversion or a run may be going on: the converter's pump
// returns false on the first, and the second withdraws the session's processing flag. Monitoring
// stops too, so that it does not start the next stack.
void MainWindow::cancel() {
    cancelConversion_ = true;
    workspace_->session().processing = false;
    monitoring_->stop();
}

bool MainWindow::openMonitored(const std::filesystem::path& path) {
    // A file that cannot be opened leaves the old recording in place, so having frames is no proof
    // of success; the current name must also be the path asked for.
    openPaths({path}, true);
    const session::TProcessingSession& session = workspace_->session();
    return session.frames.count > 0 && std::filesystem::path(session.currentContainerName) == path;
}

// Closes first and then refreshes the views, which read the emptied session: the frame view its
// range, the buttons and menus their states.
void MainWindow::closeRecording() {
    if (processing()) return;
    workspace_->close();
    setStatus(session::StatusPanel::fileNumber, "0/0");
    frameView_->recordingChanged();
    qualityGraph_->hide();
    refreshStepButtons();
    refreshMenus();
    refreshSettingControls();
}

void MainWindow::refreshSettingControls() {
    settingsPanel_->refresh();
    frameView_->refreshSettings();
}

// Switches everything that must rest during a run. Switching on does not simply enable the step
// buttons but lets refreshStepButtons judge the session. The cancel button is left to the callers.
void MainWindow::setControlsEnabled(bool enabled) {
    ui_->groupOpen->setEnabled(enabled);
    settingsPanel_->setRunning(!enabled);
    frameView_->setRunning(!enabled);
    for (QMenu* menu : menus_) menu->setEnabled(enabled);
    if (enabled) {
        refreshStepButtons();
    } else {
        ui_->btnAnalyse->setEnabled(false);
        ui_->btnStack->setEnabled(false);
    }
}

// Writes the picture as a JPEG of quality 90 into the debug folder. The name is made from the stem
// and the version, so saving again uses the same file name. A failure is logged and not shown.
void MainWindow::saveDebugPicture(const QImage& image, const std::string& stem) {
    const QImage picture = image.convertToFormat(QImage::Format_RGB888);
    const std::filesystem::path file =
        core_->paths().debugFolder / (stem + "_" + versionText() + ".jpg");
    // The line length is passed along because QImage pads its lines to multiples of 4 bytes: a
    // picture 5 pixels wide has 15 bytes of colour per line but takes 16.
    const image::SaveResult saved =
        image::saveJpegRGB8(picture.constBits(), picture.width(), picture.height(),
                            static_cast<std::size_t>(picture.bytesPerLine()), file, 90);
    if (!saved.ok) LogMessage(" " + saved.message);
}

void MainWindow::saveScreenshots() {
    saveDebugPicture(grab().toImage(), "mainMain");
    saveDebugPicture(frameView_->grab().toImage(), "frameView");
}

void MainWindow::copyFramePicture(bool withPoints) {
    const QImage& picture = withPoints ? frameView_->overlayPicture() : frameView_->cleanPicture();
    // The picture is null until a frame has been drawn; then the clipboard is left as it is.
    if (picture.isNull()) return;
    QGuiApplication::clipboard()->setImage(picture);
    saveDebugPicture(picture, withPoints ? "frameAP" : "frame");
}

// --- session::Host ---------------------------------------------------------------------

QLabel* MainWindow::stageIcon(session::Stage stage) const {
    switch (stage) {
        case session::Stage::surface:
            return ui_->im1;
        case session::Stage::buffer:
            return ui_->im2;
        case session::Stage::reference:
            return ui_->im3;
        case session::Stage::align:
            return ui_->im4;
        case session::Stage::stack:
            return ui_->im5;
        case session::Stage::map1:
            return ui_->im6;
        case session::Stage::map2:
            return ui_->im7;
    }
    // Reached only by a value outside the cases above, so that the callers always get a label they
    // can use.
    return ui_->im1;
}

QLabel* MainWindow::stageTime(session::Stage stage) const {
    switch (stage) {
        case session::Stage::surface:
            return ui_->lblProgress_Surface_Time;
        case session::Stage::buffer:
            return ui_->lblProgress_Buffer_Time;
        case session::Stage::reference:
            return ui_->lblProgress_Reference_Time;
        case session::Stage::align:
            return ui_->lblProgress_Align_Time;
        case session::Stage::stack:
            return ui_->lblProgress_Stack_Time;
        case session::Stage::map1:
            return ui_->lblProgress_MAP1_Time;
        case session::Stage::map2:
            return ui_->lblProgress_MAP2_Time;
    }
    return ui_->lblProgress_Surface_Time;
}

void MainWindow::setStageState(session::Stage stage, session::StageState state) {
    QLabel* icon = stageIcon(stage);
    icon->setPixmap(stagePixmap(state));
    // The state is kept as a number beside the picture, so it can be read back without looking at
    // pixels.
    icon->setProperty("stageState", static_cast<int>(state));
}

void MainWindow::setStageTime(session::Stage stage, std::string_view label) {
    stageTime(stage)->setText(text(label));
}

void MainWindow::setProgress(session::ProgressBar bar, int position, int maximum) {
    QProgressBar* progress = bar == session::ProgressBar::allFiles ? ui_->progressBarAllFiles
                                                                   : ui_->progressBarCurrentFile;
    // The maximum is set before the value because QProgressBar ignores a value outside its range.
    // A negative maximum becomes 0, and the position is held inside: 12 of 10 shows as 10.
    progress->setMaximum(std::max(maximum, 0));
    progress->setValue(std::clamp(position, 0, std::max(maximum, 0)));
}

void MainWindow::setStatus(session::StatusPanel panel, std::string_view label) {
    // The enum value is the index into statusPanels_, so a new panel in the enum needs a label in
    // that array as well.
    statusPanels_[static_cast<std::size_t>(panel)]->setText(text(label));
    // The frame view's caption follows the recording's panel.
    if (panel == session::StatusPanel::recording && frameView_) frameView_->setRecordingName(label);
}

void MainWindow::setNote(std::string_view note) {
    ui_->lblProgress_Notes->setText(text(note));
}

void MainWindow::setMemoryNote(std::string_view note, bool highlighted) {
    ui_->lblMemNote->setText(text(note));
    ui_->lblMemNote->setStyleSheet(highlighted ? "background-color: yellow; color: black;" : "");
}

void MainWindow::setMemoryUsage(std::string_view usage, std::string_view figures) {
    ui_->lblMemUsage->setText(text(usage));
    ui_->lblMemFigures->setText(text(figures));
}

void MainWindow::showMessage(std::string_view message) {
    // With a sink set no box opens. Otherwise the box is modal, and the caller waits until the
    // user has answered it.
    if (messageSink_) {
        messageSink_(message);
        return;
    }
    QMessageBox::information(this, windowTitle(), text(message));
}

void MainWindow::setInformationLine(std::string_view line) {
    ui_->lblInformation->setText(text(line));
}

void MainWindow::setControlEnabled(session::Control control, bool enabled) {
    switch (control) {
        case session::Control::analyse:
            ui_->btnAnalyse->setEnabled(enabled);
            break;
        case session::Control::stack:
            // A request to enable is not taken literally: refreshStepButtons checks frames, run
            // state and canStack() first. Disabling takes effect at once.
            if (enabled) {
                refreshStepButtons();
            } else {
                ui_->btnStack->setEnabled(false);
            }
            break;
        case session::Control::cancel:
            ui_->btnCancel->setEnabled(enabled);
            break;
        case session::Control::controls:
            setControlsEnabled(enabled);
            break;
        // The slider and the number box share one switch in the frame view, so either request
        // changes both.
        case session::Control::frameSlider:
        case session::Control::frameNumber:
            frameView_->setBrowsingEnabled(enabled);
            break;
        default:
            break;
    }
}

void MainWindow::showFrame(int frameNumber) {
    if (frameView_) frameView_->ShowImg(frameNumber, true, true, false);
}

void MainWindow::redrawFrame() {
    if (frameView_) frameView_->RedrawCurrentFrame();
    refreshInformationLine();
}

void MainWindow::stacksWritten(const std::filesystem::path& raw,
                               const std::filesystem::path& sharpened) {
    const session::TSessionSettings& s = core_->settings;
    // With none of the three options chosen there is nothing to hand over, so no thread is
    // started.
    if (!s.formAfterStack_PreviewStack && !s.formAfterStack_SendToPhotoshop &&
        !s.formAfterStack_SendToRegistax) {
        return;
    }
    // Paths and settings are captured as copies, because the work runs on another thread while the
    // user may already be changing the settings here.
    handOff_->run([raw, sharpened, settings = core_->settings] {
        return handoff::stacksWritten(raw, sharpened, settings,
                                      handoff::environmentHandOffOptions());
    });
}

void MainWindow::sendLastStack() {
    const std::string& last = workspace_->session().lastStackPath;
    if (last.empty()) return;
    // Checked here so that a missing choice gives an immediate hint in the status bar and no
    // thread is started for nothing.
    if (handoff::sendStackTargets(core_->settings).empty()) {
        setStatus(session::StatusPanel::message,
                  "Nothing to send: choose where in \"More file options\"");
        return;
    }
    handOff_->run([file = std::filesystem::path(last), settings = core_->settings] {
        return handoff::SendStack(file, settings, handoff::environmentHandOffOptions());
    });
}

void MainWindow::showOutputDirectory() {
    const std::string& last = workspace_->session().lastStackPath;
    if (last.empty()) return;
    handOff_->run([file = std::filesystem::path(last), settings = core_->settings] {
        std::vector<std::string> failures;
        // This call returns one message, empty on success, while the runner expects a list of
        // failures, so the message is wrapped only when there is one.
        std::string failure = handoff::handOff(handoff::Target::folder, file, settings,
                                               handoff::environmentHandOffOptions());
        if (!failure.empty()) failures.push_back(std::move(failure));
        return failures;
    });
}

// Called while the frame view is still being made. The lambdas hold just `this` and look up
// frameView_ and experimental_ when they are called, so neither has to exist yet.
FrameViewLinks MainWindow::frameViewLinks() {
    FrameViewLinks links;
    links.processing = [this] { return processing(); };
    links.statusMessage = [this](std::string_view text) {
        setStatus(session::StatusPanel::message, text);
    };
    links.pointsChanged = [this] { refreshStepButtons(); };
    links.anchorChanged = [this] {
        // A new anchor means a new tracking: the points go and the first frame shows again.
        workspace_->clearPoints();
        refreshStepButtons();
        frameView_->recordingChanged();
    };
    links.settingsChanged = [this] {
        experimental_->showRotation();
        refreshSettingControls();
        refreshInformationLine();
    };
    links.dropped = [this](const QList<QUrl>& urls) {
        if (processing()) return;
        std::vector<std::filesystem::path> paths;
        for (const QUrl& url : urls) {
            // Links to other places than the local disk are skipped, as openPaths works on file
            // paths.
            if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
        }
        openPaths(paths, true);
    };
    return links;
}

void MainWindow::qualityGraphClicked(double fraction, Qt::KeyboardModifiers modifiers) {
    if (processing()) return;
    session::TSessionSettings& settings = core_->settings;
    // The last position, held at 0 when nothing is open. With 401 frames a click at 0.25 moves the
    // slider to 0.25 * 400 = 100.
    const std::int32_t last = std::max(workspace_->session().frames.count - 1, 0);
    frameView_->setSliderPosition(static_cast<std::int32_t>(std::lround(fraction * last)));
    if (modifiers.testFlag(Qt::ControlModifier)) {
        // The best share up to the click becomes the one stack size.
        settings.atFrame1 = settings.atFrame2 = settings.atFrame3 = settings.atFrame4 = 0;
        settings.atPercentage1 = static_cast<std::int32_t>(std::lround(fraction * 100));
        settings.atPercentage2 = settings.atPercentage3 = settings.atPercentage4 = 0;
        refreshSettingControls();
    } else if (modifiers.testFlag(Qt::AltModifier)) {
        // The threshold is stored even while discarding is switched off; the text appears only
        // when it is on. A click at 0.8 keeps the best 80 percent and announces the worst 20.
        settings.discardFraction = std::clamp(fraction, 0.0, 1.0);
        if (settings.DiscardWorstGlobalQuality) {
            setStatus(session::StatusPanel::recording,
                      "Discarding worst " + std::to_string(std::lround((1.0 - fraction) * 100)) +
                          "% of frames");
        }
    }
}

void MainWindow::refreshInformationLine() {
    setInformationLine(app::informationLine(core_->settings, workspace_->session()));
}

// Keeps the window alive while work runs on the GUI thread: first the calls queued for the main
// thread, then Qt's own events. User actions can therefore start in the middle of a run, which is
// why the commands test processing().
void MainWindow::pumpEvents() {
    threadpool::mainThreadQueue().drain();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// --- Window events ---------------------------------------------------------------------

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window gets a show event each time it is shown, also after being hidden; the positions and
    // the command line belong to the first one.
    if (firstShown_) return;
    firstShown_ = true;
    runFinished_ = true;
    const session::TSessionSettings& settings = core_->settings;
    frameView_->move(settings.frame_left, settings.frame_top);
    frameView_->show();
    // The recordings of the command line open together once the window is up; what is not
    // there is named, not silently dropped.
    const auto& recordings = core_->commandLine().recordings;
    if (!recordings.empty()) {
        // A timer of 0 ms defers the opening until control is back in the event loop. The list is
        // captured as a copy for that later call.
        QTimer::singleShot(0, this, [this, recordings] { openPaths(recordings, false, true); });
    }
    const auto& ignored = core_->commandLine().ignored;
    if (!ignored.empty()) {
        std::string names;
        for (const std::string& argument : ignored) {
            LogMessage(" ignoring " + argument + ": not a switch or an existing file or folder");
            names += (names.empty() ? "" : ", ") + argument;
        }
        setStatus(session::StatusPanel::message, "Not found, ignored: " + names);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (processing()) {
        // The run unwinds first; the window closes when it has.
        cancel();
        // Remembered for analyse and runStack, which call close() again once their work has
        // returned.
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    // A field being edited is left first, so that its value is written with the others.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    core_->settings.main_left = x();
    core_->settings.main_top = y();
    core_->settings.frame_left = frameView_->x();
    core_->settings.frame_top = frameView_->y();
    frameView_->setProperty("closing", true);
    frameView_->close();
    // An empty text means the settings were written. A problem does not stop the closing: it is
    // logged and, unless another copy holds the file, reported.
    if (const std::string problem = core_->writeSettings(); !problem.empty()) {
        LogMessage(" " + problem);
        // A read-only copy was the user's choice. At a logout nobody is there to answer a
        // box: the terminal or the session's journal gets it.
        if (!core_->settingsHeldElsewhere()) {
            std::fprintf(stderr, "orvanta: %s\n", problem.c_str());
            if (!closingForSignal_) showMessage("The settings could not be saved: " + problem);
        }
    }
    memoryTimer_.stop();
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!processing() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    // Asked again although dragEnterEvent did so, because a run may have begun while the files
    // were being dragged.
    if (processing()) return;
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
    }
    event->acceptProposedAction();
    openPaths(paths, true);
}

}  // namespace orvanta::gui
