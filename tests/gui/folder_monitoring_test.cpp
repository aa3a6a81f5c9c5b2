#include "gui/folder_monitoring.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/planet_recording.h"
#include "support/temp_dir.h"
#include "test_window.h"

namespace orvanta::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderMonitoringTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> arguments) {
        window = shownTestWindow(dir.path() / "program", messages, std::move(arguments));
    }
    [[nodiscard]] QCheckBox* box() const {
        return window->findChild<QCheckBox*>("checkMonitorFolder");
    }
    [[nodiscard]] std::string current() const {
        return window->workspace().session().currentContainerName;
    }
    /// A planet recording opened, given points and stacked with Ctrl+Shift+S.
    void stackFirstRecording() {
        window->openPaths({planetRecording(dir, "jup_000.ser", 96, 80, 6)});
        QTest::mouseClick(window->frameView().findChild<QPushButton*>("btnPlaceAPs"),
                          Qt::LeftButton);
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(window->findChild<QLabel*>("lblProgress_Notes")->text(), "Done!");
    }
    /// A recording made beside the watched folder, to be written into it.
    [[nodiscard]] fs::path made(const std::string& name, int frames = 6) const {
        fs::create_directories(dir.path() / "made");
        return testing::writePlanetRecording(dir, "made/" + name, 96, 80, frames, 7);
    }
    /// One scan and one check, as the two timers make them.
    void tick() const {
        window->folderMonitoring().scanFolder();
        window->folderMonitoring().checkQueue();
    }

    testing::TempDir dir;
    std::unique_ptr<MainWindow> window;
    std::vector<std::string> messages;
};

TEST_F(FolderMonitoringTest, TheBoxAppearsOnlyWhenStartedForItAfterAPlanetStack) {
    struct Case {
        std::vector<std::string> arguments;
        bool surface;
        bool shown;
    };
    for (const Case& c : {Case{{}, false, false}, Case{{"/monitoring"}, false, true},
                          Case{{"/monitoring"}, true, false}}) {
        SCOPED_TRACE(std::to_string(c.arguments.size()) + (c.surface ? " surface" : " planet"));
        start(c.arguments);
        ASSERT_NE(box(), nullptr);
        EXPECT_FALSE(box()->isVisible());
        window->openPaths({planetRecording(dir, "jup_000.ser", 96, 80, 6)});
        if (c.surface) {
            window->findChild<QRadioButton*>("checkSurface")->click();
        }
        QTest::mouseClick(window->frameView().findChild<QPushButton*>("btnPlaceAPs"),
                          Qt::LeftButton);
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(box()->isVisible(), c.shown);
        EXPECT_EQ(box()->text(), " Monitor Folder");
        window.reset();
    }
}

TEST_F(FolderMonitoringTest, NewRecordingsAreStackedOnceCompleteOneAfterAnother) {
    start({"/monitoring"});
    stackFirstRecording();
    ASSERT_TRUE(box()->isVisible());
    FolderMonitoring& monitoring = window->folderMonitoring();
    box()->click();
    EXPECT_TRUE(monitoring.monitoring());
    EXPECT_TRUE(monitoring.timersActive());
    EXPECT_EQ(box()->text(), " Monitoring, 0 files in queue");
    // The test makes the scans and checks itself.
    monitoring.setIntervals(3600 * 1000, 3600 * 1000);
    const std::string first = current();

    // Copied in slowly: not opened while it grows.
    const std::string bytes = testing::TempDir::read(made("Jup_001.SER"));
    {
        std::ofstream out(dir.path() / "Jup_001.SER", std::ios::binary);
        for (std::size_t at = 0; at < bytes.size(); at += bytes.size() / 4 + 1) {
            out.write(bytes.data() + at, static_cast<std::streamsize>(
                                             std::min(bytes.size() / 4 + 1, bytes.size() - at)));
            out.flush();
            tick();
            EXPECT_EQ(current(), first);
        }
    }
    window->folderMonitoring().scanFolder();
    EXPECT_EQ(box()->text(), " Monitoring, 1 files in queue");
    tick();  // unchanged since the last look: opened and stacked
    EXPECT_EQ(current(), (dir.path() / "Jup_001.SER").string());
    EXPECT_EQ(window->findChild<QLabel*>("lblProgress_Notes")->text(), "Done!");
    ASSERT_EQ(window->workspace().session().outputsWritten.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(window->workspace().session().outputsWritten[0]));
    EXPECT_EQ(box()->text(), " Monitoring, 0 files in queue");
    // Seen once: never stacked again, even when written to.
    std::ofstream(dir.path() / "Jup_001.SER", std::ios::app) << "x";
    tick();
    tick();
    EXPECT_EQ(monitoring.queueLength(), 0u);

    // An unreadable file is skipped without a box; the recording in hand stays.
    dir.write("broken.ser", std::string(5000, '0'));
    tick();
    tick();
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(current(), (dir.path() / "Jup_001.SER").string());
    EXPECT_EQ(monitoring.queueLength(), 0u);

    // A recording that arrives during a run waits in the queue and is stacked next.
    fs::copy_file(made("jup_002.ser"), dir.path() / "jup_002.ser");
    tick();  // queued and looked at
    QTimer::singleShot(0, window.get(), [&] {
        // Within the run that the next check starts.
        ASSERT_TRUE(window->processing());
        fs::copy_file(made("jup_003.ser"), dir.path() / "jup_003.ser");
        monitoring.scanFolder();
        monitoring.checkQueue();  // looked at, but no new run while one goes on
    });
    monitoring.checkQueue();
    EXPECT_EQ(current(), (dir.path() / "jup_002.ser").string());
    EXPECT_EQ(monitoring.queueLength(), 1u);
    tick();
    EXPECT_EQ(current(), (dir.path() / "jup_003.ser").string());
    EXPECT_EQ(window->findChild<QLabel*>("lblProgress_Notes")->text(), "Done!");

    // "Cancel..." during a monitored run ends monitoring.
    fs::copy_file(made("jup_004.ser", 40), dir.path() / "jup_004.ser");
    tick();
    // Pressed once the run has enabled it.
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        auto* cancel = window->findChild<QPushButton*>("btnCancel");
        if (!cancel->isEnabled()) return;
        cancel->click();
        press.stop();
    });
    press.start(1);
    monitoring.checkQueue();
    EXPECT_EQ(current(), (dir.path() / "jup_004.ser").string());
    EXPECT_EQ(window->findChild<QLabel*>("lblProgress_Notes")->text(), "Processing Cancelled!");
    EXPECT_FALSE(box()->isChecked());
    EXPECT_FALSE(monitoring.monitoring());
    EXPECT_FALSE(monitoring.timersActive());
    EXPECT_EQ(box()->text(), " Monitor Folder");
}

}  // namespace
}  // namespace orvanta::gui
