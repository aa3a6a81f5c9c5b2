#include "gui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gui/session_signals.h"
#include "image/image_save.h"
#include "support/ser_fixture.h"
#include "support/synthetic_planet.h"
#include "support/synthetic_stars.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "test_window.h"

namespace orvanta::gui {
namespace {

namespace fs = std::filesystem;

// What a file manager hands over when files are dropped on the window.
void drop(QWidget& window, const std::vector<fs::path>& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const fs::path& path : paths) {
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    }
    mime.setUrls(urls);
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted()) return;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &dropped);
}

class MainWindowTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> arguments = {}) {
        window = shownTestWindow(dir.path() / "program", messages, std::move(arguments));
    }

    [[nodiscard]] QString labelText(const char* name) const {
        const auto* label = window->findChild<QLabel*>(name);
        return label != nullptr ? label->text() : QString("<no %1>").arg(name);
    }
    [[nodiscard]] QPushButton* button(const char* name) const {
        return window->findChild<QPushButton*>(name);
    }
    /// "Place AP grid" in the frame view: "3) Stack" needs points.
    void placeGrid() const {
        QTest::mouseClick(window->frameView().findChild<QPushButton*>("btnPlaceAPs"),
                          Qt::LeftButton);
    }
    [[nodiscard]] QString statusText() const { return statusPanelsText(*window); }

    testing::TempDir dir;
    std::unique_ptr<MainWindow> window;
    std::vector<std::string> messages;
};

TEST_F(MainWindowTest, ADroppedRecordingOpensAndCtrlShiftSStacksIt) {
    start();
    EXPECT_EQ(labelText("lblProgress_Notes"), "0 recordings open");
    EXPECT_FALSE(button("btnStack")->isEnabled());
    const fs::path ser = planetRecording(dir, "jup.ser", 96, 80, 12);

    drop(*window, {ser});
    EXPECT_EQ(labelText("lblProgress_Notes"), "1 recording open");
    EXPECT_TRUE(statusText().contains("#F 12")) << statusText().toStdString();
    EXPECT_TRUE(statusText().contains("jup.ser")) << statusText().toStdString();
    // Stacking needs points.
    EXPECT_FALSE(button("btnStack")->isEnabled());
    placeGrid();
    ASSERT_GT(window->workspace().session().frames.numAlignmentPoints, 0);
    ASSERT_TRUE(button("btnStack")->isEnabled());

    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(labelText("lblProgress_Notes"), "Done!") << messages.size();
    EXPECT_TRUE(messages.empty()) << messages.front();
    const auto& written = window->workspace().session().outputsWritten;
    ASSERT_EQ(written.size(), 1u);
    // Beside the recording, in the folder of its stack size.
    EXPECT_EQ(written[0].parent_path(), dir.path() / "QZ_p50");
    EXPECT_TRUE(fs::is_regular_file(written[0]));
    EXPECT_TRUE(labelText("lblProgress_MAP2_Time").endsWith(" sec."))
        << labelText("lblProgress_MAP2_Time").toStdString();
    // The window is usable again.
    EXPECT_TRUE(button("btnStack")->isEnabled());
    EXPECT_FALSE(button("btnCancel")->isEnabled());

    QTest::keyClick(window.get(), Qt::Key_F5);
    const fs::path debug = dir.path() / "program" / "debug_data";
    EXPECT_TRUE(fs::is_regular_file(debug / "mainMain_0.1.0.1.jpg"));
}

TEST_F(MainWindowTest, DropsThatOpenNothingChangeNothing) {
    start();
    const fs::path ser = planetRecording(dir, "jup.ser", 96, 80, 6);
    drop(*window, {ser});
    ASSERT_EQ(labelText("lblProgress_Notes"), "1 recording open");

    // Nothing the program reads: the open recording stays.
    drop(*window, {dir.write("notes.txt", "clear skies")});
    EXPECT_EQ(labelText("lblProgress_Notes"), "No valid files dropped!");
    EXPECT_EQ(window->workspace().session().currentContainerName, ser.string());
    EXPECT_TRUE(messages.empty());

    // A recording that cannot be read says so, and the one in hand stays open.
    drop(*window, {dir.write("broken.ser", std::string(40, 'x'))});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("broken.ser"), std::string::npos) << messages[0];
    EXPECT_EQ(window->workspace().session().currentContainerName, ser.string());
    EXPECT_TRUE(button("btnAnalyse")->isEnabled());
}

