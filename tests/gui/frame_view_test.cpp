/*
 * Drives the frame view of a complete main window with simulated mouse, key and wheel input, then
 * checks the session, the settings and the shown picture. The fixture generates a small recording,
 * lets the window open it and turns off the drawn details, so pictures can be compared pixel by
 * pixel with what the core renders. Input reaches the session and the core settings, which the
 * tests read and sometimes change directly; the picture may follow later, so tests wait for the
 * shown frame or the zoom before they compare. The tests are compiled only when ORVANTA_SYNTH_PATH
 * names the generator program.
 */
#include "gui/frame_view_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_display.h"
#include "gui/quality_graph.h"
#include "image/picture_file.h"
#include "session/ap_records.h"
#include "support/ser_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "test_window.h"

#ifdef ORVANTA_SYNTH_PATH

namespace orvanta::gui {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the folder, recording, window and settings
// start afresh and a test may change them without restoring them.
class FrameViewTest : public ::testing::Test {
protected:
    // The assertions here are fatal: if the generator fails or the recording does not open,
    // GoogleTest skips the test body, which would otherwise use an unset view.
    void SetUp() override {
        recording = dir.path() / "jup.ser";
        // The single quotes keep paths with spaces together in the shell command. The 12 frames
        // and the 160 by 120 size are relied on below, for example in the count of 11 selected
        // frames after one is deselected.
        ASSERT_EQ(std::system(("'" + std::string(ORVANTA_SYNTH_PATH) + "' '" + recording.string() +
                               "' --frames 12 --width 160 --height 120 -q")
                                  .c_str()),
                  0);
        window = testWindow(dir.path() / "program",
                            [this](std::string_view text) { messages.emplace_back(text); },
                            {recording.string()});
        // Set before the window is shown and the recording is waited for. The 24 is the edge
        // length that the click tests expect of a new point.
        window->core().settings.MAP_AP_size = 24;
        window->core().settings.multithreading = 2;
        window->show();
        // The recording passed as an argument is not yet assumed open when show() returns; waiting
        // for the frame count runs the event loop until it is.
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return session().frames.count == 12; }, testing::kGuiGuardMs));
        view = &window->frameView();
        // Plain pictures unless a test wants the texts and marks.
        control<QCheckBox>("checkShowDetails")->setChecked(false);
        control<QCheckBox>("checkDrawRef")->setChecked(false);
        // Redraws with the texts and marks off, so that the picture a test first reads holds
        // nothing but the frame.
        view->RedrawCurrentFrame();
    }

    // Finds a child of the frame view by type and object name. Controls elsewhere in the main
    // window, such as btnStack, are looked up through the window instead. The check is an EXPECT
    // because a fatal ASSERT cannot be used in a function that returns a value.
    template <typename T>
    [[nodiscard]] T* control(const char* name) const {
        T* found = view->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    [[nodiscard]] session::TProcessingSession& session() const {
        return window->workspace().session();
    }
    /// The frame as the core renders it, at the view's brightness.
    [[nodiscard]] QImage coreRendering(std::int32_t frame) const {
        // The options are left at their defaults, so the result matches the view only while its
        // brightness is unchanged. The brightness case further down renders with its own
        // displayShift.
        analysis::Pipeline pipeline = window->workspace().pipeline();
        const app::FramePicture picture = app::renderFramePicture(pipeline, frame, {});
        // The row length is given because the pixels are packed at three bytes each, while QImage
        // would otherwise assume rows padded to four bytes: 150 pixels take 450 bytes, not 452.
        // This QImage only borrows the buffer of the local picture; the conversion to another
        // format makes the copy that outlives it.
        return QImage(picture.bitmap.pixels.data(), picture.bitmap.width, picture.bitmap.height,
                      picture.bitmap.width * 3, QImage::Format_RGB888)
            .convertToFormat(QImage::Format_RGB32);
    }
    // The point is in pixels of the picture widget, so it includes the zoom: at zoom 2 a click at
    // (100, 100) means view pixel (50, 50).
    void click(QPoint display, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::mouseClick(view->pictureWidget(), button, modifiers, display);
    }
    // Takes a slider position, not a frame number. The two agree in recording order, but in
    // quality order position 0 is the best frame, so the wait compares with GetFrameNrFromSlider.
    // A timeout ends this helper alone; the calling test goes on with the failure recorded.
    void showFrameOfSlider(int position) const {
        control<QSlider>("TrackBarFrames")->setValue(position);
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return view->previousFrameShow() == view->GetFrameNrFromSlider(); },
            testing::kGuiGuardMs));
    }

    // Declared before the window and so destroyed after it: the directory object outlives the
    // window that works inside it.
    testing::TempDir dir;
    fs::path recording;
    std::unique_ptr<MainWindow> window;
    // Belongs to the window. It must be fetched again whenever the window is replaced, as the
    // settings test does after its restart.
    FrameViewWindow* view = nullptr;
    // Texts the window reports through the callback given in SetUp. Some tests print the first one
    // when an expected output is absent.
    std::vector<std::string> messages;
};

