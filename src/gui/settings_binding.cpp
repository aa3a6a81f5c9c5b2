/*
 * Ties widgets and menu actions to fields of the session settings, in both directions. The
 * `bind...` methods look a field up by name, connect the control's signal to a write and store a
 * `Binding` whose `show` closure copies the setting back into the control. `write` hands the value
 * over as text, runs the effects unless `setSettingsValue` returns true, and calls `refresh`,
 * which runs the stored closures. `refreshing_` breaks the loop between the two: signals caused by
 * a refresh end at the top of `write`. Binding alone does not show the current value, so a
 * `refresh` has to follow.
 */
#include "gui/settings_binding.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/number_text.h"

namespace orvanta::gui {
namespace {

// An exclusive radio button or action cannot be unchecked by itself: it is unchecked by
// checking its neighbour, so a refresh only ever checks.
bool exclusive(const QAbstractButton& button) {
    return button.autoExclusive() || (button.group() != nullptr && button.group()->exclusive());
}

bool exclusive(const QAction& action) {
    return action.actionGroup() != nullptr &&
           action.actionGroup()->exclusionPolicy() != QActionGroup::ExclusionPolicy::None;
}

// Signals are blocked so that listeners do not take a refresh for a click. A request to uncheck an
// exclusive button is dropped; the refresh of its neighbour does that.
void setCheckedQuietly(QAbstractButton& button, bool checked) {
    if (button.isChecked() == checked || (!checked && exclusive(button))) return;
    const QSignalBlocker blocker(button);
    button.setChecked(checked);
}

// Equal text is left alone because `setText` moves the cursor to the end, which would disturb
// someone typing in the middle while each keystroke triggers a refresh.
void setTextQuietly(QLineEdit& edit, const QString& text) {
    if (edit.text() == text) return;
    const QSignalBlocker blocker(edit);
    edit.setText(text);
}

}  // namespace

SettingsBinder::SettingsBinder(session::TSessionSettings& settings, std::int32_t processorCount,
                               std::function<void()> invalidateQuality, QObject* parent)
    : QObject(parent),
      settings_(settings),
      processorCount_(processorCount),
      invalidateQuality_(std::move(invalidateQuality)) {}

// An unknown name is a programming error and throws at binding time. The closures keep references
// to the returned descriptor, so it must outlive the connections.
const session::SettingsField& SettingsBinder::field(std::string_view name) const {
    const session::SettingsField* found = session::findSettingsField(name);
    if (found == nullptr) throw std::logic_error("no settings field " + std::string(name));
    return *found;
}

// A field with `min` above `max` counts as having no range: `lowest` then gives 0 and `highest`
// the largest `int`. A field bound to the processor count runs from 1 to that count, and to 1 if
// the count is zero or negative.
int SettingsBinder::lowest(const session::SettingsField& f) const {
    if (f.upToProcessorCount) return 1;
    return f.min <= f.max ? static_cast<int>(f.min) : 0;
}

int SettingsBinder::highest(const session::SettingsField& f) const {
    if (f.upToProcessorCount) return std::max(processorCount_, 1);
    return f.min <= f.max ? static_cast<int>(f.max) : std::numeric_limits<int>::max();
}

// This getter and the two below fetch the member pointer by type, so asking for a field of another
// type throws. The `bind...` methods use that as their type check.
bool SettingsBinder::boolValue(const session::SettingsField& f) const {
    return settings_.*std::get<bool session::TSessionSettings::*>(f.member);
}

int SettingsBinder::intValue(const session::SettingsField& f) const {
    return settings_.*std::get<std::int32_t session::TSessionSettings::*>(f.member);
}

double SettingsBinder::realValue(const session::SettingsField& f) const {
    return settings_.*std::get<double session::TSessionSettings::*>(f.member);
}

void SettingsBinder::write(const session::SettingsField& f, const std::string& text,
                           const BindingEffects& effects) {
    // Refreshing one radio button unchecks its neighbour, which signals too.
    if (refreshing_) return;
    // On true the controls are set back to what the settings hold, and neither the effects nor
    // `changed` follow.
    if (session::setSettingsValue(settings_, f, text, processorCount_)) {
        refresh();
        return;
    }
    // `then` may alter further settings, so it runs before the refresh that shows them. `changed`
    // comes last, when the controls already agree with the settings.
    if (effects.then) effects.then(settings_);
    if (effects.invalidatesQuality && invalidateQuality_) invalidateQuality_();
    refresh();
    // The name is a view with its own length, so the size is passed instead of relying on a
    // terminating zero.
    emit changed(QString::fromUtf8(f.name.data(), static_cast<qsizetype>(f.name.size())));
}

void SettingsBinder::bindCheck(QAbstractButton* button, std::string_view name,
                               BindingEffects effects, bool inverted) {
    const session::SettingsField& f = field(name);
    (void)boolValue(f);  // a field of another type fails here, not at the first click
    // `checked != inverted` flips the value for an inverted control: checking it writes "0",
    // unchecking it writes "1". The closure below applies the same flip when showing.
    connect(button, &QAbstractButton::toggled, this, [this, &f, effects, inverted](bool checked) {
        write(f, checked != inverted ? "1" : "0", effects);
    });
    bindings_.push_back({&f, button, [this, &f, button, inverted] {
                             setCheckedQuietly(*button, boolValue(f) != inverted);
                         }});
}

// Works as `bindCheck` does but passes empty effects, so a change through a menu action leads only
// to the refresh and `changed`.
void SettingsBinder::bindAction(QAction* action, std::string_view name, bool inverted) {
    const session::SettingsField& f = field(name);
    (void)boolValue(f);
    connect(action, &QAction::toggled, this,
            [this, &f, inverted](bool checked) { write(f, checked != inverted ? "1" : "0", {}); });
    bindings_.push_back({&f, action, [this, &f, action, inverted] {
                             const bool checked = boolValue(f) != inverted;
                             if (action->isChecked() == checked || (!checked && exclusive(*action)))
                                 return;
                             // Not blocked: the action group learns its checked action from
                             // the action's signals; the refresh itself ignores the toggle.
                             action->setChecked(checked);
                         }});
}

void SettingsBinder::bindChoice(std::string_view name,
                                const std::vector<std::pair<QAbstractButton*, int>>& choices,
                                BindingEffects effects) {
    const session::SettingsField& f = field(name);
    (void)intValue(f);
    // Every button gets a binding of its own for the same field. Switching from one button to
    // another makes both signal, and only the one that became checked writes its value.
    for (const auto& [button, value] : choices) {
        connect(button, &QAbstractButton::toggled, this,
                [this, &f, effects, value = value](bool checked) {
                    if (checked) write(f, std::to_string(value), effects);
                });
        bindings_.push_back({&f, button, [this, &f, button = button, value = value] {
                                 setCheckedQuietly(*button, intValue(f) == value);
                             }});
    }
}

void SettingsBinder::bindSpin(QSpinBox* spin, std::string_view name, BindingEffects effects) {
    const session::SettingsField& f = field(name);
    (void)intValue(f);
    const int step = std::max(static_cast<int>(f.step), 1);
    // The range is set before the connection is made, so a value clamped here is not written to
    // the settings.
    spin->setRange(lowest(f), highest(f));
    spin->setSingleStep(step);
    // A stepped value is taken once typed, not at every digit: "7" would snap to 5 before
    // the "0" of 70 is typed.
    spin->setKeyboardTracking(step == 1);
    connect(spin, &QSpinBox::valueChanged, this, [this, &f, effects](int value) {
        // The refresh at the end of `write` puts the snapped value back into the box, so a typed 7
        // with a step of 5 turns into 5 on screen as well.
        write(f, std::to_string(session::snapToStep(f, value)), effects);
    });
    bindings_.push_back({&f, spin, [this, &f, spin] {
                             const QSignalBlocker blocker(spin);
                             // Range before value, because `setValue` clamps to the range in force
                             // at that moment.
                             spin->setRange(lowest(f), highest(f));
                             if (spin->value() != intValue(f)) spin->setValue(intValue(f));
                         }});
}

// The box holds whole numbers, the field value times `scale`. With scale 100 and a step of 0.05 it
// moves by 5, and 25 in the box is stored as 0.25. `min` and `max` are used directly, without the
// no-range case of `lowest` and `highest`, so the field needs a real range.
void SettingsBinder::bindScaledSpin(QSpinBox* spin, std::string_view name, int scale,
                                    BindingEffects effects) {
    const session::SettingsField& f = field(name);
    (void)realValue(f);
    // The field's step is the control's increment; a typed value in between is taken as it is,
    // as every other path takes it.
    const int step = std::max(static_cast<int>(std::lround(f.step * scale)), 1);
    spin->setRange(static_cast<int>(std::lround(f.min * scale)),
                   static_cast<int>(std::lround(f.max * scale)));
    spin->setSingleStep(step);
    spin->setKeyboardTracking(step == 1);
    connect(spin, &QSpinBox::valueChanged, this, [this, &f, effects, scale](int value) {
        write(f, formatReal(static_cast<double>(value) / scale), effects);
    });
    bindings_.push_back({&f, spin, [this, &f, spin, scale] {
                             const QSignalBlocker blocker(spin);
                             // Rounding matters: 0.29 * 100 comes out just under 29 in floating
                             // point, and plain truncation would show 28.
                             const int value = static_cast<int>(std::lround(realValue(f) * scale));
                             if (spin->value() != value) spin->setValue(value);
                         }});
}

void SettingsBinder::bindSlider(QSlider* slider, std::string_view name, BindingEffects effects,
                                std::function<int()> maximum) {
    const session::SettingsField& f = field(name);
    (void)intValue(f);
    connect(slider, &QSlider::valueChanged, this,
            [this, &f, effects](int value) { write(f, std::to_string(value), effects); });
    // `maximum` is asked again at every refresh, so the slider can follow a limit that changes
    // while the program runs. If the setting is 500 and the limit 300, the slider stands at 300
    // and, with its signals blocked, the setting stays 500.
    bindings_.push_back({&f, slider, [this, &f, slider, maximum = std::move(maximum)] {
                             const QSignalBlocker blocker(slider);
                             slider->setRange(lowest(f), maximum ? maximum() : highest(f));
                             slider->setValue(intValue(f));
                         }});
}

void SettingsBinder::bindNumberEdit(QLineEdit* edit, std::string_view name, EditFallback fallback,
                                    BindingEffects effects, std::function<int()> maximum) {
    const session::SettingsField& f = field(name);
    (void)intValue(f);
    // Runs when editing ends, not at every digit. Text that is no number, or too long for 64 bits,
    // falls back to 0 or to the current value, depending on `fallback`. The result is clamped
    // either way: with a range of 1 to 8, "50" gives 8, and "abc" with the zero fallback gives 1.
    const auto leave = [this, &f, edit, fallback, effects, maximum] {
        bool number = false;
        const qlonglong typed = edit->text().trimmed().toLongLong(&number);
        const int top = maximum ? maximum() : highest(f);
        int value = fallback == EditFallback::zero ? 0 : intValue(f);
        // Clamped while still 64 bits wide, so 5000000000 becomes `top` instead of being cut by
        // the cast. `std::clamp` requires that `top` is not below `lowest(f)`, which a `maximum`
        // callback has to respect.
        if (number) value = static_cast<int>(std::clamp<qlonglong>(typed, lowest(f), top));
        value = std::clamp(value, lowest(f), top);
        write(f, std::to_string(value), effects);
        // The text shows the value even when the field kept it.
        setTextQuietly(*edit, QString::number(intValue(f)));
    };
    connect(edit, &QLineEdit::editingFinished, this, leave);
    bindings_.push_back(
        {&f, edit, [this, &f, edit] { setTextQuietly(*edit, QString::number(intValue(f))); }});
}

void SettingsBinder::bindText(QLineEdit* edit, std::string_view name) {
    const session::SettingsField& f = field(name);
    const auto member = std::get<std::string session::TSessionSettings::*>(f.member);
    // Only the output prefix gets a validator. The forbidden characters are escaped because they
    // go inside a character class, where some would otherwise act as syntax; the `*` lets the
    // field be empty.
    if (member == &session::TSessionSettings::outputPrefix) {
        const QString forbidden = QRegularExpression::escape(
            QString::fromUtf8(session::kForbiddenPrefixCharacters.data(),
                              static_cast<qsizetype>(session::kForbiddenPrefixCharacters.size())));
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression("[^" + forbidden + "]*"), edit));
    }
    // `textEdited` fires for the user's typing but not for `setText`, so each keystroke is stored
    // at once and a refresh does not write back.
    connect(edit, &QLineEdit::textEdited, this,
            [this, &f](const QString& text) { write(f, text.toStdString(), {}); });
    bindings_.push_back({&f, edit, [this, member, edit] {
                             setTextQuietly(*edit, QString::fromStdString(settings_.*member));
                         }});
}

// Runs every binding, not just those of the changed field, since an effect may have altered
// others. The flag has to cover the whole loop because `bindAction` lets its signals through.
void SettingsBinder::refresh() {
    refreshing_ = true;
    for (const Binding& binding : bindings_) binding.show();
    refreshing_ = false;
}

std::vector<const session::SettingsField*> SettingsBinder::boundFields() const {
    std::vector<const session::SettingsField*> fields;
    for (const Binding& binding : bindings_) {
        // A choice registers one binding per button, so its field would appear several times
        // without this test. The order of first binding is kept.
        if (std::find(fields.begin(), fields.end(), binding.field) == fields.end()) {
            fields.push_back(binding.field);
        }
    }
    return fields;
}

std::vector<QObject*> SettingsBinder::controls(const session::SettingsField* field) const {
    std::vector<QObject*> found;
    for (const Binding& binding : bindings_) {
        // Compares descriptor addresses, so pass a pointer obtained from `boundFields` or the
        // settings table, not one to a copy.
        if (binding.field == field) found.push_back(binding.control);
    }
    return found;
}

}  // namespace orvanta::gui