// Another video type goes through the ffmpeg program on its way in.
TEST_F(MainWindowTest, AVideoOfAnotherTypeIsConvertedWhenDropped) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the ffmpeg program is not installed";
    }
    start();
    const fs::path mp4 = dir.path() / "clip.mp4";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 "
                           "-frames:v 5 -pix_fmt yuv420p '" +
                           mp4.string() + "'")
                              .c_str()),
              0);
    drop(*window, {mp4});
    EXPECT_EQ(labelText("lblProgress_Notes"), "1 recording open");
    EXPECT_EQ(window->workspace().session().currentContainerName, mp4.string() + ".avi");
    EXPECT_TRUE(statusText().contains("#F 5")) << statusText().toStdString();
    EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindowTest, CancelDuringTheAnalysisEndsTheRunAndTheWindowStaysUsable) {
    start();
    const fs::path ser = planetRecording(dir, "long.ser", 640, 480, 300);
    const fs::path other = planetRecording(dir, "other.ser", 96, 80, 6);
    drop(*window, {ser});
    ASSERT_EQ(labelText("lblProgress_Notes"), "1 recording open");

    // Once the analysis runs: a drop (ignored) and "Cancel...".
    bool cancelled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto* icon = window->findChild<QLabel*>("im2");
        if (cancelled || icon->property("stageState").toInt() !=
                             static_cast<int>(session::StageState::running)) {
            return;
        }
        drop(*window, {other});
        // Keys are not for a running window either.
        QTest::keyClick(window.get(), Qt::Key_H, Qt::ControlModifier);
        QTest::mouseClick(button("btnCancel"), Qt::LeftButton);
        cancelled = true;
    });
    poll.start(2);
    QTest::mouseClick(button("btnAnalyse"), Qt::LeftButton);
    poll.stop();

    ASSERT_TRUE(cancelled);
    EXPECT_EQ(labelText("lblProgress_Buffer_Time"), "N/A");
    EXPECT_EQ(labelText("lblProgress_Notes"), "Processing Cancelled!");
    EXPECT_EQ(window->workspace().session().currentContainerName, ser.string());
    EXPECT_FALSE(window->workspace().session().frames.qualityEstimated);
    EXPECT_TRUE(button("btnAnalyse")->isEnabled());
    EXPECT_FALSE(button("btnCancel")->isEnabled());
    EXPECT_FALSE(window->core().settings.rowNoiseCorrection);
}

// The window answers while a long recording is analysed and stacked: the event loop never
// waits long between two turns. The figure goes to the test's output.
TEST_F(MainWindowTest, TheWindowStaysResponsiveDuringALongRun) {
    start();
    const fs::path ser = planetRecording(dir, "long.ser", 160, 120, 1000);
    drop(*window, {ser});
    ASSERT_EQ(labelText("lblProgress_Notes"), "1 recording open");
    placeGrid();

    std::chrono::steady_clock::time_point last{};
    std::chrono::steady_clock::duration longest{};
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        if (last != std::chrono::steady_clock::time_point{})
            longest = std::max(longest, now - last);
        last = now;
    });
    beat.start(1);
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    beat.stop();

    ASSERT_EQ(labelText("lblProgress_Notes"), "Done!");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    std::printf("longest gap between two event-loop turns during the run: %lld ms\n",
                static_cast<long long>(ms));
    RecordProperty("longestGapMs", static_cast<int>(ms));
#ifndef __SANITIZE_ADDRESS__
    // A sanitizer build runs several times slower: there the figure is only reported.
    EXPECT_LT(ms, 100);
#endif
}