TEST_F(FrameViewTest, SteppingThroughFramesShowsWhatTheCoreRenders) {
    showFrameOfSlider(0);
    const QImage first = view->shownPicture();
    EXPECT_EQ(first, coreRendering(0));
    EXPECT_EQ(first.size(), QSize(session().outputWidth, session().outputHeight));

    // The arrow key moves the slider; the picture follows.
    control<QSlider>("TrackBarFrames")->setFocus();
    QTest::keyClick(control<QSlider>("TrackBarFrames"), Qt::Key_Right);
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return view->previousFrameShow() == 1; }, testing::kGuiGuardMs));
    EXPECT_EQ(view->shownPicture(), coreRendering(1));
    EXPECT_NE(view->shownPicture(), first);
    // The number box counts from 1 while frames count from 0, so frame 1 reads "2", and the "5"
    // typed below leads to frame 4.
    EXPECT_EQ(control<QLineEdit>("editFrameNr")->text(), "2");

    // A typed frame number moves the slider; zoom halves the picture; brightness doubles it.
    control<QLineEdit>("editFrameNr")->setText("5");
    // setText does not emit editingFinished, so the test emits it in place of the Enter key.
    emit control<QLineEdit>("editFrameNr")->editingFinished();
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return view->previousFrameShow() == 4; }, testing::kGuiGuardMs));
    // The zoom slider counts in tenths: 5 is 50%, 10 is full size and 20 is zoom 2.
    control<QSlider>("trackZoom")->setValue(5);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return view->shownPicture().width() == session().outputWidth / 2; },
        testing::kGuiGuardMs));
    EXPECT_EQ(control<QLabel>("lblZoom")->text(), "50%");
    // Back to full size, since the brighter picture is compared with an unscaled rendering.
    control<QSlider>("trackZoom")->setValue(10);
    control<QSpinBox>("udShrShow")->setValue(1);
    EXPECT_EQ(control<QLabel>("lblShrShow")->text(), "2x");
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return view->shownPicture().width() == session().outputWidth; },
                        testing::kGuiGuardMs));
    analysis::Pipeline pipeline = window->workspace().pipeline();
    // The spin box value 1, labelled "2x", corresponds to a shift of 7. One bit less of shift
    // doubles a value: 8192 >> 8 is 32, and 8192 >> 7 is 64.
    const app::FramePicture brighter = app::renderFramePicture(pipeline, 4, {.displayShift = 7});
    EXPECT_EQ(view->shownPicture(),
              QImage(brighter.bitmap.pixels.data(), brighter.bitmap.width, brighter.bitmap.height,
                     brighter.bitmap.width * 3, QImage::Format_RGB888)
                  .convertToFormat(QImage::Format_RGB32));
}

