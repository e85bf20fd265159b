/*
 * Builds the bundle of platform services that the coordinator runs on. Some pieces belong to this
 * object and are lent as raw pointers or references, while others are created in make and handed
 * over as shared pointers. Values that may change are passed as functions, so they are read when
 * asked for and not when the bundle is made.
 */
#include "App/LiveDependencies.h"

#include <unistd.h>

#include "App/OsRelease.h"
#include "App/WakeObserver.h"
#include "Core/Crash/CrashRecorder.h"
#include "Core/Foundation/Module.h"
#include "Core/Platform/DeviceDescriptor.h"
#include "Core/Platform/ExternalLink.h"
#include "Core/Platform/SecureStore.h"
#include "Core/Service/ModuleTransport.h"
#include "System/KeyboardLayout.h"
#include "System/LivePasteSystem.h"
#include "System/ManagedWindows.h"
#include "System/SystemPasteText.h"
#include "System/SystemPasteboard.h"
#include "System/X11HotKeyGrabber.h"
#include "UI/DesktopPreferences.h"
#include "Voice/AudioCapture.h"
#include "Voice/RecordingFolder.h"
#include "Voice/SystemVoice.h"

namespace penwise {

// The grabber must be declared before hotKeyTime_, which takes its pointer; members are built in
// declaration order and destroyed in reverse.
LiveDependencies::LiveDependencies(const AppConfiguration& configuration)
    : configuration_(configuration),
      executor_(std::make_unique<QtExecutor>()),
      grabber_(std::make_shared<X11HotKeyGrabber>()),
      hotKeyTime_(std::make_unique<HotKeyTime>(grabber_.get())) {}

LiveDependencies::~LiveDependencies() = default;

AppCoordinator::Dependencies LiveDependencies::make(std::function<void()> quit) {
    AppCoordinator::Dependencies d;
    // The executor and the clock are only borrowed, so the bundle must not be used after this
    // object is gone.
    d.executor = executor_.get();
    d.clock = &clock_;
    d.monotonicClock = std::make_shared<SteadyMonotonicClock>();
    d.transport = std::make_shared<ModuleTransport>(besideProgram(transportModuleName), 30);
    d.sessionKeyring = std::make_shared<SecretServiceStore>(configuration_.bundleIdentifier);
    d.contextKeyring = std::make_shared<SecretServiceStore>("kz.penwise.macos.context");
    d.settingsFile = AppSettings::defaultFile();
    d.crashRecordFile = CrashRecorder::defaultPath();
    d.pasteboard = std::make_shared<SystemPasteboard>(*executor_);
    d.pasteText = std::make_shared<SystemPasteText>(*executor_);
    // The same grabber that hotKeyTime_ was given, so the press times belong to the shortcut
    // registered through it.
    d.hotKeyGrabber = grabber_;
    d.heldByWindowManager = [](const KeyCombo& combo) { return X11HotKeyGrabber::isHeldOnManagedWindows(combo); };
    d.observeManagedWindows = [](std::function<void()> changed) { return managedwindows::observe(std::move(changed)); };
    d.pasteSystem = std::make_shared<LivePasteSystem>();
    d.frontmostApplication = [] { return ActiveWindowTracker::activeWindow(); };
    d.ownProcessID = static_cast<std::int32_t>(::getpid());
    d.linkOpener = std::make_shared<XdgLinkOpener>();
    d.voice.permission = std::make_shared<SystemMicrophonePermission>();
    d.voice.capture = std::make_shared<AudioCapture>(*executor_);
    d.voice.clock = std::make_shared<SystemVoiceClock>(*executor_);
    d.voice.directory = defaultRecordingsDirectory();
    // The caller owns the returned observer and decides how long it lives; observeWake works the
    // same way.
    d.voice.observeSleepAndLock = [](std::function<void()> handler) -> std::unique_ptr<QObject> {
        return NotificationObservers::sleepAndLock(std::move(handler));
    };
    // Asked on each call, so a language change during the run can be seen.
    d.interfaceLanguage = [] { return APIClient::preferredLanguage(); };
    d.keyboardLanguage = [] { return currentKeyboardLanguage(); };
    // Read once, here; the hardware model below is looked up only when wanted.
    d.operatingSystem = operatingSystemName();
    d.hardwareModel = [] { return DeviceDescriptor::hardwareModel(); };
    d.observeWake = [](std::function<void()> onWake) -> std::unique_ptr<QObject> {
        return WakeObserver::observe(std::move(onWake));
    };
    // Captures a raw pointer to hotKeyTime_, which is valid only while this object lives.
    d.userTime = [time = hotKeyTime_.get()] { return time->latest(); };
    d.prefersReducedMotion = [] { return desktopPrefersReducedMotion(); };
    d.desktopSettingsBus = QDBusConnection::sessionBus();
    d.quit = std::move(quit);
    return d;
}

}  // namespace penwise
