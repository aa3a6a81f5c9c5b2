/*
 * Checks that the controls of the experimental window reach the settings in the right scale, that
 * the rotation boxes are computed and applied, and that the proper part survives a restart. The
 * About box is tested here too. start() builds the main window and shows the experimental one that
 * belongs to it; a second start() on the same folder reads the settings file the first window
 * left. The rotation boxes act in two steps: geometry changes rewrite the last rotation at once,
 * while the tests press \"Apply\" before they read the stored rotations.
 */
#include "gui/experimental_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "derotation/field_derotation.h"
#include "gui/about_window.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "test_window.h"

namespace orvanta::gui {
namespace {

class ExperimentalWindowTest : public ::testing::Test {
protected:
    void start() {
        window = testWindow(dir.path() / "program", [](std::string_view) {});
        // Points into the main window, so it is stale after window.reset() until start() sets it
        // again. The same holds for references to the core's settings.
        experimental = &window->experimentalWindow();
        experimental->show();
    }
    template <typename T>
    [[nodiscard]] T* control(const char* name) const {
        T* found = experimental->findChild<T*>(name);
        // Reports the missing name without leaving the function, as a fatal assertion cannot be
        // used where a value is returned.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void type(const char* box, const QString& text) const {
        // Replaces the whole text in one step. In Qt this emits textChanged but not textEdited, so
        // the recomputation these tests expect has to follow from a change of the text, not from
        // typing.
        control<QLineEdit>(box)->setText(text);
    }