// Clicks at zoom 2: a left click adds a point centred where it was clicked, a right click
// removes the nearest, a shift+drag moves the view by half the drag.
TEST_F(FrameViewTest, MouseActionsOnThePictureWorkInViewPixels) {
    control<QSlider>("trackZoom")->setValue(20);
    ASSERT_TRUE(QTest::qWaitFor([this] { return std::abs(view->zoom() - 2.0) < 1e-9; },
                                testing::kGuiGuardMs));
    QTest::qWait(80);
    click({100, 100});
    ASSERT_EQ(session().frames.numAlignmentPoints, 1);
    // Alignment points are numbered from 1. The click at (100, 100) lands on view pixel (50, 50),
    // and with a size of 24 the rectangle runs from 38 to 62 on both axes.
    const session::TRect& rect = session().frames.AlignmentPoints[1].rect;
    EXPECT_EQ((rect.left + rect.right) / 2, 50);
    EXPECT_EQ((rect.top + rect.bottom) / 2, 50);
    EXPECT_EQ(rect.right - rect.left, 24);
    click({200, 120});
    ASSERT_EQ(session().frames.numAlignmentPoints, 2);
    EXPECT_TRUE(window->findChild<QPushButton*>("btnStack")->isEnabled());

    // The right click near the second point removes it, not the first.
    click({196, 124}, Qt::RightButton);
    // The right click falls on view pixel (98, 62), about 3 pixels from the second point at (100,
    // 60) and about 49 from the first at (50, 50). The check on the centre below proves which of
    // them is left.
    ASSERT_EQ(session().frames.numAlignmentPoints, 1);
    EXPECT_EQ((session().frames.AlignmentPoints[1].rect.left +
               session().frames.AlignmentPoints[1].rect.right) /
                  2,
              50);
    EXPECT_EQ(control<QLabel>("lblNumAPs")->text(), "  1 APs");

    // Shift+drag of 100 display pixels to the right: the view moves by 50 view pixels.
    QWidget* picture = view->pictureWidget();
    QTest::mousePress(picture, Qt::LeftButton, Qt::ShiftModifier, {100, 100});
    QTest::mouseMove(picture, {200, 100});
    QTest::mouseRelease(picture, Qt::LeftButton, Qt::ShiftModifier, {200, 100});
    // The stored offset has the opposite sign to the drag, while the label shows the direction of
    // the drag, "50, 0".
    EXPECT_EQ(session().viewOffsetX, -50);
    EXPECT_EQ(session().viewOffsetY, 0);
    EXPECT_EQ(control<QLabel>("lblOffset")->text(), "50, 0");
    // Clicking the label resets the offset. The corner coordinates below rely on that, since they
    // are converted by the zoom alone.
    QTest::mouseClick(control<QLabel>("lblOffset"), Qt::LeftButton);
    EXPECT_EQ(session().viewOffsetX, 0);
    EXPECT_EQ(control<QLabel>("lblOffset")->text(), "0, 0");

    // "Manual Draw": two corners make one point of that rectangle.
    control<QCheckBox>("checkCustomSize")->setChecked(true);
    click({60, 60});
    click({120, 100});
    // The first click only sets a corner, so two clicks raise the count by one. Halved by the
    // zoom, the corners are (30, 30) and (60, 50), and the point takes this 30 by 20 rectangle in
    // place of the preset size of 24.
    ASSERT_EQ(session().frames.numAlignmentPoints, 2);
    const session::TRect& drawn = session().frames.AlignmentPoints[2].rect;
    EXPECT_EQ(drawn.left, 30);
    EXPECT_EQ(drawn.top, 30);
    EXPECT_EQ(drawn.right, 60);
    EXPECT_EQ(drawn.bottom, 50);

    QTest::mouseClick(control<QPushButton>("btnResetAP"), Qt::LeftButton);
    EXPECT_EQ(session().frames.numAlignmentPoints, 0);
    // Stacking needs at least one point, so removing them all disables the button that the second
    // click had been checked to enable.
    EXPECT_FALSE(window->findChild<QPushButton*>("btnStack")->isEnabled());
}