// "Limit Frames" restricts the videos opened after it; "Expand" (with /expanding) cuts the
// open recording into pieces that the next run takes one after another.
TEST_F(MainWindowTest, LimitFramesAndExpandPanels) {
    start({"/expanding"});
    const fs::path ser = planetRecording(dir, "jup.ser", 96, 80, 12);
    auto* limitLabel = window->findChild<QLabel*>("lblLimitFrames");
    auto* expandLabel = window->findChild<QLabel*>("lblExpand");
    auto* limitPanel = window->findChild<QWidget*>("limitFramesPanel");
    auto* expandPanel = window->findChild<QWidget*>("expandPanel");
    const auto field = [&](const char* name) { return window->findChild<QLineEdit*>(name); };

    QTest::mouseClick(limitLabel, Qt::LeftButton);
    ASSERT_TRUE(limitPanel->isVisible());
    field("editMinFrame")->setText("2");
    field("editMaxFrame")->setText("5");
    window->findChild<QCheckBox*>("checkLimitFrames")->setChecked(true);
    EXPECT_TRUE(limitLabel->styleSheet().contains("yellow"));
    drop(*window, {ser});
    // Frames 2 up to (not including) 5.
    EXPECT_TRUE(statusText().contains("#F 3")) << statusText().toStdString();
    window->findChild<QCheckBox*>("checkLimitFrames")->setChecked(false);

    drop(*window, {ser});
    ASSERT_TRUE(statusText().contains("#F 12")) << statusText().toStdString();
    ASSERT_TRUE(expandLabel->isVisible());
    QTest::mouseClick(expandLabel, Qt::LeftButton);
    EXPECT_TRUE(expandPanel->isVisible());
    EXPECT_FALSE(limitPanel->isVisible());  // one panel at a time
    field("editExpandMax")->setText("");    // not a number: the last frame
    field("editExpandFrames")->setText("4");
    field("editExpandInterval")->setText("4");
    QTest::mouseClick(window->findChild<QPushButton*>("btnExpand"), Qt::LeftButton);
    EXPECT_FALSE(expandPanel->isVisible());
    // Frames 0..11 every 4 frames: pieces at 0 and 4 (8 would end short), after the recording.
    EXPECT_EQ(window->workspace().source().numContainers(), 3);
    EXPECT_EQ(window->workspace().startIndex(), 1);
    EXPECT_EQ(labelText("lblProgress_Notes"), "3 recordings open");
}

// Leaving the program writes the settings file with both windows' places; the next start
// puts the windows there again.
TEST_F(MainWindowTest, TheWindowPlacesAreKeptAcrossARestart) {
    start();
    window->move(40, 30);
    window->frameView().move(300, 50);
    QCoreApplication::processEvents();
    QTest::mouseClick(window->findChild<QLabel*>("lblSSE"), Qt::LeftButton);
    EXPECT_EQ(labelText("lblSSE"), "Old");
    EXPECT_FALSE(window->core().sse2());
    ASSERT_TRUE(window->close());
    window.reset();
    const std::string ini = testing::TempDir::read(dir.path() / "program" / "Orvanta.ini");
    EXPECT_NE(ini.find("main_left=40"), std::string::npos) << ini;
    EXPECT_NE(ini.find("frame_top=50"), std::string::npos) << ini;

    start();
    EXPECT_EQ(window->pos(), QPoint(40, 30));
    EXPECT_EQ(window->frameView().pos(), QPoint(300, 50));
}

