/*
 * Drives the main window by clicks and keys and checks where the choices for a finished stack end
 * up: in the settings, in the settings file and in the programs that receive the stack. The
 * fixture puts recording programs at the head of PATH, so a hand-off can be checked by the
 * arguments it passed. Hand-offs run asynchronously, so a test waits for handOffsEnded() before it
 * reads the records, the messages or the status line. Calling start() again after the window is
 * destroyed opens a new one on the same program folder, which shows what was remembered.
 */
#include "gui/after_stack_window.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gui/hand_off_runner.h"
#include "handoff/file_manager.h"
#include "support/file_manager_stub.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "test_window.h"

namespace orvanta::gui {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The desktop's opener and an editor are fake programs that record what they were given.
class AfterStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both names are found through PATH, and the fakes stand before any installed program of
        // the same name. Nothing real is opened while a test runs.
        testing::writeRecordingProgram(bin, "xdg-open");
        testing::writeRecordingProgram(bin, "gimp");
        // getenv gives null when PATH is not set, and a string must not be built from null. The
        // value is copied because setenv may invalidate the pointer.
        if (const char* path = std::getenv("PATH")) previousPath = path;
        setenv("PATH", (bin.string() + ":" + previousPath).c_str(), 1);
    }
    void TearDown() override {
        // The window goes first, while PATH still leads to the fakes and while messages, which is
        // declared after it and so destroyed before it, still exists.
        window.reset();
        setenv("PATH", previousPath.c_str(), 1);
    }
    void start() { window = shownTestWindow(dir.path() / "program", messages); }
    [[nodiscard]] QPushButton* moreFileOptions() const {
        return window->findChild<QPushButton*>("btnMoreFileOptions");
    }
    template <typename T>
    [[nodiscard]] T* control(const char* name) const {
        T* found = window->afterStackWindow().findChild<T*>(name);
        // Not a fatal assertion, since those need a function returning void. A wrong name is thus
        // reported here, before the caller uses the null pointer.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void retype(const char* edit, const QString& text) const {
        // Goes through key events as a user's typing does. The selection is deleted on its own
        // first, so an empty text clears the box too, for which keyClicks would send nothing.
        control<QLineEdit>(edit)->selectAll();
        QTest::keyClick(control<QLineEdit>(edit), Qt::Key_Delete);
        QTest::keyClicks(control<QLineEdit>(edit), text);
    }
    // On the box itself: a wide check box takes clicks only on its box and caption.
    void tick(const char* box) const {
        auto* check = control<QCheckBox>(box);
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
    }
    // Hand-offs run beside the window; their reports arrive through its event loop.
    [[nodiscard]] bool handOffsEnded() const {
        // Waiting processes events, without which the reports would not arrive. The result is
        // false after the time limit and true at once when nothing is running, so it can also
        // follow a command that sends nothing.
        return QTest::qWaitFor([this] { return window->handOffRunner().running() == 0; },
                               testing::kGuiGuardMs);
    }
    [[nodiscard]] Strings recorded(const std::string& program) const {
        return testing::recordedArguments(bin, program);
    }
    [[nodiscard]] QString statusText() const { return statusPanelsText(*window); }

    testing::TempDir dir;
    // Built from dir, so it has to be declared after it.
    fs::path bin = dir.path() / "bin";
    std::string previousPath;
    std::unique_ptr<MainWindow> window;
    std::vector<std::string> messages;
};