// Alt+left and alt+right mark a feature line; its direction becomes the field rotation.
TEST_F(FrameViewTest, AltClicksMeasureTheFieldRotation) {
    struct Case {
        QPoint second;
        double degrees;
    };
    const double r = 40.0;
    // Rows grow downwards, but angles count upwards as positive: a second point straight below
    // gives -90, and one up and to the right gives 30. Rounded to whole pixels, the last case is
    // (75, 60), which is 35 across and 20 up, or 29.7 degrees; hence the tolerance of 0.5.
    const QPoint first(40, 80);
    for (const Case& c : {Case{{80, 80}, 0.0}, Case{{40, 110}, -90.0},
                          Case{{40 + static_cast<int>(std::lround(r * std::cos(M_PI / 6))),
                                80 - static_cast<int>(std::lround(r * std::sin(M_PI / 6)))},
                               30.0}}) {
        // Cleared in each round, so that the check below proves this pair of clicks switched the
        // rotation on, not an earlier one.
        window->core().settings.Active = false;
        click(first, Qt::LeftButton, Qt::AltModifier);
        click(c.second, Qt::RightButton, Qt::AltModifier);
        EXPECT_TRUE(window->core().settings.Active);
        // Rotations are stored in hundredths of a degree. First and last frame get the same value,
        // which means a constant angle over the recording.
        EXPECT_NEAR(window->core().settings.RotationFirstFrame / 100.0, c.degrees, 0.5);
        EXPECT_EQ(window->core().settings.RotationLastFrame,
                  window->core().settings.RotationFirstFrame);
    }
    // The same buttons add and remove points without Alt, so this shows that the modifier kept the
    // clicks from doing so.
    EXPECT_EQ(session().frames.numAlignmentPoints, 0);
}

// A feature turned by a known angle, marked by alt-clicks where the picture shows it, gives
// that angle back.
TEST_F(FrameViewTest, AltClicksOnATurnedFeatureMeasureItsAngle) {
    constexpr int w = 160;
    constexpr int h = 120;
    const double angle = 30.0 * M_PI / 180.0;
    std::string frame(static_cast<std::size_t>(w * h), '\0');
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Distance from the line through the centre rising to the right at 30 degrees.
            const double d = (x - w / 2.0) * std::sin(angle) + (y - h / 2.0) * std::cos(angle);
            // A bright line about 3 pixels wide at half its height or a little more, peaking at
            // 210 over a background of 10. The sum stays within a byte, and the cast to char keeps
            // its bits.
            frame[static_cast<std::size_t>(y * w + x)] =
                static_cast<char>(10 + std::lround(200.0 * std::exp(-d * d / 4.5)));
        }
    }
    std::string payload;
    // The frames are identical, so the measured angle does not depend on which one is shown.
    for (int f = 0; f < 4; ++f) payload += frame;
    const fs::path line = dir.write(
        "line.ser",
        testing::serFile({.width = w, .height = h, .pixelDepth = 8, .frameCount = 4}, payload));
    window->openPaths({line});
    ASSERT_EQ(session().frames.count, 4);
    view->RedrawCurrentFrame();
    const QImage& shown = view->shownPicture();
    // Where the picture shows the line in two columns: the brightness-weighted row.
    const auto rowOfLine = [&](int x) {
        double sum = 0.0;
        double weighted = 0.0;
        for (int y = 0; y < shown.height(); ++y) {
            // Taking off 20 and clamping at 0 removes the background of 10. Otherwise the many
            // dark rows would pull the weighted row towards the middle of the picture.
            const double v = std::max(qGray(shown.pixel(x, y)) - 20, 0);
            sum += v;
            weighted += v * y;
        }
        return static_cast<int>(std::lround(weighted / sum));
    };
    // The columns are 100 pixels apart, so the rows differ by about 57.7. Rounding both rows can
    // change that by at most 1, which turns the angle by about 0.43 degrees and stays within the
    // tolerance of 0.5. Closer columns would not.
    const int left = shown.width() / 2 - 50;
    const int right = shown.width() / 2 + 50;
    window->core().settings.Active = false;
    click({left, rowOfLine(left)}, Qt::LeftButton, Qt::AltModifier);
    click({right, rowOfLine(right)}, Qt::RightButton, Qt::AltModifier);
    EXPECT_NEAR(window->core().settings.RotationFirstFrame / 100.0, 30.0, 0.5);
}

