#pragma once

#include <QObject>

class QWindow;

namespace penwise {

class SettingsHost;

// The settings window: General, Voice, Account and About tabs over the host's services.
// Built once on first use and kept; closing the window only hides it.
class SettingsWindowController final : public QObject {
    Q_OBJECT

public:
    static constexpr int generalTab = 0;
    static constexpr int voiceTab = 1;
    static constexpr int accountTab = 2;
    static constexpr int aboutTab = 3;

    explicit SettingsWindowController(SettingsHost& host, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    // Centres the window on the screen under the pointer, shows it, raises and activates it.
    // `userTime` is the X server time of the user's action, when known (0: none).
    void show(unsigned long userTime = 0);
    void selectTab(int index);
    int currentTab() const;
    QWindow* window() const;

signals:
    // The window became the active window (counted as the application becoming active).
    void activated();

private:
    SettingsHost& host_;
    QWindow* window_ = nullptr;
    int currentTab_ = generalTab;
};

}  // namespace penwise
