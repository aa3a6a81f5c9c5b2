/*
 * Drives the controls of the main window and its companion windows and compares what they show
 * with the session settings behind them. The fixture opens a window on a temporary program folder;
 * the tests click, type or emit signals, then read the settings back as text through value().
 * Calling start() again closes the old window first, so the settings file it writes is what the
 * new window reads. Keyboard tests depend on the window being active, because an edit field is
 * only finished when focus moves away from it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gui/after_stack_window.h"
#include "gui/experimental_window.h"
#include "gui/frame_view_window.h"
#include "gui/main_window.h"
#include "gui/settings_binding.h"
#include "gui/settings_panel.h"
#include "session/settings_fields.h"
#include "support/ser_fixture.h"
#include "support/settings_samples.h"
#include "support/temp_dir.h"
#include "test_window.h"

namespace orvanta::gui {
namespace {

namespace fs = std::filesystem;

class SettingsControlsTest : public ::testing::Test {
protected:
    /// A window on the test's program folder: a second call is the next start of the program.
    void start() {
        // Closing is what writes the settings file, so it has to come before the window is
        // destroyed and the next one is built.
        if (window) window->close();
        window.reset();
        window = testWindow(dir.path() / "program",
                            [this](std::string_view text) { messages.emplace_back(text); });
        window->show();
        window->activateWindow();
        // Without an active window, focus changes do not reach the edit fields and typeAndLeave()
        // would have no effect. A failed assertion here leaves only start(), not the test that
        // called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Finds a child by object name and type. A miss is recorded as a failure but still returns
    // null, so a caller that dereferences the result needs the name to exist.
    template <typename Widget>
    [[nodiscard]] Widget* control(const char* name) const {
        auto* widget = window->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Menu actions are looked up by their exact caption, so changing a menu text means changing
    // the tests that use it.
    [[nodiscard]] QAction* action(const char* caption) const {
        for (QAction* candidate : window->findChildren<QAction*>()) {
            if (candidate->text() == caption) return candidate;
        }
        ADD_FAILURE() << "no action " << caption;
        return nullptr;
    }
    /// Clicks a check box or radio button on its indicator: the widget may be wider than
    /// its caption, and only the indicator and the caption take clicks.
    void click(const char* name) {
        auto* button = control<QAbstractButton>(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    /// Types into an edit field as a user does and leaves it for the next control.
    void typeAndLeave(const char* name, const QString& text) {
        // Selecting everything and pressing Delete empties the field even when the new text is
        // empty, a case keyClicks alone would leave untouched. Real key events also pass through
        // the field's validator, which setText() would bypass. Moving the focus to another control
        // then ends the edit.
        auto* edit = control<QLineEdit>(name);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        control<QWidget>("checkFolders")->setFocus();
    }
    [[nodiscard]] std::string value(const char* field) const {
        // The lookup result is dereferenced unchecked, so the name has to be one that
        // findSettingsField() knows.
        return session::formatSettingsValue(window->core().settings,
                                            *session::findSettingsField(field));
    }
    [[nodiscard]] fs::path recording(const std::string& name, int colorId) const {
        // The fixed seed gives the same picture data on every run. The payload is 64 x 48 x 6 =
        // 18432 bytes, one per pixel at depth 8, with values from 0 to 199.
        std::mt19937 random(3);
        std::string payload;
        for (int i = 0; i < 64 * 48 * 6; ++i) payload += static_cast<char>(random() % 200);
        return dir.write(
            name,
            testing::serFile(
                {.colorId = colorId, .width = 64, .height = 48, .pixelDepth = 8, .frameCount = 6},
                payload));
    }

    // Declared before the window and so destroyed after it: the folder is still there while the
    // window goes.
    testing::TempDir dir;
    std::unique_ptr<MainWindow> window;
    std::vector<std::string> messages;
};

// Each click flips a box from its default, so the expected values below also depend on the
// defaults: "folders" becomes 0 because it starts at 1, and "saveConvolved" becomes 1 because it
// starts at 0. A changed default breaks this test.
TEST_F(SettingsControlsTest, ChangesReachTheSettingsAtOnceAndTheNextStart) {
    start();
    click("checkFolders");
    click("checkOutputConvolved");
    click("checkSimpleFilename");
    click("checkHQRefine");
    click("checkAutoReferenceSize");
    click("checkDynamicThreshold");
    // Setting a slider or spin box from code emits valueChanged as a user's move would, so these
    // controls need no simulated mouse.
    control<QSlider>("TrackBar1")->setValue(40);
    click("radEdge");
    click("qLB");
    click("radioPNG");
    control<QSpinBox>("udGradient2")->setValue(5);
    control<QSpinBox>("udBlend2")->setValue(35);
    typeAndLeave("tSaveF2", "300");
    typeAndLeave("editRefCount", "120");
    action("LZW lossless")->trigger();
    action("Force RGB output")->trigger();

    // Each control wrote its field the moment it changed.
    struct Expected {
        const char* field;
        const char* value;
    };
    // A choice between radio buttons is held in several fields, so both sides are listed: radEdge
    // gives edge 1 and gradient 0, radioPNG gives png 1 and tif 0.
    const std::vector<Expected> stored = {{"folders", "0"},
                                          {"saveConvolved", "1"},
                                          {"simple_filename", "1"},
                                          {"RefineSuperPixel", "0"},
                                          {"AutoReferenceSize", "0"},
                                          {"CogDynamic", "0"},
                                          {"CogThreshold", "40"},
                                          {"edge", "1"},
                                          {"gradient", "0"},
                                          {"topleft", "0"},
                                          {"png", "1"},
                                          {"tif", "0"},
                                          {"gradientScale", "5"},
                                          {"blendRawInConvolved", "35"},
                                          {"atFrame2", "300"},
                                          {"refCount", "120"},
                                          {"tif_lzw", "1"},
                                          {"tif_32_channel", "0"},
                                          {"automatic_rgb_grayscale", "0"}};
    for (const Expected& e : stored) EXPECT_EQ(value(e.field), e.value) << e.field;
    EXPECT_TRUE(control<QWidget>("frameBlend")->isVisible());
    EXPECT_TRUE(control<QWidget>("TrackBar1")->isVisible());
    EXPECT_TRUE(control<QWidget>("frameRefCount")->isVisible());

    // The file is read while the closed window still exists, which shows that closing it is enough
    // to save.
    window->close();
    const std::string ini = testing::TempDir::read(dir.path() / "program" / "Orvanta.ini");
    EXPECT_NE(ini.find("atFrame2=300"), std::string::npos) << ini;
    EXPECT_NE(ini.find("gradientScale=5"), std::string::npos) << ini;

    // The next start reads them and the controls show them.
    start();
    // The same table is checked again, this time against a window that has only the file to go by.
    for (const Expected& e : stored) EXPECT_EQ(value(e.field), e.value) << e.field;
    EXPECT_FALSE(control<QCheckBox>("checkFolders")->isChecked());
    // The highlight has to be restored with the value, not only when the user clicks the box.
    EXPECT_TRUE(control<QCheckBox>("checkSimpleFilename")->styleSheet().contains("yellow"));
    EXPECT_TRUE(control<QRadioButton>("radEdge")->isChecked());
    EXPECT_TRUE(control<QRadioButton>("radioPNG")->isChecked());
    EXPECT_EQ(control<QSpinBox>("udGradient2")->value(), 5);
    EXPECT_EQ(control<QSlider>("TrackBar1")->value(), 40);
    EXPECT_EQ(control<QLineEdit>("tSaveF2")->text(), "300");
    EXPECT_EQ(control<QLineEdit>("editRefCount")->text(), "120");
    // The slider and the edit field show the same reference count, so both have to read 120.
    EXPECT_EQ(control<QSlider>("trackRefCount")->value(), 120);
    EXPECT_TRUE(action("LZW lossless")->isChecked());
    EXPECT_TRUE(action("Force RGB output")->isChecked());
}

// Each case types a text, leaves the field and expects the corrected number both in the field and
// in the settings. The cases share one window and build on each other: tSaveF3 is cleared to 0
// only because tSaveF1 was already cut to 99999, and "abc" falls back to the 200 that editRefCount
// still holds.
TEST_F(SettingsControlsTest, BadNumbersAreReplacedWhenTheFieldIsLeft) {
    start();
    struct Case {
        const char* edit;
        QString typed;
        QString shown;
        const char* field;
    };
    // In this order: the repeated frame count needs the first one in place.
    const std::vector<Case> cases = {
        {"tSaveF1", "123456", "99999", "atFrame1"},    // above the range: its end
        {"tSaveF3", "99999", "0", "atFrame3"},         // an earlier field's size: cleared
        {"tSaveP2", "250", "100", "atPercentage2"},    // a percentage ends at 100
        {"tSaveP1", "", "0", "atPercentage1"},         // no number: 0
        {"tSaveP3", "4x2", "42", "atPercentage3"},     // letters cannot be typed
        {"editRefCount", "abc", "200", "refCount"},    // no number: as it was
        {"editRefCount", "5", "10", "refCount"},       // below the range: its start
        {"editRefCount", "5000", "1000", "refCount"},  // the slider's end without frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " <- " + c.typed.toStdString());
        typeAndLeave(c.edit, c.typed);
        EXPECT_EQ(control<QLineEdit>(c.edit)->text(), c.shown);
        // The settings must hold the corrected number, not the typed one: 250 typed into tSaveP2
        // is stored as 100.
        EXPECT_EQ(value(c.field), c.shown.toStdString());
    }
    // A size that makes no stack is marked.
    EXPECT_TRUE(control<QLineEdit>("tSaveF3")->styleSheet().contains("#f5c8c8"));
    // tSaveF1 still holds 99999 and has the colour of a usable size, while tSaveF3 was cleared to
    // 0 by the second case.
    EXPECT_TRUE(control<QLineEdit>("tSaveF1")->styleSheet().contains("#c8f5c8"));
}

// Every field a control is bound to, one at a time with what its rules need beside it: the
// control shows the value the settings hold, and what the control then reports writes the same
// value back, whatever kind of control it is.
TEST_F(SettingsControlsTest, EveryBoundControlShowsItsFieldAndWritesItBack) {
    start();
    // One binder for each window that has bound controls. A new window with its own binder has to
    // be added here, or its controls are not walked.
    const std::vector<SettingsBinder*> binders = {
        &window->settingsPanel().binder(), &window->frameView().binder(),
        &window->experimentalWindow().binder(), &window->afterStackWindow().binder()};
    session::TSessionSettings& settings = window->core().settings;
    // A copy, while settings above is a reference to the live object. Each sample starts again
    // from this copy, so nothing set for one field can help or spoil the next.
    const session::TSessionSettings initial = settings;
    int walked = 0;
    for (const auto& sample : testing::settingsSamples(dir.path())) {
        for (SettingsBinder* binder : binders) {
            const std::vector<QObject*> controls = binder->controls(sample.field);
            // Without a last stack to take, the box clears itself: that rule decides, not the
            // binding.
            if (controls.empty() || sample.field->name == "lastStackIsReference") continue;
            SCOPED_TRACE(std::string(sample.field->name) + "=" + sample.value);
            ++walked;
            settings = initial;
            // A sample may assign several fields, since some values only hold together with
            // others. setSettingsValue() gives nullopt when it accepts a value, so a refused one
            // stops the test here.
            for (const auto& [name, value] : sample.assignments()) {
                ASSERT_EQ(session::setSettingsValue(settings, *session::findSettingsField(name),
                                                    value, window->core().processorCount()),
                          std::nullopt);
            }
            // Carries the settings into the controls; the signals below then test the way back.
            binder->refresh();
            for (QObject* control : controls) {
                if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                    // The signal is emitted by hand because Qt sends none when a control is set to
                    // the value it already shows. The handler has to run with an unchanged value
                    // and must leave the settings as they were.
                    emit button->toggled(button->isChecked());
                } else if (auto* action = qobject_cast<QAction*>(control)) {
                    emit action->toggled(action->isChecked());
                } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
                    emit spin->valueChanged(spin->value());
                } else if (auto* slider = qobject_cast<QSlider*>(control)) {
                    emit slider->valueChanged(slider->value());
                } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
                    // textEdited comes from typing and not from setText(), so both steps of a
                    // user's edit are replayed: the change, then leaving the field.
                    emit edit->textEdited(edit->text());
                    emit edit->editingFinished();
                } else {
                    // A binding to a new kind of widget fails here until the walk learns which
                    // signal it reports with.
                    ADD_FAILURE() << "a control of a kind the walk does not know";
                }
                // All the sample's fields are compared after each control, not just the bound one,
                // so a control that disturbs a neighbouring field is noticed.
                for (const auto& [name, value] : sample.assignments()) {
                    EXPECT_EQ(
                        session::formatSettingsValue(settings, *session::findSettingsField(name)),
                        value)
                        << name << " after " << control->objectName().toStdString();
                }
            }
        }
    }
    // Counts the pairs of sample and binder that had controls. Without this lower bound, the test
    // would pass even if the lookup found no controls and each pair was skipped.
    EXPECT_GT(walked, 40);
    // The window closes with the settings it started with, not with those of the last sample.
    settings = initial;
}

TEST_F(SettingsControlsTest, ThePrefixIgnoresEveryForbiddenCharacter) {
    start();
    auto* prefix = control<QLineEdit>("editOutputPrefix");
    prefix->setFocus();
    QTest::keyClicks(prefix, "jup");
    for (const char c : session::kForbiddenPrefixCharacters) {
        // Typed one at a time, so that each character is refused on its own and not as part of a
        // longer text.
        QTest::keyClicks(prefix, QString(QChar::fromLatin1(c)));
    }
    // A minus, a digit and a space are allowed, and they land right behind "jup": the refused keys
    // left neither a gap nor a lost cursor position.
    QTest::keyClicks(prefix, "-1 b");
    EXPECT_EQ(prefix->text(), "jup-1 b");
    // The field still has the focus, so the prefix reaches the settings while typing and not on
    // leaving.
    EXPECT_EQ(window->core().settings.outputPrefix, "jup-1 b");
}

TEST_F(SettingsControlsTest, TheSurfaceRadioAppliesTheRecordingTypesRules) {
    start();
    // Chosen first so that the surface rules have something to undo: radEdge must give way to
    // radGrad below.
    click("radEdge");
    auto& settings = window->core().settings;
    auto& frames = window->workspace().session().frames;
    // The results of an analysis are only pretended here, so that the click can be seen to discard
    // them.
    frames.qualityEstimated = true;
    frames.surfaceScanned = true;
    ASSERT_TRUE(settings.edge);

    // The session's own rule is applied to a copy before the click. The loop then compares every
    // settings field, so a side effect of the control that the rule does not have also fails.
    session::TSessionSettings expected = settings;
    session::chooseRecordingType(expected, session::RecordingType::surface);
    click("checkSurface");
    for (const session::SettingsField& field : session::settingsFields()) {
        EXPECT_EQ(session::formatSettingsValue(settings, field),
                  session::formatSettingsValue(expected, field))
            << field.name;
    }
    EXPECT_FALSE(settings.compensateSubPixelShift);
    EXPECT_FALSE(frames.qualityEstimated);
    EXPECT_FALSE(frames.surfaceScanned);
    EXPECT_TRUE(control<QRadioButton>("radGrad")->isChecked());
    EXPECT_FALSE(control<QRadioButton>("radEdge")->isEnabled());
    EXPECT_FALSE(control<QWidget>("checkNormBrightnessStack")->isVisible());

    click("checkPlanet");
    EXPECT_TRUE(settings.Planet);
    EXPECT_FALSE(settings.Surface);
    EXPECT_TRUE(settings.compensateSubPixelShift);
    // Going back to planet makes the choice available again; whether it is also selected again is
    // not checked.
    EXPECT_TRUE(control<QRadioButton>("radEdge")->isEnabled());
}

TEST_F(SettingsControlsTest, TheColourTypeOfTheOpenRecordingEnablesTheOptions) {
    struct Case {
        const char* name;
        int colorId;
        bool grey;
    };
    // In the SER format colour id 0 is mono and 8 is a Bayer pattern.
    for (const Case& c : {Case{"mono.ser", 0, true}, Case{"bayer.ser", 8, false}}) {
        SCOPED_TRACE(c.name);
        // The second round closes the first round's window and opens on the same program folder,
        // so the two share a settings file.
        start();
        const bool sse2 = window->core().sse2();
        click("checkResample20");
        // Resampling is only available with SSE2, so the expected value follows the machine the
        // test runs on.
        ASSERT_EQ(window->core().settings.drizzle,
                  sse2 ? session::kResample20 : session::kDrizzleOff);

        window->openPaths({recording(c.name, c.colorId)});
        ASSERT_EQ(window->workspace().session().frames.count, 6) << messages.size();
        // With SSE2 the mono recording keeps kResample20, while the Bayer one disables the
        // control, falls back to kDrizzleOff and selects checkDrizzleNone. Without SSE2 both end
        // at kDrizzleOff.
        const bool resample = c.grey && sse2;
        EXPECT_EQ(control<QWidget>("checkResample20")->isEnabled(), resample);
        EXPECT_EQ(window->core().settings.drizzle,
                  resample ? session::kResample20 : session::kDrizzleOff);
        EXPECT_EQ(control<QRadioButton>("checkDrizzleNone")->isChecked(), !resample);
        EXPECT_EQ(control<QWidget>("checkHQRefine")->isEnabled(), c.grey);
        EXPECT_EQ(control<QWidget>("checkRGBalign")->isEnabled(), !c.grey);
    }
}

TEST_F(SettingsControlsTest, ACoresLabelClickGivesEveryProcessorAJob) {
    start();
    const std::int32_t processors = window->core().processorCount();
    // Starts from one job so that the click has something to change; on a machine with a single
    // processor the values before and after are the same.
    control<QSpinBox>("udThreadCount")->setValue(1);
    EXPECT_EQ(window->core().settings.multithreading, 1);
    auto* label = control<QLabel>("lblThreadCount");
    EXPECT_EQ(label->text(), QString("Cores 1 / %1").arg(processors));
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(window->core().settings.multithreading, processors);
    // arg() fills both places marked %1, so eight processors read "Cores 8 / 8".
    EXPECT_EQ(label->text(), QString("Cores %1 / %1").arg(processors));
}

}  // namespace
}  // namespace orvanta::gui
