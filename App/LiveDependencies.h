#pragma once

#include <memory>

#include "App/AppCoordinator.h"
#include "Core/Async/Executor.h"
#include "Core/Foundation/Clock.h"
#include "Core/Platform/AppConfiguration.h"
#include "System/HotKeyTime.h"
#include "System/X11HotKeyGrabber.h"

namespace penwise {

// The desktop's own pieces for the coordinator: the Qt event loop, the system clock, the
// keyring, libcurl (loaded with the first request), the X11 clipboard, key grabs and paste, xdg-open, the microphone, logind.
// Made on the main thread after the application object; outlives the coordinator.
class LiveDependencies {
public:
    explicit LiveDependencies(const AppConfiguration& configuration);
    ~LiveDependencies();
    LiveDependencies(const LiveDependencies&) = delete;
    LiveDependencies& operator=(const LiveDependencies&) = delete;

    // A bundle over the pieces held here; `quit` ends the application.
    AppCoordinator::Dependencies make(std::function<void()> quit);

private:
    AppConfiguration configuration_;
    std::unique_ptr<QtExecutor> executor_;
    SystemClock clock_;
    std::shared_ptr<X11HotKeyGrabber> grabber_;
    std::unique_ptr<HotKeyTime> hotKeyTime_;  // reads the grabber's press times
};

}  // namespace penwise