    testing::TempDir dir;
    std::unique_ptr<MainWindow> window;
    ExperimentalWindow* experimental = nullptr;
};

// Every control writes its setting, as the window's scale says.
TEST_F(ExperimentalWindowTest, ControlsWriteTheirSettings) {
    start();
    const session::TSessionSettings& s = window->core().settings;
    control<QCheckBox>("checkVerticalBlur")->setChecked(true);
    control<QSpinBox>("udVerticalBlur")->setValue(25);
    control<QCheckBox>("checkHorizontalBlur")->setChecked(true);
    control<QSpinBox>("udHorizontalBlur")->setValue(40);
    control<QSpinBox>("udBlurMultiplier")->setValue(20);
    control<QCheckBox>("checkOnlyHorizontalQuality")->setChecked(true);
    control<QRadioButton>("checkSigmaTwo")->setChecked(true);
    control<QSpinBox>("udRowColScaling")->setValue(5);
    control<QSpinBox>("udRowColPercentile")->setValue(35);
    // The spin boxes hold whole numbers. The blur values count tenths, so 25 becomes 2.5 and 40
    // becomes 4.0; the row and column values count hundredths, so 5 becomes 0.05 and 35 becomes
    // 0.35. The labels show the scaled blur but the percentages as entered, padded to two digits.
    EXPECT_TRUE(s.checkVerticalBlur);
    EXPECT_DOUBLE_EQ(s.verticalBlurSigma, 2.5);
    EXPECT_TRUE(s.checkHorizontalBlur);
    EXPECT_DOUBLE_EQ(s.horizontalBlurSigma, 4.0);
    EXPECT_DOUBLE_EQ(s.blurMultiplier, 2.0);
    EXPECT_TRUE(s.checkOnlyHorizontalQuality);
    EXPECT_EQ(s.sigmaClipping, 2);
    EXPECT_DOUBLE_EQ(s.rowColScaling, 0.05);
    EXPECT_DOUBLE_EQ(s.rowColPercentile, 0.35);
    EXPECT_EQ(control<QLabel>("lblVerticalBlur")->text(), "2.5");
    EXPECT_EQ(control<QLabel>("lblRowColScaling")->text(), "05 %");
    EXPECT_EQ(control<QLabel>("lblRowColPercentile")->text(), "35 %");
    // The information line names what is on.
    const QString line = window->findChild<QLabel*>("lblInformation")->text();
    EXPECT_TRUE(line.contains("v blur") && line.contains("h blur")) << line.toStdString();
}

// The geometry gives the last rotation; "Apply" stores the boxes, and a frame is turned by
// the angle the command line's --derotate gives for the same two rotations.
TEST_F(ExperimentalWindowTest, RotationFromGeometryAndApply) {
    start();
    type("rot_first", "0");
    type("obs_lat", "0");
    type("obj_az", "0");
    type("obj_alt", "0");
    // With this box the geometry is complete: at the equator, looking north at the horizon, the
    // field turns at the full sidereal rate, so 3600 s give 15.04°.
    type("rec_dur", "3600");
    EXPECT_EQ(control<QLineEdit>("rot_last")->text(), "15.04");
    // Due east the rate has the factor cos 90° = 0, so the last rotation falls back to the first
    // one, 0.
    type("obj_az", "90");
    EXPECT_EQ(control<QLineEdit>("rot_last")->text(), "0.00");
    // A box that cannot be read leaves the last rotation as it was.
    type("obj_az", "east");
    EXPECT_EQ(control<QLineEdit>("rot_last")->text(), "0.00");
    type("obj_az", "10");

    type("rot_first", "1.5");
    // Typed after the geometry, because a later change to one of those boxes would overwrite it
    // with the computed value.
    type("rot_last", "-3.25");
    control<QCheckBox>("checkActive")->setChecked(true);
    QTest::mouseClick(control<QPushButton>("btnApplyRotation"), Qt::LeftButton);
    const session::TSessionSettings& s = window->core().settings;
    EXPECT_TRUE(s.Active);
    // Stored in hundredths of a degree: 1.5 becomes 150 and -3.25 becomes -325. Frame 50 of 100 is
    // half way between them at -87.5 hundredths, and frameAngle reverses the sign, so it turns by
    // 0.875°.
    EXPECT_EQ(s.RotationFirstFrame, 150);
    EXPECT_EQ(s.RotationLastFrame, -325);
    EXPECT_DOUBLE_EQ(s.ObjectAzimuth, 10.0);
    // --derotate 1.5,-3.25 stores round(x * 100) of each, so frame 50 of 100 turns alike.
    EXPECT_FLOAT_EQ(derotation::frameAngle(50, 100, s.RotationFirstFrame, s.RotationLastFrame),
                    derotation::frameAngle(50, 100, static_cast<int>(std::lround(1.5 * 100)),
                                           static_cast<int>(std::lround(-3.25 * 100))));

    // A value out of range switches derotation off.
    type("rot_last", "400");
    QTest::mouseClick(control<QPushButton>("btnApplyRotation"), Qt::LeftButton);
    // The first rotation of 1.5 was valid, yet it is cleared as well: one bad box resets both
    // rotations, so no half-applied pair remains. s still shows this because it refers to the live
    // settings.
    EXPECT_FALSE(s.Active);
    EXPECT_EQ(s.RotationFirstFrame, 0);
    EXPECT_EQ(s.RotationLastFrame, 0);
}

// The derotation settings are kept in the settings file; the others start afresh.
TEST_F(ExperimentalWindowTest, DerotationAndRefinementsAreRememberedTheRestIsNot) {
    start();
    type("obs_lat", "48.5");
    type("rot_first", "2");
    type("rot_last", "4");
    control<QCheckBox>("checkActive")->setChecked(true);
    QTest::mouseClick(control<QPushButton>("btnApplyRotation"), Qt::LeftButton);
    // Set so that the restart has something to forget: the last check expects the choice to be
    // back at none, while the sub-pixel box next to it stays on.
    control<QRadioButton>("checkSigmaOne")->setChecked(true);
    control<QCheckBox>("checkSubPixelStacking")->setChecked(true);
    EXPECT_TRUE(window->core().settings.subPixelStacking);
    window->close();
    window.reset();

    start();
    EXPECT_EQ(control<QLineEdit>("obs_lat")->text(), "48.5");
    EXPECT_EQ(control<QLineEdit>("rot_first")->text(), "2.00");
    // The stored value is still the applied 4.00°, although the box shows another one. With
    // latitude 48.5, altitude 45, azimuth 0 and 60 s the field turns by about 0.23°, so the box
    // reads 2.23.
    EXPECT_EQ(window->core().settings.RotationLastFrame, 400);
    // Filling the geometry boxes on showing recomputes the last rotation from them.
    EXPECT_EQ(control<QLineEdit>("rot_last")->text(),
              QString::number(derotation::lastFrameRotation(2.0, 48.5, 45.0, 0.0, 60.0), 'f', 2));
    EXPECT_TRUE(control<QCheckBox>("checkActive")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("checkSubPixelStacking")->isChecked());
    EXPECT_TRUE(control<QRadioButton>("checkSigmaNone")->isChecked());
}

// Help > About fades in with the program's name, version and licence; a click closes it.
TEST_F(ExperimentalWindowTest, AboutFadesInAndClosesOnAClick) {
    start();
    QAction* about = nullptr;
    // The menu entry is looked up by its visible text, so renaming it makes the assertion below
    // fail.
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text() == "About") about = action;
    }
    ASSERT_NE(about, nullptr);
    about->trigger();
    auto* box = window->findChild<AboutWindow*>("About");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    // The fade needs the event loop, which has not run since the trigger, so the box is still
    // mostly transparent. The later wait runs the loop until the fade is nearly complete.
    EXPECT_LT(box->windowOpacity(), 0.5);
    // The labels are joined into one text, so the checks do not depend on which label carries
    // which line.
    QStringList texts;
    for (const QLabel* label : box->findChildren<QLabel*>()) texts.push_back(label->text());
    const QString all = texts.join(" ");
    EXPECT_TRUE(all.contains(QString::fromStdString(window->core().title()))) << all.toStdString();
    EXPECT_TRUE(all.contains("GNU General Public License, version 3 or later"));
    EXPECT_TRUE(
        QTest::qWaitFor([box] { return box->windowOpacity() > 0.99; }, testing::kGuiGuardMs));
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(box->isVisible());
}

}  // namespace
}  // namespace orvanta::gui
