/*
 * Paints the frame qualities as curves into a pixmap and turns clicks on it into a relative
 * position. `draw` takes the best and the lowest non-zero quality as top and bottom of the scale,
 * then lays grid, curves and labels over each other. The widget stays hidden until the first
 * `draw`, which shows it even when there is only the rejection text. `mousePressEvent` reports
 * where the click fell and the modifier keys, and leaves their meaning to the receiver.
 */
#include "gui/quality_graph.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>

#include <cmath>
#include <vector>

namespace orvanta::gui {

QualityGraph::QualityGraph(QWidget* parent) : QLabel(parent) {
    setObjectName("ImageQuality");
    setFixedSize(kWidth, kHeight);
    setToolTip("Quality Graph: click to show a frame");
    hide();
}

bool QualityGraph::draw(const session::TFrames& frames, std::int32_t sliderPosition, bool sorted) {
    QPixmap picture(width(), height());
    picture.fill(QColor(240, 240, 240));
    QPainter painter(&picture);
    // Last pixel column and row, 264 and 109, so lines at `w` and `h` still fall inside the
    // picture.
    const int w = width() - 1;
    const int h = height() - 1;
    const int count = frames.count;
    // `sortedOrder` is expected best first, so its front gives the top of the scale.
    const double best =
        frames.sortedOrder.empty() || count <= 0
            ? 0.0
            : frames.items[static_cast<std::size_t>(frames.sortedOrder.front())].quality;
    const double low = frames.lowestNonZeroQuality;
    // Further down `yOf` divides by `best - low` and `xOf` by `count`, so both must be above zero
    // from here on.
    if (low >= best || count <= 0) {
        painter.drawText(10, 20 + painter.fontMetrics().ascent(),
                         "Quality Graph - All frames were rejected");
        painter.drawText(10, 40 + painter.fontMetrics().ascent(),
                         "Try cropping the image size more!");
        painter.end();
        setPixmap(picture);
        show();
        return false;
    }

    painter.setPen(QPen(QColor(150, 150, 250), 1));
    for (int i = 0; i <= 4; ++i) {
        const int y = static_cast<int>(std::lround(i * h / 4.0));
        painter.drawLine(0, y, w, y);
    }
    painter.setPen(QPen(QColor(150, 150, 250), 3));
    for (int i = 0; i <= 4; ++i) {
        const int x = static_cast<int>(std::lround(i * w / 4.0));
        painter.drawLine(x, 0, x, h);
    }
    painter.setPen(QPen(Qt::blue, 1));
    painter.drawLine(0, h / 2, w, h / 2);

    // `best` lands on row 0 and `low` on row 109. With low 2 and best 10, a quality of 6 gives row
    // 54, and a quality of 0 gives row 136, which is clipped.
    const auto yOf = [&](double q) {
        return h - static_cast<int>(std::floor(h * (q - low) / (best - low) + 0.5));
    };
    // The product is taken in 64 bits, since 264 times a large index can pass the `int` range. Of
    // 100 frames, index 50 stands at x 132 and the last at 261.
    const auto xOf = [&](int i) {
        return static_cast<int>(static_cast<std::int64_t>(w) * i / count);
    };
    const auto quality = [&](int frame) {
        return frames.items[static_cast<std::size_t>(frame)].quality;
    };
    const int ranked = static_cast<int>(frames.sortedOrder.size());

    // Each curve starts at the top-left corner, as a pen moved there first.
    const auto recordingCurve = [&](const QColor& colour, bool marker, const QColor& markerColour) {
        QPoint at(0, 0);
        painter.setPen(QPen(colour, 1));
        for (int i = 0; i < count; ++i) {
            const QPoint next(xOf(i), yOf(quality(i)));
            painter.drawLine(at, next);
            at = next;
            if (marker && i == sliderPosition) {
                painter.setPen(QPen(markerColour, 3));
                painter.drawLine(at.x(), 0, at.x(), h);
                painter.setPen(QPen(colour, 1));
            }
        }
    };
    // Here `i` is a rank, so the marker stands at the rank equal to the slider position, not at a
    // frame number. `below` is never reset: once a quality falls under `low`, the rest runs flat,
    // which relies on the descending order.
    const auto sortedCurve = [&](bool marker) {
        QPoint at(0, 0);
        painter.setPen(QPen(Qt::darkGreen, 1));
        bool below = false;
        for (int i = 0; i < ranked; ++i) {
            const double q = quality(frames.sortedOrder[static_cast<std::size_t>(i)]);
            if (!below && q < low) {
                below = true;
                painter.setPen(QPen(Qt::red, 3));
            }
            // Two rows above the bottom, the three pixel wide red line stays wholly visible.
            const QPoint next(xOf(i), below ? h - 2 : yOf(q));
            painter.drawLine(at, next);
            at = next;
            if (marker && i == sliderPosition) {
                painter.setPen(QPen(Qt::darkGreen, 3));
                painter.drawLine(at.x(), 0, at.x(), h);
                painter.setPen(QPen(below ? Qt::red : Qt::darkGreen, 1));
            }
        }
    };
    // Later painting covers earlier painting, so the curve that carries the marker comes last.
    if (sorted) {
        recordingCurve(QColor(192, 192, 192), false, Qt::black);
        sortedCurve(true);
    } else {
        sortedCurve(false);
        recordingCurve(QColor(128, 128, 128), true, Qt::black);
    }
    painter.setPen(Qt::black);
    painter.drawText(80, painter.fontMetrics().ascent(), "Quality Graph");
    painter.setPen(Qt::blue);
    painter.drawText(w - 30, h / 2 - 8 + painter.fontMetrics().ascent(), "50%");
    painter.end();
    setPixmap(picture);
    show();
    return true;
}

void QualityGraph::mousePressEvent(QMouseEvent* event) {
    // With a width of 265, a click at x 53 gives 0.2.
    const double fraction = width() > 0 ? event->position().x() / width() : 0.0;
    emit clicked(fraction, event->modifiers());
    event->accept();
}

}  // namespace orvanta::gui