// The quality graph after a run: a click shows the frame there, Ctrl+click makes the share
// up to it the stack size, Alt+click the share of frames kept.
TEST_F(FrameViewTest, QualityGraphClicks) {
    QTest::mouseClick(control<QPushButton>("btnPlaceAPs"), Qt::LeftButton);
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    auto* graph = window->findChild<QualityGraph*>("ImageQuality");
    ASSERT_NE(graph, nullptr);
    ASSERT_TRUE(graph->isVisible());
    const int y = graph->height() / 2;
    const int middle = graph->width() / 2;
    QTest::mouseClick(graph, Qt::LeftButton, Qt::NoModifier, {middle, y});
    // Twelve frames span positions 0 to 11, so the click is scaled by 11. At a width of 400 the
    // middle is 200, which gives 5.5 and rounds to 6.
    const auto expected = static_cast<int>(std::lround(11.0 * middle / graph->width()));
    EXPECT_EQ(control<QSlider>("TrackBarFrames")->value(), expected);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return view->previousFrameShow() == view->GetFrameNrFromSlider(); },
        testing::kGuiGuardMs));

    session::TSessionSettings& settings = window->core().settings;
    // A stack size given as a frame count is planted first, to show that Ctrl+click replaces it
    // with a percentage and clears the count.
    settings.atFrame1 = 100;
    const int at30 = static_cast<int>(std::lround(0.3 * graph->width()));
    QTest::mouseClick(graph, Qt::LeftButton, Qt::ControlModifier, {at30, y});
    EXPECT_EQ(settings.atFrame1, 0);
    EXPECT_EQ(settings.atPercentage1, 30);
    EXPECT_EQ(settings.atPercentage2, 0);

    settings.DiscardWorstGlobalQuality = true;
    const int at90 = static_cast<int>(std::lround(0.9 * graph->width()));
    QTest::mouseClick(graph, Qt::LeftButton, Qt::AltModifier, {at90, y});
    // The setting holds the share kept, not the share dropped: 0.9 is what the status bar reports
    // as discarding the worst 10%. The tolerance covers a click on a whole pixel.
    EXPECT_NEAR(settings.discardFraction, 0.9, 0.01);
    // Joins the texts of all status bar labels, so the check does not depend on which panel shows
    // the message.
    const QString panels = [&] {
        QStringList texts;
        for (const QLabel* label : window->statusBar()->findChildren<QLabel*>()) {
            texts.push_back(label->text());
        }
        return texts.join("|");
    }();
    EXPECT_TRUE(panels.contains("Discarding worst 10% of frames")) << panels.toStdString();
}

// Playback steps on and wraps from the last frame to the first.
TEST_F(FrameViewTest, PlaybackWrapsAround) {
    QSlider* slider = control<QSlider>("TrackBarFrames");
    // Starts at the last frame, so the next step has to wrap for the slider to reach 0.
    slider->setValue(slider->maximum());
    control<QSpinBox>("udFPS")->setValue(200);
    QTest::mouseClick(control<QPushButton>("btnPlay"), Qt::LeftButton);
    EXPECT_EQ(control<QPushButton>("btnPlay")->text(), "Stop");
    EXPECT_TRUE(QTest::qWaitFor([slider] { return slider->value() == 0; }, testing::kGuiGuardMs));
    QTest::mouseClick(control<QPushButton>("btnPlay"), Qt::LeftButton);
    EXPECT_EQ(control<QPushButton>("btnPlay")->text(), "Play");
}

