/*
 * Builds a file chooser with an information pane in an extra column and refills that pane as the
 * selection moves. The constructor creates the widgets, puts them into the dialog's own grid and
 * connects `currentChanged` to `preview` last. `preview` empties the pane, then shows text lines
 * or a picture, depending on the file's extension. `pixmap_` keeps the decoded picture apart from
 * the label's scaled one, so "Fit" can switch between the two views without reading the file
 * again.
 */
#include "gui/open_dialog.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <vector>

#include "handoff/recording_info.h"

namespace orvanta::gui {
namespace {

constexpr int kPaneWidth = 260;

}  // namespace

RecordingOpenDialog::RecordingOpenDialog(QWidget* parent, const QString& folder,
                                         const QString& filter, bool sse2)
    : QFileDialog(parent,
                  "Open your video file(s)   -     (Images and folders can also be dragged and "
                  "dropped onto main forms!)",
                  folder, filter),
      source_(sse2) {
    // The pane lives inside the dialog, which the platform's own dialog would not allow.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);

    pane_ = new QWidget(this);
    pane_->setObjectName("informationPane");
    auto* paneLayout = new QVBoxLayout(pane_);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel("information", pane_);
    text_ = new QPlainTextEdit(pane_);
    text_->setObjectName("informationText");
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    picture_ = new QLabel(pane_);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setMinimumHeight(120);
    auto* buttons = new QHBoxLayout;
    auto* wrap = new QToolButton(pane_);
    wrap->setText("Wrap");
    wrap->setToolTip("Word wrap");
    wrap->setCheckable(true);
    auto* fit = new QToolButton(pane_);
    fit->setText("Fit");
    fit->setToolTip("Scale the picture to fit");
    fit->setCheckable(true);
    // Set before the `toggled` connection below, so this first check does not run the handler.
    fit->setChecked(fitPicture_);
    buttons->addWidget(wrap);
    buttons->addWidget(fit);
    buttons->addStretch();
    paneLayout->addWidget(caption);
    paneLayout->addWidget(text_, 2);
    paneLayout->addWidget(picture_, 1);
    paneLayout->addLayout(buttons);
    pane_->setFixedWidth(kPaneWidth);

    auto* show = new QToolButton(this);
    show->setText("i");
    show->setToolTip("Show information");
    show->setCheckable(true);
    show->setChecked(true);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        // Read before anything is added, because adding at this column makes `columnCount` grow.
        // In a grid of four columns and three rows both widgets go to column 4, the button in row
        // 0 and the pane across rows 1 and 2.
        const int column = grid->columnCount();
        grid->addWidget(show, 0, column);
        grid->addWidget(pane_, 1, column, grid->rowCount() - 1, 1);
    }
    connect(show, &QToolButton::toggled, pane_, &QWidget::setVisible);
    connect(wrap, &QToolButton::toggled, this, [this](bool on) {
        text_->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    });
    connect(fit, &QToolButton::toggled, this, [this](bool on) {
        fitPicture_ = on;
        // Scaling starts from `pixmap_`, not from the label's picture, so repeated toggling loses
        // no detail.
        picture_->setPixmap(
            on && !pixmap_.isNull()
                ? pixmap_.scaled(picture_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : pixmap_);
    });
    connect(this, &QFileDialog::currentChanged, this, &RecordingOpenDialog::preview);
}

QString RecordingOpenDialog::information() const {
    return text_->toPlainText();
}

// The old content goes first, so a folder or an unreadable picture leaves the pane blank. The
// extension is compared in lower case, so "A.SER" counts as a recording too.
void RecordingOpenDialog::preview(const QString& file) {
    text_->clear();
    pixmap_ = QPixmap();
    picture_->clear();
    const QFileInfo info(file);
    if (!info.isFile()) return;
    const QString extension = info.suffix().toLower();
    if (extension == "ser" || extension == "avi") {
        const std::vector<std::string> lines =
            handoff::recordingInformation(source_, std::filesystem::path(file.toStdString()));
        for (const std::string& line : lines) text_->appendPlainText(QString::fromStdString(line));
        return;
    }
    // Other files: the picture, when it is one the toolkit reads.
    QImageReader reader(file);
    reader.setAutoTransform(true);
    if (reader.canRead()) {
        const QSize size = reader.size();
        // Only the width decides, and a size the reader cannot tell in advance means an unscaled
        // read. The bound is 520 pixels, so 4000 x 3000 is read as 520 x 390, which keeps
        // `pixmap_` small.
        if (size.isValid() && size.width() > 2 * kPaneWidth) {
            reader.setScaledSize(size.scaled(2 * kPaneWidth, 2 * kPaneWidth, Qt::KeepAspectRatio));
        }
        pixmap_ = QPixmap::fromImage(reader.read());
        // A failed read leaves `pixmap_` null, and scaling is then skipped. The box is fixed at
        // 260 x 160 here, so 520 x 390 is shown as 213 x 160.
        picture_->setPixmap(fitPicture_ && !pixmap_.isNull()
                                ? pixmap_.scaled(QSize(kPaneWidth, 160), Qt::KeepAspectRatio,
                                                 Qt::SmoothTransformation)
                                : pixmap_);
    }
}

}  // namespace orvanta::gui
