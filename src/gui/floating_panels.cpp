/*
 * Builds small pop-up frames on a shared base. The base constructor makes the close label, the
 * idle timer and an empty form; the derived constructors then add their rows to that form. The
 * fields stay text while the panel is open: the values are parsed, given fallbacks and limited
 * when the owner asks through range() or request(), usually prompted by the panels' signals.
 * Hiding a panel keeps its fields as they are.
 */
#include "gui/floating_panels.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace orvanta::gui {
namespace {

constexpr int kIdleCloseMs = 30000;

// Digits only, as the fields take nothing else (and backspace).
QLineEdit* digitsEdit(QWidget* parent, const char* name, const QString& value) {
    auto* edit = new QLineEdit(value, parent);
    edit->setObjectName(name);
    // The pattern also accepts an empty field, which is why number() needs a fallback. The edit
    // owns its validator.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    edit->setMaximumWidth(90);
    return edit;
}

// The field as a whole number, or `fallback` when it holds none.
std::int32_t number(const QLineEdit* edit, std::int32_t fallback) {
    // Conversion fails for an empty field and for digits that exceed 64 bits; both give the
    // fallback.
    bool ok = false;
    const qlonglong value = edit->text().toLongLong(&ok);
    if (!ok) return fallback;
    // Limited before the cast, which would otherwise wrap: 3000000000 becomes 2147483647.
    return static_cast<std::int32_t>(std::clamp<qlonglong>(value, 0, INT32_MAX));
}

}  // namespace

FloatingPanel::FloatingPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setAutoFillBackground(true);
    setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);
    auto* close = new QLabel(" X ", this);
    close->setObjectName("closeLabel");
    close->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter catches the mouse release on it.
    close->installEventFilter(this);
    auto* top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(close);
    layout->addLayout(top);
    body_ = new QFormLayout;
    layout->addLayout(body_);
    idle_.setSingleShot(true);
    idle_.setInterval(kIdleCloseMs);
    connect(&idle_, &QTimer::timeout, this, &QWidget::hide);
    // An explicit hide keeps Qt from showing this child together with its parent.
    hide();
}

void FloatingPanel::popUpAt(QPoint at) {
    // The rows were added after the base constructor ran, so the size is settled here, before the
    // panel appears.
    adjustSize();
    move(at);
    show();
    raise();
    // Starting a running timer begins its interval anew, so popping up again gives the full time.
    idle_.start();
}

bool FloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched->objectName() == "closeLabel" && event->type() == QEvent::MouseButtonRelease) {
        hide();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void FloatingPanel::enterEvent(QEnterEvent* event) {
    // The mouse over the panel keeps it open.
    idle_.start();
    QFrame::enterEvent(event);
}

LimitFramesPanel::LimitFramesPanel(QWidget* parent) : FloatingPanel(parent) {
    setObjectName("limitFramesPanel");
    // The cast holds because the base constructor makes the body as a QFormLayout.
    auto* form = static_cast<QFormLayout*>(body());
    editMinFrame_ = digitsEdit(this, "editMinFrame", "0");
    editMinFrame_->setToolTip("Start frame # (starts at 0!)");
    editMaxFrame_ = digitsEdit(this, "editMaxFrame", "9999999");
    enable_ = new QCheckBox("Enable", this);
    enable_->setObjectName("checkLimitFrames");
    form->addRow("from", editMinFrame_);
    form->addRow("to", editMaxFrame_);
    form->addRow(enable_);
    connect(enable_, &QCheckBox::toggled, this, &LimitFramesPanel::enabledChanged);
}

std::optional<app::FrameRange> LimitFramesPanel::range() const {
    if (!enable_->isChecked()) return std::nullopt;
    // An empty "from" counts as 0 and an empty "to" as 9999999.
    return app::FrameRange{number(editMinFrame_, 0), number(editMaxFrame_, 9999999)};
}

ExpandPanel::ExpandPanel(QWidget* parent) : FloatingPanel(parent) {
    setObjectName("expandPanel");
    auto* form = static_cast<QFormLayout*>(body());
    editExpandMin_ = digitsEdit(this, "editExpandMin", "0");
    editExpandMax_ = digitsEdit(this, "editExpandMax", "99999");
    editExpandFrames_ = digitsEdit(this, "editExpandFrames", "20");
    editExpandInterval_ = digitsEdit(this, "editExpandInterval", "5");
    auto* expand = new QPushButton("Expand", this);
    expand->setObjectName("btnExpand");
    form->addRow("min", editExpandMin_);
    form->addRow("max", editExpandMax_);
    form->addRow("# frames", editExpandFrames_);
    form->addRow("between", editExpandInterval_);
    form->addRow(expand);
    connect(expand, &QPushButton::clicked, this, &ExpandPanel::expandClicked);
}

app::ExpandRequest ExpandPanel::request(std::int32_t frameCount) const {
    // The highest frame index, 0 for an empty recording. With 100 frames it is 99, so a "max" of
    // 99999 comes out as 99.
    const std::int32_t last = std::max(frameCount - 1, 0);
    app::ExpandRequest request;
    request.min = number(editExpandMin_, 0);
    request.max = std::clamp(number(editExpandMax_, last), 0, last);
    request.frames = std::clamp(number(editExpandFrames_, last), 0, last);
    // The upper limit is at least 1, because std::clamp needs its low bound not above its high one
    // and `last` is 0 for a single frame.
    request.between = std::clamp(number(editExpandInterval_, last), 1, std::max(last, 1));
    return request;
}

}  // namespace orvanta::gui