// The settings belong to the first copy: a second one started meanwhile says so, runs on
// read-only, and writes nothing when it ends. A logout (SIGTERM) writes them as a quit does.
TEST_F(MainWindowTest, ASecondCopyLeavesTheSettingsAloneAndSigtermWritesThem) {
    start();
    const fs::path ini = dir.path() / "program" / "Orvanta.ini";
    EXPECT_TRUE(window->confirmSecondCopy());
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(window->findChild<QLabel*>("lblSettingsNote")->isVisible());

    std::vector<std::string> said;
    auto second = shownTestWindow(dir.path() / "program", said);
    EXPECT_TRUE(second->confirmSecondCopy());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("Orvanta is already running with the settings file " + ini.string(), 0),
              0u)
        << said[0];
    const auto* note = second->findChild<QLabel*>("lblSettingsNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "Settings read-only");
    saveScreenshot(*second, "main_window_read_only");
    second->core().settings.gradientScale = 7;
    ASSERT_TRUE(second->close());
    second.reset();
    EXPECT_FALSE(fs::exists(ini));
    EXPECT_EQ(said.size(), 1u);  // no box about the settings it was not to write

    window->core().settings.gradientScale = 5;
    const SessionSignals sessionSignals([this](int) { window->closeForSignal(); });
    std::raise(SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), testing::kGuiGuardMs);
    EXPECT_NE(testing::TempDir::read(ini).find("gradientScale=5"), std::string::npos);
}

// Settings that cannot be saved are said in the window at the start and again when it
// closes, and a settings file that cannot be read when the window opens, not only in the log.
TEST_F(MainWindowTest, SettingsThatCannotBeSavedAreSaid) {
    const fs::path blocker = dir.write("blocker", "");
    auto blocked = testWindow(blocker / "program",
                              [this](std::string_view text) { messages.emplace_back(text); });
    blocked->show();
    const auto* note = blocked->findChild<QLabel*>("lblSettingsNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "Settings will not be saved");
    EXPECT_TRUE(note->toolTip().contains("Not a directory")) << note->toolTip().toStdString();
    ASSERT_TRUE(blocked->close());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("The settings could not be saved: ", 0), 0u) << messages[0];
    blocked.reset();

    // A settings file that cannot be read: the defaults stand, and the window says so.
    fs::create_directories(dir.path() / "program" / "Orvanta.ini");
    start();
    const auto* unread = window->findChild<QLabel*>("lblSettingsNote");
    EXPECT_TRUE(unread->isVisible());
    EXPECT_EQ(unread->text(), "Settings file not read: defaults in use");
    EXPECT_TRUE(unread->toolTip().contains("is a folder")) << unread->toolTip().toStdString();
}

// What the command line names opens as a drop would, folders of images too; what is not
// there is named in the status bar.
TEST_F(MainWindowTest, TheCommandLineOpensFoldersAndNamesWhatIsMissing) {
    const fs::path folder = dir.path() / "frames";
    fs::create_directories(folder);
    image::TImgWord frame;
    image::setSizeImgWord(frame, 64, 48, true);
    for (int k = 0; k < 3; ++k) {
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x)
                image::row(frame, y)[x] = static_cast<std::uint16_t>(x * 500 + k);
        }
        ASSERT_TRUE(
            image::saveImgWord(frame, folder / ("f" + std::to_string(k) + ".png"), false).ok);
    }
    start({folder.string(), (dir.path() / "missing.ser").string()});
    QTRY_COMPARE_WITH_TIMEOUT(labelText("lblProgress_Notes"), QString("1 recording open"),
                              testing::kGuiGuardMs);
    EXPECT_TRUE(statusText().contains("#F 3")) << statusText().toStdString();
    EXPECT_TRUE(statusText().contains(
        "Not found, ignored: " + QString::fromStdString((dir.path() / "missing.ser").string())))
        << statusText().toStdString();
    EXPECT_TRUE(messages.empty());
}

// A single colour picture offers "RGB Align Image", which needs an alignment point to work.
TEST_F(MainWindowTest, ASingleColourImageOffersRGBAlignImage) {
    start();
    image::TImgWordRGB picture;
    image::setSizeImgWordRGB(picture, 64, 48);
    for (std::int32_t y = 0; y < 48; ++y) {
        for (std::int32_t x = 0; x < 64; ++x) {
            picture.R.pixels[y][x] = static_cast<std::uint16_t>(x * 900);
            picture.G.pixels[y][x] = static_cast<std::uint16_t>(y * 1200);
            picture.B.pixels[y][x] = 20000;
        }
    }
    fs::create_directories(dir.path() / "shots");
    const fs::path png = dir.path() / "shots" / "mars.png";
    ASSERT_TRUE(image::saveImgWordRGB(picture, png).ok);
    drop(*window, {png});
    ASSERT_EQ(labelText("lblProgress_Notes"), "1 recording open");
    QPushButton* align = button("btnRGBAlignImage");
    ASSERT_TRUE(align->isVisible());
    QTest::mouseClick(align, Qt::LeftButton);
    EXPECT_TRUE(statusText().contains("Don't be silly, I need an alignmentpoint please!"))
        << statusText().toStdString();

    drop(*window, {planetRecording(dir, "jup.ser", 96, 80, 6)});
    EXPECT_FALSE(align->isVisible());
}

