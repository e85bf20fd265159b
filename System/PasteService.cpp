#include "System/PasteService.h"

#include "System/LivePasteSystem.h"

namespace penwise {

struct PasteService::Pending {
    RunningApp app;
    std::function<void(bool)> done;
    int polls = 0;
    bool settled = false;  // waited the extra interval after the window became active
    Executor::Handle timer;
};

PasteService::PasteService(Executor& executor)
    : ownSystem_(std::make_unique<LivePasteSystem>()), system_(*ownSystem_), executor_(executor) {}

PasteService::PasteService(PasteSystem& system, Executor& executor) : system_(system), executor_(executor) {}

PasteService::~PasteService() {
    if (pending_) pending_->timer.cancel();
}

PasteService::Availability PasteService::availability() {
    if (system_.isSecureInputEnabled()) return Availability::secureInputActive;
    return system_.canPostEvents() ? Availability::available : Availability::needsPermission;
}

void PasteService::requestPermission() { system_.requestPostEventAccess(); }

void PasteService::paste(const std::optional<RunningApp>& into, std::function<void(bool)> done) {
    auto answer = [&](bool posted) {
        if (done) done(posted);
    };
    // One paste at a time: a second one while the first waits is refused.
    if (pending_) return answer(false);
    if (!into || system_.isTerminated(*into) || system_.isSecureInputEnabled() || !system_.canPostEvents())
        return answer(false);

    system_.activate(*into);
    if (system_.isFrontmost(*into) && readyToPost(*into)) return answer(system_.postPasteShortcut(*into));

    pending_ = std::make_shared<Pending>();
    pending_->app = *into;
    pending_->done = std::move(done);
    pending_->timer = executor_.postAfter(pollInterval, [this] { poll(); });
}

bool PasteService::readyToPost(const RunningApp& app) {
    (void)app;
    return !system_.isOtherModifierHeld() && !system_.isSecureInputEnabled();
}

void PasteService::poll() {
    auto pending = pending_;
    if (!pending) return;
    const RunningApp& app = pending->app;
    if (system_.isTerminated(app)) return finish(false);
    if (system_.isFrontmost(app)) {
        if (!pending->settled) {
            // Give the window a moment after it became active.
            pending->settled = true;
            pending->timer = executor_.postAfter(pollInterval, [this] { poll(); });
            return;
        }
        // Checked again just before posting: still active with the focus, nobody holds the
        // keyboard, no modifier but Control is down.
        if (readyToPost(app)) return finish(system_.postPasteShortcut(app));
    }
    if (++pending->polls >= maxPolls) return finish(false);
    pending->timer = executor_.postAfter(pollInterval, [this] { poll(); });
}

void PasteService::cancel() {
    if (!pending_) return;
    pending_->timer.cancel();
    finish(false);
}

void PasteService::finish(bool posted) {
    auto pending = std::move(pending_);
    pending_.reset();
    if (pending && pending->done) pending->done(posted);
}

}  // namespace penwise
