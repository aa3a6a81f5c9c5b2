#include "gui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/ser_fixture.h"
#include "support/synthetic_planet.h"
#include "support/temp_dir.h"
#include "test_window.h"

namespace orvanta::gui {
namespace {

namespace fs = std::filesystem;

// A planet recording whose frames alternate between sharp and blurred looks.
fs::path planetRecording(const testing::TempDir& dir, const std::string& name, int width,
                         int height, int frames) {
    std::mt19937 random(5);
    const auto planet = testing::sharpPlanet(width, height, width / 2.0, height / 2.0,
                                             std::min(width, height) / 3.0);
    const std::vector<std::string> looks = {
        testing::eightBitSamples(planet, 1.0, random),
        testing::eightBitSamples(testing::blurred(planet, 1.5), 1.0, random),
        testing::eightBitSamples(testing::blurred(planet, 3.0), 1.0, random)};
    std::string payload;
    for (int f = 0; f < frames; ++f) payload += looks[static_cast<std::size_t>(f) % looks.size()];
    return dir.write(
        name,
        testing::serFile({.width = width, .height = height, .pixelDepth = 8, .frameCount = frames},
                         payload));
}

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
    void start() {
        window = testWindow(dir.path() / "program",
                            [this](std::string_view text) { messages.emplace_back(text); });
        // Small test frames need small points.
        window->core().settings.MAP_AP_size = 24;
        window->core().settings.multithreading = 2;
        window->show();
        QCoreApplication::processEvents();
    }

    [[nodiscard]] QString labelText(const char* name) const {
        const auto* label = window->findChild<QLabel*>(name);
        return label != nullptr ? label->text() : QString("<no %1>").arg(name);
    }
    [[nodiscard]] QPushButton* button(const char* name) const {
        return window->findChild<QPushButton*>(name);
    }
    [[nodiscard]] QString statusText() const {
        QStringList panels;
        for (const QLabel* label : window->statusBar()->findChildren<QLabel*>()) {
            panels.push_back(label->text());
        }
        return panels.join(" | ");
    }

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

    // A recording that cannot be read says so.
    drop(*window, {dir.write("broken.ser", std::string(40, 'x'))});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("broken.ser"), std::string::npos) << messages[0];
    EXPECT_FALSE(button("btnStack")->isEnabled());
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
}

}  // namespace
}  // namespace orvanta::gui
