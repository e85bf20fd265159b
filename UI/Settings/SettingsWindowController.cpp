#include "UI/Settings/SettingsWindowController.h"

#include "UI/Settings/SettingsHost.h"

namespace penwise {

SettingsWindowController::SettingsWindowController(SettingsHost& host, QObject* parent)
    : QObject(parent), host_(host) {}

SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::show(unsigned long) {}

void SettingsWindowController::selectTab(int index) { currentTab_ = index; }

int SettingsWindowController::currentTab() const { return currentTab_; }

QWindow* SettingsWindowController::window() const { return window_; }

}  // namespace penwise
