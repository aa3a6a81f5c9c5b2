/*
 * Ties the fields for the programs that receive a finished stack to the session settings. A
 * SettingsBinder links each widget to a setting by name, and a program picked in the file dialog
 * takes the same route as typed text. Sending again and reacting to the window's disappearance are
 * left to the two callbacks given to the constructor.
 */
#include "gui/after_stack_window.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "gui/settings_binding.h"
#include "handoff/stack_handoff.h"
#include "ui_after_stack_window.h"

namespace orvanta::gui {

AfterStackWindow::AfterStackWindow(app::ProgramCore& core, std::function<void()> resend,
                                   std::function<void()> closed, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      ui_(std::make_unique<Ui::AfterStackWindow>()),
      core_(core),
      closed_(std::move(closed)) {
    ui_->setupUi(this);
    setObjectName("formAfterStack");
    Ui::AfterStackWindow& ui = *ui_;
    // Works on core_.settings itself and not on a copy, so the core must outlive this window.
    binder_ = std::make_unique<SettingsBinder>(core_.settings, core_.processorCount(), nullptr);
    SettingsBinder& b = *binder_;
    b.bindCheck(ui.checkPreviewStack, "formAfterStack_PreviewStack");
    b.bindCheck(ui.checkPhotoshop, "formAfterStack_SendToPhotoshop");
    b.bindCheck(ui.checkRegistax, "formAfterStack_SendToRegistax");
    b.bindText(ui.editProgram1, "sendStackProgram1");
    b.bindText(ui.editArguments1, "sendStackArguments1");
    b.bindText(ui.editProgram2, "sendStackProgram2");
    b.bindText(ui.editArguments2, "sendStackArguments2");
    // An empty program field says which editor it stands for.
    const QString automatic = QString::fromUtf8(handoff::kAutomaticEditors[0].data(),
                                                handoff::kAutomaticEditors[0].size()) +
                              " (or " +
                              QString::fromUtf8(handoff::kAutomaticEditors[1].data(),
                                                handoff::kAutomaticEditors[1].size()) +
                              ")";
    // A placeholder is only displayed: the field's text stays empty, and so does what is read from
    // it.
    ui.editProgram1->setPlaceholderText(automatic);
    ui.editProgram2->setPlaceholderText(automatic);
    ui.editArguments1->setPlaceholderText("%f");
    ui.editArguments2->setPlaceholderText("%f");
    connect(ui.btnProgram1, &QToolButton::clicked, this, [this] { chooseProgram(1); });
    connect(ui.btnProgram2, &QToolButton::clicked, this, [this] { chooseProgram(2); });
    // The callback is moved into the lambda and lives as long as the connection; an empty one
    // makes the button do nothing.
    connect(ui.btnResend, &QPushButton::clicked, this, [resend = std::move(resend)] {
        if (resend) resend();
    });
}

AfterStackWindow::~AfterStackWindow() = default;

void AfterStackWindow::showEvent(QShowEvent* event) {
    // The window can be hidden and shown again, so the widgets are refreshed at each show and not
    // just at construction.
    binder_->refresh();
    if (const QWidget* owner = parentWidget()) {
        // The size must be settled before the move, since the position is worked out from it: with
        // the owner's centre at (500, 400), a 200 by 100 window has its own centre at (99, 49) and
        // goes to (401, 351).
        adjustSize();
        move(owner->frameGeometry().center() - rect().center());
    }
    QWidget::showEvent(event);
}

void AfterStackWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Runs at every hide event, not only when the user closes the window, so the callback must
    // bear repeated calls.
    if (closed_) closed_();
}

void AfterStackWindow::chooseProgram(int target) {
    // Any target other than 1 means the second program.
    QLineEdit* edit = target == 1 ? ui_->editProgram1 : ui_->editProgram2;
    const QString chosen =
        chooser_ ? chooser_(edit->text())
                 : QFileDialog::getOpenFileName(this, "Program", edit->text(), {}, nullptr,
                                                QFileDialog::DontUseNativeDialog);
    // A cancelled dialog returns an empty string, which must not wipe the program already entered.
    if (chosen.isEmpty()) return;
    // setText emits no textEdited, so the signal has to be sent by hand after it.
    edit->setText(chosen);
    // Written through the binding, as if typed.
    emit edit->textEdited(chosen);
}

}  // namespace orvanta::gui
