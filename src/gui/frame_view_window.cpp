#include "gui/frame_view_window.h"

#include <QVBoxLayout>

namespace orvanta::gui {

FrameViewWindow::FrameViewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("FrameView");
    setWindowTitle("Frame View");
    picture_ = new QLabel(this);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setMinimumSize(320, 240);
    // The quality graph of the last analysis goes below the frame; hidden until drawn.
    qualityGraph_ = new QWidget(this);
    qualityGraph_->setObjectName("qualityGraph");
    qualityGraph_->setMinimumHeight(80);
    qualityGraph_->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture_);
    layout->addWidget(qualityGraph_);
    showFrameNumber(-1);
}

void FrameViewWindow::setRecordingName(std::string_view name) {
    setWindowTitle(name.empty()
                       ? QString("Frame View")
                       : QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

void FrameViewWindow::showFrameNumber(int frameNumber) {
    picture_->setText(frameNumber < 0 ? QString("No frames")
                                      : QString("Frame %1").arg(frameNumber));
}

}  // namespace orvanta::gui
