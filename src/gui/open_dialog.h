#pragma once

#include <QFileDialog>

#include <string>

#include "sources/tiny_avi.h"

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QWidget;

namespace orvanta::gui {

/// The dialog in which recordings are chosen, with an information pane beside the file list:
/// for a selected SER or AVI file the lines of its notes file and, for SER, the header and
/// camera facts; for a picture, the picture itself. It reads with a frame source of its own,
/// so the open recording is not disturbed until files are chosen.
class RecordingOpenDialog : public QFileDialog {
    Q_OBJECT

public:
    RecordingOpenDialog(QWidget* parent, const QString& folder, const QString& filter, bool sse2);

    /// The information pane's text: what the selection of `file` shows.
    [[nodiscard]] QString information() const;
    /// Shows what the pane tells of `file` (also done on every change of the selection).
    void preview(const QString& file);

private:
    sources::TTinyAvi source_;
    QWidget* pane_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* picture_ = nullptr;
    QPixmap pixmap_;
    bool fitPicture_ = true;
};

}  // namespace orvanta::gui
