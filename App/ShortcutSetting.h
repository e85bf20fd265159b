#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "System/HotKeyCenter.h"
#include "System/KeyCombo.h"
#include "UI/Shared/AppSettings.h"

namespace penwise {

// The global shortcut as the user set it: the stored combination registered (the default falls
// back to two others, and a fallback in force is stored), a recorded combination applied or
// refused, the grab let go while the recorder listens, and the localised note the General pane
// shows on all of it. Main thread only.
class ShortcutSetting final : public QObject {
    Q_OBJECT

public:
    // `usedBySystem`: another program holds the combination.
    ShortcutSetting(HotKeyCenter& hotKeys, AppSettings& settings, std::function<bool(const KeyCombo&)> usedBySystem,
                    QObject* parent = nullptr);

    // None when there is nothing to say; announced by noteChanged().
    const std::optional<QString>& note() const { return note_; }

    // Registers `combo` or, for the default, the first fallback that can be had, which is then
    // stored.
    void apply(const KeyCombo& combo);
    // Registers a recorded combination and stores it; a refused one leaves the previous one in
    // force and says why.
    void change(const KeyCombo& combo);
    // Lets the grab go while the recorder listens; `false` takes the stored combination back
    // unless one is registered.
    void suspend();
    void resume();
    // The registered combination was lost to a keymap change.
    void lost(const KeyCombo& combo);
    // Asks again whether another program holds the default in force (a window manager that binds
    // its keys on the windows it manages can be asked only once it manages one): if it does, the
    // default gives way to its fallback as at start.
    void recheck();

signals:
    void noteChanged();

private:
    void setNote(std::optional<QString> note);
    KeyCombo stored() const;

    HotKeyCenter& hotKeys_;
    AppSettings& settings_;
    std::function<bool(const KeyCombo&)> usedBySystem_;
    std::optional<QString> note_;
};

}  // namespace penwise
