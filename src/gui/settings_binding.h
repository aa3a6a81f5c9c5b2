#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "session/session_settings.h"
#include "session/settings_fields.h"

class QAbstractButton;
class QAction;
class QLineEdit;
class QSlider;
class QSpinBox;
class QWidget;

namespace orvanta::gui {

/// What else a control's change does once its field holds the new value.
struct BindingEffects {
    /// The frames' content or quality changes: the next run analyses again.
    bool invalidatesQuality = false;
    /// Dependent settings applied after the field was written (the recording type's rules).
    std::function<void(session::TSessionSettings&)> then{};
};

/// What a numeric edit field does with a text that is no number when it is left.
enum class EditFallback {
    zero,     // the field becomes 0 (stack sizes)
    current,  // the field keeps its value (the reference frame count)
};

/// Binds controls to `TSessionSettings` fields by name, through the field table: a control's
/// range is its field's, a change is written into the settings at once (as the command line's
/// `--set` would write it), and `refresh` shows every field's value again. After each change
/// every bound control is refreshed, because a dependency may have changed other fields, and
/// `changed` is emitted so that the owner can redo what depends on the values.
class SettingsBinder : public QObject {
    Q_OBJECT

public:
    SettingsBinder(session::TSessionSettings& settings, std::int32_t processorCount,
                   std::function<void()> invalidateQuality, QObject* parent = nullptr);

    /// A check box, a radio button of a group of boolean fields, or a checkable action;
    /// `inverted` shows and stores the field negated (the second radio of a yes/no pair).
    void bindCheck(QAbstractButton* button, std::string_view field, BindingEffects effects = {},
                   bool inverted = false);
    void bindAction(QAction* action, std::string_view field, bool inverted = false);
    /// Radio buttons that choose one value of an integer field.
    void bindChoice(std::string_view field,
                    const std::vector<std::pair<QAbstractButton*, int>>& choices,
                    BindingEffects effects = {});
    /// A spin box over the field's range in the field's steps; typed values snap down onto
    /// the step.
    void bindSpin(QSpinBox* spin, std::string_view field, BindingEffects effects = {});
    /// A spin box showing a real field times `scale` (a blur sigma of 1.5 as 15), over the
    /// field's range times `scale`, stepping by the field's step.
    void bindScaledSpin(QSpinBox* spin, std::string_view field, int scale,
                        BindingEffects effects = {});
    /// A slider over the field's range, or up to `maximum()` when given.
    void bindSlider(QSlider* slider, std::string_view field, BindingEffects effects = {},
                    std::function<int()> maximum = {});
    /// A numeric edit field: written when it is left, a value outside the range clamped,
    /// a text that is no number replaced as `fallback` says.
    void bindNumberEdit(QLineEdit* edit, std::string_view field, EditFallback fallback,
                        BindingEffects effects = {}, std::function<int()> maximum = {});
    /// A text field, written as it is typed; characters the field refuses cannot be typed.
    void bindText(QLineEdit* edit, std::string_view field);

    /// Every bound control shows its field's value again (without signalling a change).
    void refresh();
    /// The bound fields, for walking every binding.
    [[nodiscard]] std::vector<const session::SettingsField*> boundFields() const;
    /// The controls bound to `field`.
    [[nodiscard]] std::vector<QObject*> controls(const session::SettingsField* field) const;

signals:
    /// A control wrote its field (by name); the bound controls show the new values already.
    void changed(const QString& field);

private:
    struct Binding {
        const session::SettingsField* field = nullptr;
        QObject* control = nullptr;
        std::function<void()> show;
    };

    [[nodiscard]] const session::SettingsField& field(std::string_view name) const;
    [[nodiscard]] int lowest(const session::SettingsField& field) const;
    [[nodiscard]] int highest(const session::SettingsField& field) const;
    /// Writes `text` into the field through the table and runs what follows a change.
    void write(const session::SettingsField& field, const std::string& text,
               const BindingEffects& effects);
    [[nodiscard]] bool boolValue(const session::SettingsField& field) const;
    [[nodiscard]] int intValue(const session::SettingsField& field) const;
    [[nodiscard]] double realValue(const session::SettingsField& field) const;

    session::TSessionSettings& settings_;
    std::int32_t processorCount_;
    std::function<void()> invalidateQuality_;
    std::vector<Binding> bindings_;
    bool refreshing_ = false;
};

}  // namespace orvanta::gui