// "Place AP grid" gives the grid the command line places on the same frame.
TEST_F(FrameViewTest, PlaceApGridPlacesTheGridOfTheCommandLine) {
    QTest::mouseClick(control<QPushButton>("btnPlaceAPs"), Qt::LeftButton);
    const std::int32_t placed = session().frames.numAlignmentPoints;
    ASSERT_GT(placed, 2);
    // Plain copies of the rectangles, taken before the second workspace opens the recording. This
    // vector counts from 0 and the points from 1, hence the i - 1 below.
    std::vector<session::TRect> gui;
    for (std::int32_t i = 1; i <= placed; ++i)
        gui.push_back(session().frames.AlignmentPoints[i].rect);

    // The same recording opened headlessly, as the command line opens it.
    session::TSessionSettings& settings = window->core().settings;
    // Shares the core with the window and therefore its settings, such as the point size of 24. A
    // different grid can then only come from how the two place it.
    app::Workspace headless(window->core(), *window);
    ASSERT_EQ(headless.open(app::OpenRequest{{recording}}).status,
              app::OpenOutcome::Status::opened);
    ASSERT_EQ(headless.placeGrid(0, false), placed);
    for (std::int32_t i = 1; i <= placed; ++i) {
        const session::TRect& r = headless.session().frames.AlignmentPoints[i].rect;
        EXPECT_EQ(r.left, gui[i - 1].left) << i;
        EXPECT_EQ(r.top, gui[i - 1].top) << i;
        EXPECT_EQ(r.right, gui[i - 1].right) << i;
        EXPECT_EQ(r.bottom, gui[i - 1].bottom) << i;
    }
    EXPECT_EQ(control<QLabel>("lblNumAPs")->text(), QString("  %1 APs").arg(placed));
    (void)settings;
}

// Space deselects the shown frame; the next stack leaves it out.
TEST_F(FrameViewTest, AFrameDeselectedInTheViewIsLeftOutOfTheStack) {
    QTest::mouseClick(control<QPushButton>("btnPlaceAPs"), Qt::LeftButton);
    // Before any run the slider is in recording order, so position 3 is frame 3.
    showFrameOfSlider(3);
    QTest::keyClick(view, Qt::Key_Space);
    ASSERT_EQ(session().frames.selectedFrames[3], 0);
    EXPECT_EQ(session().frames.totalSelected, 11);

    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_FALSE(session().outputsWritten.empty()) << (messages.empty() ? "" : messages[0]);
    EXPECT_EQ(session().frames.selectedFrames[3], 0);
    // Ranked behind every selected frame, so no stack size reaches it.
    const auto& order = session().frames.sortedOrder;
    // Eleven selected frames fill ranks 0 to 10, which leaves rank 11, the last, for the
    // deselected one.
    EXPECT_EQ(std::find(order.begin(), order.end(), 3) - order.begin(), 11);

    // After the run the slider walks the frames best first; the label switches it back.
    EXPECT_TRUE(view->qualitySorted());
    QTest::mouseClick(control<QLabel>("lblFrame"), Qt::LeftButton);
    EXPECT_FALSE(view->qualitySorted());
    QTest::mouseClick(control<QLabel>("lblFrame"), Qt::LeftButton);
    EXPECT_TRUE(view->qualitySorted());
    showFrameOfSlider(0);
    // In quality order, position 0 stands for the best frame, whatever its number in the
    // recording.
    EXPECT_EQ(view->previousFrameShow(), session().frames.sortedOrder.front());
}

