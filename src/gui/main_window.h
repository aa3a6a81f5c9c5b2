#pragma once

#include <QMainWindow>
#include <QTimer>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_core.h"
#include "app/workspace.h"
#include "gui/floating_panels.h"
#include "gui/frame_view_window.h"
#include "session/host.h"

class QAction;
class QImage;
class QKeySequence;
class QLabel;
class QMenu;
class QPushButton;
class QString;

namespace Ui {
class MainWindow;
}

namespace orvanta::gui {

class AboutWindow;
class AfterStackWindow;
class ExperimentalWindow;
class FolderMonitoring;
class HandOffRunner;
class QualityGraph;
class SettingsPanel;

/// The main window: the three steps, the progress of a run, the memory display and the
/// menus. It is the host of the processing (every stage row, bar, panel and message goes
/// through it) and owns the program core and the one workspace. Runs stay on the GUI thread;
/// `pumpEvents` keeps the window alive and "Cancel..." usable while a stage polls.
class MainWindow : public QMainWindow, public session::Host {
    Q_OBJECT

public:
    explicit MainWindow(app::StartupOptions options, QWidget* parent = nullptr);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    [[nodiscard]] app::ProgramCore& core() noexcept { return *core_; }
    [[nodiscard]] app::Workspace& workspace() noexcept { return *workspace_; }
    [[nodiscard]] bool processing() const noexcept;
    [[nodiscard]] FrameViewWindow& frameView() noexcept { return *frameView_; }
    [[nodiscard]] ExperimentalWindow& experimentalWindow() noexcept { return *experimental_; }
    [[nodiscard]] AfterStackWindow& afterStackWindow() noexcept { return *afterStack_; }
    [[nodiscard]] SettingsPanel& settingsPanel() noexcept { return *settingsPanel_; }
    [[nodiscard]] HandOffRunner& handOffRunner() noexcept { return *handOff_; }
    [[nodiscard]] FolderMonitoring& folderMonitoring() noexcept { return *monitoring_; }

    /// Opens what was dropped or named on the command line (ignored while a run goes on).
    /// With `keepOnFailure` (a drop) paths that cannot be opened leave the open recording
    /// as it was; with `namedOnPurpose` (the command line) every path must open, and the
    /// reader says what is wrong with one that does not.
    void openPaths(const std::vector<std::filesystem::path>& paths, bool keepOnFailure = false,
                   bool namedOnPurpose = false);
    /// When another running copy owns the settings file: says so and asks whether to run on
    /// without saving the settings. False when the user chose to quit.
    [[nodiscard]] bool confirmSecondCopy();
    /// Closes the window as Ctrl+Q does, for a signal that ends the session (logout,
    /// shutdown): the settings are written, and no box waits for an answer.
    void closeForSignal();
    /// "2) Analyse", "3) Stack" and "Cancel...".
    void analyse();
    void stack();
    /// "StarTrek! Engage!" (not shown): the star-tracking pass on its own.
    void trackStars();
    void cancel();
    /// "Close".
    void closeRecording();
    /// "Save Debugging Screenshots" (F5): the windows as JPEG in the debug folder.
    void saveScreenshots();
    /// Ctrl+C and Ctrl+Shift+C: the frame view's picture, without or with the points, to
    /// the clipboard and as JPEG into the debug folder.
    void copyFramePicture(bool withPoints);
    /// The settings controls show the settings again, with what depends on the colour type
    /// in force; call it after an opening, a run or a menu that changed settings.
    void refreshSettingControls();
    /// "Send Stack To .. " (F11) and "(re)send": the last stack to the targets chosen in
    /// "What to do after Stacking?".
    void sendLastStack();
    /// "Show Output Directory" (F10): the file manager showing the last stack.
    void showOutputDirectory();

    /// Tests read the messages instead of closing boxes: with a sink set, a message goes to
    /// it and no box is shown.
    void setMessageSink(std::function<void(std::string_view)> sink) {
        messageSink_ = std::move(sink);
    }

