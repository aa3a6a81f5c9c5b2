#pragma once

#include <QDialog>
#include <QPropertyAnimation>

#include <memory>
#include <string>

namespace Ui {
class AboutWindow;
}

namespace orvanta::gui {

/// The About window: a picture of a banded planet among stars, the program's name, version
/// and licence, and the libraries it stands on. It fades in when shown.
class AboutWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr int kFadeMs = 700;

    AboutWindow(const std::string& title, QWidget* parent = nullptr);
    ~AboutWindow() override;
    AboutWindow(const AboutWindow&) = delete;
    AboutWindow& operator=(const AboutWindow&) = delete;

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::AboutWindow> ui_;
    QPropertyAnimation fade_;
};

}  // namespace orvanta::gui