#ifdef ORVANTA_SYNTH_PATH
// After a surface recording was tracked, "Cropped" and "Expand" change the output window at
// once: the area every frame covers is smaller than the area any frame covers.
TEST_F(MainWindowTest, TheSurfaceSizeChoiceFollowsTheTrackedShifts) {
    const fs::path moon = dir.path() / "moon.ser";
    ASSERT_EQ(std::system(("'" + std::string(ORVANTA_SYNTH_PATH) + "' '" + moon.string() +
                           "' --frames 16 --width 320 --height 240 --subject surface -q")
                              .c_str()),
              0);
    start();
    QTest::mouseClick(window->findChild<QRadioButton*>("checkSurface"), Qt::LeftButton);
    ASSERT_TRUE(window->core().settings.Surface);
    drop(*window, {moon});
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    const session::TProcessingSession& session = window->workspace().session();
    ASSERT_TRUE(session.frames.surfaceScanned);
    ASSERT_TRUE(window->core().settings.MaximumSize);
    const std::int32_t expanded = session.outputWidth;

    QTest::mouseClick(window->findChild<QRadioButton*>("radioOptimalSize"), Qt::LeftButton);
    EXPECT_FALSE(window->core().settings.MaximumSize);
    EXPECT_LT(session.outputWidth, expanded);
    QTest::mouseClick(window->findChild<QRadioButton*>("radioMaximumSize"), Qt::LeftButton);
    EXPECT_EQ(session.outputWidth, expanded);
}
#endif

// The calibration keys toggle their menu item only when pressed with Ctrl alone, and the
// information line follows.
TEST_F(MainWindowTest, CalibrationKeysToggleTheirItemsAndTheInformationLine) {
    start();
    const session::TSessionSettings& settings = window->core().settings;
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool column, row, background;
        const char* line;
    };
    for (const Case& c : {
             Case{Qt::Key_V, Qt::ControlModifier, true, false, false, "buffering, cV (20%)"},
             Case{Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier, true, false, false,
                  "buffering, cV (20%)"},
             Case{Qt::Key_H, Qt::ControlModifier | Qt::AltModifier, true, false, false,
                  "buffering, cV (20%)"},
             Case{Qt::Key_H, Qt::ControlModifier, true, true, false, "buffering, cV , cH (20%)"},
             Case{Qt::Key_O, Qt::ControlModifier, true, true, true,
                  "buffering, cV , cH (20%),black=10%"},
             Case{Qt::Key_V, Qt::ControlModifier, false, true, true,
                  "buffering, cH (20%),black=10%"},
         }) {
        SCOPED_TRACE(c.line);
        QTest::keyClick(window.get(), c.key, c.modifiers);
        EXPECT_EQ(settings.columnNoiseCorrection, c.column);
        EXPECT_EQ(settings.rowNoiseCorrection, c.row);
        EXPECT_EQ(settings.applyNewBackground, c.background);
        EXPECT_EQ(labelText("lblInformation").toStdString(), c.line);
    }
}

}  // namespace
}  // namespace orvanta::gui