// A smaller output size drops the points that leave the border.
TEST_F(FrameViewTest, ShrinkingTheOutputSizeRemovesPointsOutsideTheBorder) {
    click({40, 40});
    click({session().outputWidth - 40, session().outputHeight - 40});
    ASSERT_EQ(session().frames.numAlignmentPoints, 2);
    const std::int32_t width = session().outputWidth;
    // The slider counts in steps of 8 pixels, so two steps less make the output 16 narrower.
    control<QSlider>("trackWidth")->setValue(width / 8 - 2);
    EXPECT_EQ(session().outputWidth, width - 16);
    EXPECT_EQ(control<QLineEdit>("lblW")->text(), QString::number(width - 16));
    // The right edge of the second point is at width - 28, just 12 pixels inside the new width,
    // and the test expects it to be dropped for that. The first point stays where it was, with its
    // left edge at 28.
    ASSERT_EQ(session().frames.numAlignmentPoints, 1);
    EXPECT_EQ(session().frames.AlignmentPoints[1].rect.left, 40 - 12);

    // The hidden "1b) Find Optimal Size" chooses the size of the opening again.
    auto* findOptimalSize = window->findChild<QPushButton*>("btnFindOptimalSize");
    ASSERT_NE(findOptimalSize, nullptr);
    EXPECT_TRUE(findOptimalSize->isHidden());
    // click() works on the button object and so reaches a hidden button, where a simulated mouse
    // click needs a visible widget.
    findOptimalSize->click();
    EXPECT_EQ(session().outputWidth, width);
    EXPECT_EQ(control<QSlider>("trackWidth")->value(), width / 8);
}

// The view's settings controls write the settings, and a restart shows them again.
TEST_F(FrameViewTest, PointSettingsReachTheSettingsFileAndComeBack) {
    QTest::mouseClick(control<QRadioButton>("rad100"), Qt::LeftButton);
    // The button named for 100 sets a size of 104, and the restart below must find this button
    // again from the 104 that was stored.
    EXPECT_EQ(window->core().settings.MAP_AP_size, 104);
    EXPECT_EQ(control<QLabel>("lblSQRef")->text(), "104");
    control<QSpinBox>("udRefMinBright2")->setValue(55);
    EXPECT_EQ(window->core().settings.MAP_Background_threshold, 55);
    QTest::mouseClick(control<QCheckBox>("checkReplace"), Qt::LeftButton);
    EXPECT_FALSE(window->core().settings.ReplaceAPGrid);
    QTest::mouseClick(control<QCheckBox>("checkRememberSize"), Qt::LeftButton);
    EXPECT_EQ(window->core().settings.prefWidth, session().outputWidth);

    // The settings have to be stored by close(): the new window is built from the same program
    // folder before the assignment destroys the old one.
    window->close();
    window = testWindow(dir.path() / "program", [](std::string_view) {});
    view = &window->frameView();
    EXPECT_EQ(control<QSpinBox>("udAPSize2")->value(), 104);
    EXPECT_TRUE(control<QRadioButton>("rad100")->isChecked());
    EXPECT_EQ(control<QSpinBox>("udRefMinBright2")->value(), 55);
    EXPECT_FALSE(control<QCheckBox>("checkReplace")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("checkRememberSize")->isChecked());
}

// In surface mode before tracking, the digit keys size the anchor and ctrl+click moves it.
TEST_F(FrameViewTest, AnchorKeysAndCtrlClickSetTheSurfaceAnchor) {
    session::TSessionSettings& settings = window->core().settings;
    session::chooseRecordingType(settings, session::RecordingType::surface);
    // Puts the session in the state before tracking, where the keys and Ctrl+click act on the
    // anchor.
    session().frames.surfaceScanned = false;
    view->activateWindow();
    QTest::keyClick(view, Qt::Key_5);
    EXPECT_EQ(session().anchorDivisor, 8);
    // Each plus halves the divisor: 8, 4, 2, 1 after three presses. The other five show that it
    // stops at 1.
    for (int i = 0; i < 8; ++i) QTest::keyClick(view, Qt::Key_Plus);
    EXPECT_EQ(session().anchorDivisor, 1);
    QTest::keyClick(view, Qt::Key_Minus);
    EXPECT_EQ(session().anchorDivisor, 2);
    QTest::keyClick(view, Qt::Key_1);
    EXPECT_EQ(session().anchorDivisor, 128);
    // Digits typed into a number box stay there.
    control<QLineEdit>("editFrameNr")->setFocus();
    QTest::keyClick(control<QLineEdit>("editFrameNr"), Qt::Key_3);
    EXPECT_EQ(session().anchorDivisor, 128);

    session().frames.numAlignmentPoints = 0;
    const std::int32_t W = session().outputWidth;
    const std::int32_t H = session().outputHeight;
    click({W / 2 + 20, H / 2 - 12}, Qt::LeftButton, Qt::ControlModifier);
    // The anchor is measured from the centre in units of four pixels. With a width of 160 the
    // click is at 100, and 100 / 4 - 160 / 8 is 5, a quarter of the 20 pixels clicked to the
    // right; 12 pixels up likewise give -3.
    EXPECT_EQ(session().anchorX, (W / 2 + 20) / 4 - W / 8);
    EXPECT_EQ(session().anchorY, (H / 2 - 12) / 4 - H / 8);
    EXPECT_FALSE(session().frames.qualityEstimated);
    // Before tracking, a plain click places no point on the surface.
    click({W / 2, H / 2});
    EXPECT_EQ(session().frames.numAlignmentPoints, 0);
}

