/*
 * Shows a dialog whose picture is painted in code, so no image file is loaded for it. The
 * constructor paints the picture once, fills in the labels and sets up the opacity animation,
 * which then starts again at each show. A click that reaches the dialog and a rejection from the
 * button box both end in reject().
 */
#include "gui/about_window.h"

#include <QDialogButtonBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include <cmath>
#include <random>

#include "ui_about_window.h"

namespace orvanta::gui {
namespace {

constexpr int kPictureWidth = 420;
constexpr int kPictureHeight = 220;

// A banded planet with a soft limb in a field of stars: what the program is for.
QPixmap aboutPicture() {
    QPixmap picture(kPictureWidth, kPictureHeight);
    picture.fill(QColor(6, 8, 18));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // The fixed seed gives the same stars each time the picture is painted by the same build.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> x(0, kPictureWidth - 1);
    std::uniform_int_distribution<int> y(0, kPictureHeight - 1);
    std::uniform_int_distribution<int> level(60, 255);
    for (int i = 0; i < 160; ++i) {
        const int v = level(random);
        // The blue tint is capped because QColor takes at most 255: a level of 250 would otherwise
        // ask for 270.
        p.setPen(QColor(v, v, std::min(255, v + 20)));
        p.drawPoint(x(random), y(random));
    }
    const QPointF centre(kPictureWidth * 0.62, kPictureHeight * 0.5);
    const double radius = kPictureHeight * 0.36;
    // The focal point lies up and to the left of the centre, so the disc looks lit from that side.
    QRadialGradient disc(centre, radius, centre - QPointF(radius * 0.3, radius * 0.3));
    disc.setColorAt(0.0, QColor(242, 226, 196));
    disc.setColorAt(0.8, QColor(196, 160, 118));
    disc.setColorAt(1.0, QColor(90, 66, 44));
    // The pen of the last star is still set here and would outline the disc and the bands.
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(centre, radius, radius);
    // Belts and zones, clipped to the disc.
    QPainterPath clip;
    clip.addEllipse(centre, radius, radius);
    p.setClipPath(clip);
    // Each pair is a band's top, measured from the centre, and its height, both in radii. With a
    // radius of 79.2, the first band starts 43.56 above the centre and is about 4.75 high.
    const double bands[][2] = {{-0.55, 0.06}, {-0.22, 0.12}, {0.18, 0.10}, {0.5, 0.05}};
    for (const auto& band : bands) {
        p.setBrush(QColor(150, 104, 70, 150));
        p.drawRect(QRectF(centre.x() - radius, centre.y() + band[0] * radius, 2 * radius,
                          band[1] * radius));
    }
    p.setBrush(QColor(178, 84, 56, 190));
    p.drawEllipse(QPointF(centre.x() + radius * 0.25, centre.y() + radius * 0.3), radius * 0.14,
                  radius * 0.08);
    // The title lies left of the disc, so it would be cut away if the clip stayed on. It also
    // needs a pen again, as text is drawn with the pen and not the brush.
    p.setClipping(false);
    p.setPen(QColor(210, 220, 255));
    QFont font = p.font();
    font.setPointSize(26);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(16, 16, kPictureWidth, 50), Qt::AlignLeft | Qt::AlignTop, "Orvanta");
    return picture;
}

}  // namespace

AboutWindow::AboutWindow(const std::string& title, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AboutWindow>()), fade_(this, "windowOpacity") {
    ui_->setupUi(this);
    setObjectName("About");
    ui_->picture->setPixmap(aboutPicture());
    ui_->lblTitle->setText("<b>" + QString::fromStdString(title).toHtmlEscaped() + "</b>");
    ui_->lblCredits->setText(
        "Lucky imaging for the Moon, the Sun and the planets: grades every frame of a "
        "recording, keeps the sharpest, aligns them at hundreds of points and stacks them.<br><br>"
        "Free software under the GNU General Public License, version 3 or later (see COPYING); "
        "without any warranty.<br><br>"
        "Built on Qt, FreeImage, FFmpeg, libjpeg-turbo, CLI11 and the nlohmann JSON library.");
    connect(ui_->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    fade_.setDuration(kFadeMs);
    fade_.setStartValue(0.0);
    fade_.setEndValue(1.0);
}

// Defined here, where Ui::AboutWindow is a complete type, which the unique_ptr needs to delete it.
AboutWindow::~AboutWindow() = default;

void AboutWindow::showEvent(QShowEvent* event) {
    // Made transparent before the window is shown, so that it doesn't flash at full opacity ahead
    // of the fade.
    setWindowOpacity(0.0);
    QDialog::showEvent(event);
    // start() does nothing on a running animation, so stopping first makes a window shown again in
    // mid-fade begin from 0.
    fade_.stop();
    fade_.start();
}

void AboutWindow::mousePressEvent(QMouseEvent* event) {
    // A click anywhere closes it, as a splash picture would.
    QDialog::mousePressEvent(event);
    reject();
}

}  // namespace orvanta::gui