namespace orvanta::gui {
namespace {

// A 16-bit star field whose frame k is shifted by (k, −k / 2) pixels and turned by 0.1° · k.
fs::path starRecording(const testing::TempDir& dir, int frames) {
    constexpr int kWidth = 200;
    constexpr int kHeight = 160;
    const auto stars = testing::scatterStars(kWidth, kHeight, 25, 18.0, 24.0, 3000.0, 30000.0, 2);
    std::vector<testing::StarMotion> motions;
    for (int k = 0; k < frames; ++k) motions.push_back({0.1 * k, 1.0 * k, -0.5 * k, false});
    const fs::path file = dir.path() / "field.ser";
    std::ofstream(file, std::ios::binary)
        << testing::starFieldSer(kWidth, kHeight, stars, motions, 1.2, 1000.0, 16);
    return file;
}

TEST_F(MainWindowTest, StarTrekEngageTracksTheStarsOfTheOpenRecording) {
    start();
    drop(*window, {starRecording(dir, 6)});
    app::Workspace& workspace = window->workspace();
    ASSERT_EQ(workspace.session().frames.count, 6);
    // Nothing to save before a pass.
    EXPECT_FALSE(workspace.saveStarFields(dir.path() / "fields.txt"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], " Starfield not ready! Exiting ");
    EXPECT_FALSE(fs::exists(dir.path() / "fields.txt"));

    auto* engage = button("Button5");
    ASSERT_NE(engage, nullptr);
    EXPECT_FALSE(engage->isVisible());  // the window does not show it
    EXPECT_EQ(engage->text(), "StarTrek! Engage!");
    engage->click();
    const session::TProcessingSession& session = workspace.session();
    EXPECT_TRUE(session.starAlignment);
    EXPECT_FALSE(session.processing);
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d{3}s$").match(labelText("Label32")).hasMatch())
        << labelText("Label32").toStdString();
    const session::TFrameInformation& last = session.frames.items[5];
    EXPECT_NEAR(last.deepskyX, 5.0, 0.05);
    EXPECT_NEAR(last.deepskyY, -2.5, 0.05);
    EXPECT_NEAR(last.surfaceRotation, -0.5, 0.005);
    EXPECT_TRUE(button("btnAnalyse")->isEnabled());
    EXPECT_TRUE(workspace.saveStarFields(dir.path() / "fields.txt"));
    const std::string saved = testing::TempDir::read(dir.path() / "fields.txt");
    EXPECT_EQ(saved.rfind((dir.path() / "field.ser").string() + "\r\n6\r\nFrame\r\n0\r\n", 0), 0u)
        << saved.substr(0, 80);

    // "Ignore Rotation": shifts only.
    window->findChild<QCheckBox*>("checkIgnoreRotation")->setChecked(true);
    engage->click();
    EXPECT_EQ(session.frames.items[5].surfaceRotation, 0.0);
    EXPECT_NEAR(session.frames.items[5].deepskyX, 5.0, 0.5);
}

// Star-field mode is chosen in the settings file; the first opened recording applies it.
TEST_F(MainWindowTest, TheSettingsFileChoosesStarFieldModeAndCtrlShiftSStacksIt) {
    fs::create_directories(dir.path() / "program");
    dir.write("program/Orvanta.ini", "[Stabilization]\r\nPlanet=0\r\nSurface=0\r\nDeepsky=1\r\n");
    start();
    drop(*window, {starRecording(dir, 8)});
    const auto* deepsky = window->findChild<QCheckBox*>("checkDeepSky");
    ASSERT_NE(deepsky, nullptr);
    EXPECT_TRUE(deepsky->isChecked());
    EXPECT_FALSE(deepsky->isVisible());
    // The sky is dark: points need a low brightness threshold.
    window->core().settings.MAP_Background_threshold = 1;
    placeGrid();
    ASSERT_TRUE(button("btnStack")->isEnabled());

    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(labelText("lblProgress_Notes"), "Done!");
    // The reference stage says it has no star-field form and the run goes on.
    EXPECT_EQ(messages, std::vector<std::string>{"DS Not implemented!!! STOP THIS MADNESS"});
    const session::TProcessingSession& session = window->workspace().session();
    EXPECT_TRUE(session.starAlignment);
    EXPECT_NEAR(session.frames.items[7].deepskyX, 7.0, 0.1);
    ASSERT_EQ(session.outputsWritten.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(session.outputsWritten[0]));
}

}  // namespace
}  // namespace orvanta::gui