    // session::Host
    void setStageState(session::Stage stage, session::StageState state) override;
    void setStageTime(session::Stage stage, std::string_view label) override;
    void setProgress(session::ProgressBar bar, int position, int maximum) override;
    void setStatus(session::StatusPanel panel, std::string_view text) override;
    void setNote(std::string_view text) override;
    void setMemoryNote(std::string_view text, bool highlighted) override;
    void setMemoryUsage(std::string_view usage, std::string_view figures) override;
    void showMessage(std::string_view text) override;
    void setInformationLine(std::string_view text) override;
    void setControlEnabled(session::Control control, bool enabled) override;
    void showFrame(int frameNumber) override;
    void redrawFrame() override;
    void stacksWritten(const std::filesystem::path& raw,
                       const std::filesystem::path& sharpened) override;
    void pumpEvents() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void buildShortcuts();
    /// A menu item running `command` (outside a run only), with its key.
    QAction* addCommand(QMenu* menu, const QString& caption, const QKeySequence& keys,
                        std::function<void()> command);
    /// A checkable menu item bound to a settings field; `changesFrames` marks the frames as
    /// not analysed when it changes.
    QAction* addCheck(QMenu* menu, const QString& caption, bool& field, const QKeySequence& keys,
                      bool changesFrames);
    /// Checks and enabling of the menu items from the settings and the session.
    void refreshMenus();
    void openWithDialog(bool imagesFirst);
    void loadMaster(app::MasterKind kind);
    void createMasterFrame();
    /// "Save Stack As" (`power` 1) and its hidden variant.
    void saveStackAs(double power);
    void chooseColour(std::int32_t color);
    /// "Expand": the pieces of the active recording become the recordings of the next run.
    void expandRecording();
    /// The "SSE" label: the vector kernels off or on again.
    void toggleSse2();
    void buildStatusBar();
    /// The status bar's note on the settings: read-only, or why they cannot be saved.
    void showSettingsNote();
    /// A picture as JPEG (quality 90) in the debug folder, named `stem` + "_" + version.
    void saveDebugPicture(const QImage& image, const std::string& stem);
    [[nodiscard]] FrameViewLinks frameViewLinks();
    /// A click in the quality graph: the frame there; with Ctrl the stack size, with Alt the
    /// share of frames kept.
    void qualityGraphClicked(double fraction, Qt::KeyboardModifiers modifiers);
    /// The window after an opening or a run: the note, the panels and which steps may start.
    void showOpening(const app::OpenOutcome& outcome);
    void refreshInformationLine();
    /// The frame view and the quality graph after a run.
    void afterRun();
    /// "3) Stack" itself, also when folder monitoring starts it.
    void runStack();
    /// Folder monitoring's opening of a new recording as the only one: no message when it
    /// fails, and the recording in hand stays. Whether it opened with frames.
    bool openMonitored(const std::filesystem::path& path);
    void refreshStepButtons();
    /// Everything but "Cancel..." during a run, all of it after.
    void setControlsEnabled(bool enabled);
    [[nodiscard]] QLabel* stageIcon(session::Stage stage) const;
    [[nodiscard]] QLabel* stageTime(session::Stage stage) const;
    std::unique_ptr<Ui::MainWindow> ui_;
    std::unique_ptr<app::ProgramCore> core_;
    std::unique_ptr<app::Workspace> workspace_;
    std::unique_ptr<FrameViewWindow> frameView_;
    QualityGraph* qualityGraph_ = nullptr;
    std::unique_ptr<ExperimentalWindow> experimental_;
    std::unique_ptr<AboutWindow> about_;
    std::unique_ptr<AfterStackWindow> afterStack_;
    std::unique_ptr<HandOffRunner> handOff_;
    std::unique_ptr<SettingsPanel> settingsPanel_;
    std::unique_ptr<FolderMonitoring> monitoring_;
    std::array<QLabel*, 4> statusPanels_{};
    QLabel* settingsNote_ = nullptr;
    LimitFramesPanel* limitPanel_ = nullptr;
    QPushButton* rgbAlignButton_ = nullptr;
    ExpandPanel* expandPanel_ = nullptr;
    std::vector<QMenu*> menus_;
    QAction* closeAction_ = nullptr;
    QAction* saveStackAsAction_ = nullptr;
    QAction* powerSaveAction_ = nullptr;
    QAction* sendStackAction_ = nullptr;
    QAction* showOutputAction_ = nullptr;
    QAction* loadFlatAction_ = nullptr;
    QAction* clearMastersAction_ = nullptr;
    QAction* variableTransparencyAction_ = nullptr;
    QTimer memoryTimer_;
    std::function<void(std::string_view)> messageSink_;
    bool firstShown_ = false;
    bool converting_ = false;
    bool cancelConversion_ = false;
    bool closeAfterRun_ = false;
    bool closingForSignal_ = false;
    // Set when the window is first shown and at the end of every run; folder monitoring
    // starts a run only then.
    bool runFinished_ = false;
};

}  // namespace orvanta::gui