// "More file options" opens and closes the window; every control writes its setting at once,
// and the settings file brings them back.
TEST_F(AfterStackTest, ChoicesReachTheSettingsAndTheSettingsFile) {
    start();
    AfterStackWindow& choices = window->afterStackWindow();
    EXPECT_FALSE(choices.isVisible());
    QTest::mouseClick(moreFileOptions(), Qt::LeftButton);
    ASSERT_TRUE(choices.isVisible());
    EXPECT_EQ(choices.windowTitle(), "What to do after Stacking?");
    EXPECT_EQ(control<QGroupBox>("groupSendTo")->title(), "Send the Stack to... (EXPERIMENTAL!)");
    EXPECT_EQ(control<QCheckBox>("checkPhotoshop")->toolTip(), "Photoshop MUST be running!");
    EXPECT_EQ(control<QPushButton>("btnResend")->text(), "(re)send");

    tick("checkPreviewStack");
    tick("checkRegistax");
    retype("editProgram2", "wavelets");
    retype("editArguments2", "-b \"%f\"");
    // Answers in place of a file dialog, which would wait for a user. The arguments box of this
    // program is left alone, and the check below expects \"%f\" in it.
    choices.setProgramChooser([](const QString&) { return QString("/opt/editor/bin/edit"); });
    QTest::mouseClick(control<QToolButton>("btnProgram1"), Qt::LeftButton);
    // Refers into the window's core, so it must not be used after window.reset() further down.
    const session::TSessionSettings& s = window->core().settings;
    EXPECT_TRUE(s.formAfterStack_PreviewStack);
    EXPECT_FALSE(s.formAfterStack_SendToPhotoshop);
    EXPECT_TRUE(s.formAfterStack_SendToRegistax);
    EXPECT_EQ(s.sendStackProgram1, "/opt/editor/bin/edit");
    EXPECT_EQ(s.sendStackArguments1, "%f");
    EXPECT_EQ(s.sendStackProgram2, "wavelets");
    EXPECT_EQ(s.sendStackArguments2, "-b \"%f\"");

    // The button closes it again; closing it otherwise releases the button.
    QTest::mouseClick(moreFileOptions(), Qt::LeftButton);
    EXPECT_FALSE(choices.isVisible());
    QTest::mouseClick(moreFileOptions(), Qt::LeftButton);
    choices.close();
    EXPECT_FALSE(moreFileOptions()->isChecked());

    // The file is read after the window is closed and destroyed, so it holds what a finished
    // session leaves behind.
    window->close();
    window.reset();
    const std::string ini = testing::TempDir::read(dir.path() / "program" / "Orvanta.ini");
    EXPECT_NE(ini.find("formAfterStack_SendToRegistax=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("sendStackProgram2=wavelets"), std::string::npos) << ini;
    start();
    QTest::mouseClick(moreFileOptions(), Qt::LeftButton);
    EXPECT_TRUE(control<QCheckBox>("checkPreviewStack")->isChecked());
    EXPECT_FALSE(control<QCheckBox>("checkPhotoshop")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("checkRegistax")->isChecked());
    EXPECT_EQ(control<QLineEdit>("editProgram1")->text(), "/opt/editor/bin/edit");
    EXPECT_EQ(control<QLineEdit>("editArguments2")->text(), "-b \"%f\"");
}

// A stack written under its automatic name goes to the viewer; F11 and "(re)send" send the
// last stack again to what is chosen, F10 shows it in the file manager, and a program that
// cannot be started is said without holding anything up.
TEST_F(AfterStackTest, StacksAreSentAndShown) {
    start();
    QTest::mouseClick(moreFileOptions(), Qt::LeftButton);
    tick("checkPreviewStack");
    // The space and the ü in the name are part of the test: the path must reach the program as one
    // argument and unchanged, and later make a correct file URI.
    window->openPaths({planetRecording(dir, "Jupiter ü.ser", 96, 80, 6)});
    QTest::mouseClick(window->frameView().findChild<QPushButton*>("btnPlaceAPs"), Qt::LeftButton);
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    // A copy, so the later checks keep comparing with this stack.
    const std::string stack = window->workspace().session().lastStackPath;
    ASSERT_TRUE(fs::is_regular_file(stack)) << messages.size();
    ASSERT_TRUE(handOffsEnded());
    EXPECT_EQ(recorded("xdg-open"), Strings{stack});

    // Nothing chosen: nothing is sent.
    tick("checkPreviewStack");
    // The record still has the one entry from the automatic hand-off, which shows that this key
    // press started nothing.
    QTest::keyClick(window.get(), Qt::Key_F11);
    ASSERT_TRUE(handOffsEnded());
    EXPECT_TRUE(statusText().contains("Nothing to send")) << statusText().toStdString();
    EXPECT_EQ(recorded("xdg-open"), Strings{stack});

    // With this box ticked the stack goes to the program gimp, which is one of the fakes. F11 and
    // the button must each send it once, and the wait between them keeps the two calls apart in
    // the record.
    tick("checkPhotoshop");
    QTest::keyClick(window.get(), Qt::Key_F11);
    ASSERT_TRUE(handOffsEnded());
    QTest::mouseClick(control<QPushButton>("btnResend"), Qt::LeftButton);
    ASSERT_TRUE(handOffsEnded());
    EXPECT_EQ(recorded("gimp"), (Strings{stack, stack}));
    EXPECT_TRUE(messages.empty()) << messages.front();

    retype("editProgram1", "no-such-editor");
    QTest::mouseClick(control<QPushButton>("btnResend"), Qt::LeftButton);
    ASSERT_TRUE(handOffsEnded());
    // Exactly one message: the earlier sends gave none, and the failed start is reported once.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("\"no-such-editor\" was not found"), std::string::npos)
        << messages[0];

    // The stub must be ready before F10 is pressed, or the request would find no file manager to
    // answer it. The expected item is the URI of the stack, not its plain path.
    testing::FileManagerStub bus(ORVANTA_FILE_MANAGER_STUB, dir.path() / "bus", "reply");
    ASSERT_TRUE(bus.ready());
    QTest::keyClick(window.get(), Qt::Key_F10);
    ASSERT_TRUE(handOffsEnded());
    EXPECT_EQ(bus.shownItems(), Strings{handoff::fileUri(stack)});
}

}  // namespace
}  // namespace orvanta::gui
