#pragma once

#include <QObject>

#include <memory>

class QWindow;
class QQuickItem;
class QQuickView;

namespace penwise {

class SettingsHost;
class SettingsPresentation;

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

private slots:
    // A tab the user clicked.
    void chooseTab(int index) { selectTab(index); }

private:
    void fitToPane();
    void centreOnPointerScreen();
    void paneAppeared(int tab);
    void paneDisappeared(int tab);

    SettingsHost& host_;
    SettingsPresentation* presentation_ = nullptr;
    std::unique_ptr<QQuickView> view_;
    QQuickItem* root_ = nullptr;
    int currentTab_ = generalTab;
};

}  // namespace penwise
