#include "App/ShortcutSetting.h"

namespace penwise {

namespace {

QString display(const KeyCombo& combo) { return QString::fromStdString(combo.displayString()); }

// Why `combo` could not be had: not allowed as a global shortcut at all (a stored combination
// no recorder would take, such as Space alone), or held by another program.
QString refusal(const KeyCombo& combo) {
    if (!combo.isAllowedAsGlobalShortcut()) return qtTrId("settings.shortcut.not_allowed %@").arg(display(combo));
    return qtTrId("settings.shortcut.taken %@").arg(display(combo));
}

}  // namespace

ShortcutSetting::ShortcutSetting(HotKeyCenter& hotKeys, AppSettings& settings,
                                 std::function<bool(const KeyCombo&)> usedBySystem, QObject* parent)
    : QObject(parent), hotKeys_(hotKeys), settings_(settings), usedBySystem_(std::move(usedBySystem)) {}

KeyCombo ShortcutSetting::stored() const {
    return KeyCombo{settings_.shortcut().keyCode, settings_.shortcut().modifiers};
}

void ShortcutSetting::setNote(std::optional<QString> note) {
    if (note == note_) return;
    note_ = std::move(note);
    emit noteChanged();
}

void ShortcutSetting::apply(const KeyCombo& combo) {
    const auto registered = hotKeys_.registerWithFallbacks(combo, usedBySystem_);
    if (!registered) {
        setNote(refusal(combo));
    } else if (*registered == combo) {
        setNote(std::nullopt);
    } else {
        settings_.setShortcut(StoredShortcut{registered->keyCode, registered->modifiers});
        setNote(qtTrId("settings.shortcut.fallback %@ %@").arg(display(combo), display(*registered)));
    }
}

void ShortcutSetting::change(const KeyCombo& combo) {
    const KeyCombo previous = stored();
    if (usedBySystem_(combo)) {
        setNote(qtTrId("settings.shortcut.system %@").arg(display(combo)));
        return;
    }
    if (!hotKeys_.register_(combo)) {
        QString note = refusal(combo);
        // The registration keeps the previous shortcut when a change fails; should it still be
        // lost, the note says that no shortcut works now.
        if (!hotKeys_.register_(previous))
            note += QLatin1Char('\n') + qtTrId("settings.shortcut.lost %@").arg(display(previous));
        setNote(note);
        return;
    }
    settings_.setShortcut(StoredShortcut{combo.keyCode, combo.modifiers});
    setNote(std::nullopt);
}

void ShortcutSetting::suspend() { hotKeys_.unregister(); }

void ShortcutSetting::resume() {
    if (hotKeys_.registered()) return;
    const KeyCombo combo = stored();
    if (!hotKeys_.register_(combo)) setNote(refusal(combo));
}

void ShortcutSetting::recheck() {
    const KeyCombo combo = stored();
    if (combo != KeyCombo::optionSpace || hotKeys_.registered() != combo || !usedBySystem_(combo)) return;
    apply(combo);
}

// A keymap change can cost the shortcut (another program holds it at its new place): the menu
// then shows none and the General pane says so.
void ShortcutSetting::lost(const KeyCombo& combo) { setNote(qtTrId("settings.shortcut.lost %@").arg(display(combo))); }

}  // namespace penwise