// "Current" writes the displayed window as 16-bit samples; Ctrl+C copies the picture and
// keeps a JPEG of it; Ctrl+wheel zooms.
TEST_F(FrameViewTest, TheShownFrameIsExportedCopiedAndZoomed) {
    showFrameOfSlider(2);
    const fs::path file = dir.path() / "export" / "frame.tif";
    fs::create_directories(file.parent_path());
    // Stands in for the file dialog. It checks the proposed name, whose frame number counts from 0
    // unlike the number box, and returns a path of its own.
    view->setExportFileChooser([&file](const QString& proposed) {
        EXPECT_TRUE(proposed.endsWith("jup_F_00000002.tif")) << proposed.toStdString();
        return QString::fromStdString(file.string());
    });
    QTest::mouseClick(control<QPushButton>("btnExportFrame"), Qt::LeftButton);
    ASSERT_TRUE(fs::is_regular_file(file)) << (messages.empty() ? "" : messages[0]);
    const image::Dib dib = image::loadPicture(file, {});
    ASSERT_TRUE(dib);
    const QImage& shown = view->shownPicture();
    ASSERT_EQ(static_cast<int>(FreeImage_GetWidth(dib.get())), shown.width());
    ASSERT_EQ(static_cast<int>(FreeImage_GetHeight(dib.get())), shown.height());
    // Differences are counted and checked once, so a wrong picture gives one failure instead of
    // one for each pixel.
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y) {
        // FreeImage stores the bottom row first, so row y of the view is scan line height - 1 - y.
        // Each sample takes two bytes.
        const auto* line = reinterpret_cast<const std::uint16_t*>(
            FreeImage_GetScanLine(dib.get(), shown.height() - 1 - y));
        for (int x = 0; x < shown.width(); ++x) {
            const int sample = line[x];
            // The view shows the top byte; 0 marks outside the recording in dark red.
            const QRgb expected = sample == 0
                                      ? qRgb(150, 0, 0)
                                      : qRgb(std::min(sample >> 8, 255), std::min(sample >> 8, 255),
                                             std::min(sample >> 8, 255));
            if (shown.pixel(x, y) != expected) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);

    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "program" / "debug_data" / "frame_0.1.0.1.jpg"));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), shown.size());
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "program" / "debug_data" / "frameAP_0.1.0.1.jpg"));

    const QPointF at(40, 30);
    // An angle delta of 120 is one notch of a common wheel and raises the zoom from 1.0 to 1.1.
    // sendEvent delivers it before returning, so the zoom is checked without a wait.
    QWheelEvent wheel(at, view->pictureWidget()->mapToGlobal(at), {}, {0, 120}, Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->pictureWidget(), &wheel);
    EXPECT_NEAR(view->zoom(), 1.1, 1e-9);
    EXPECT_EQ(view->shownPicture().width(), static_cast<int>(session().outputWidth * 1.1));
}

}  // namespace
}  // namespace orvanta::gui

#endif
