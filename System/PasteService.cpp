#include "System/PasteService.h"

namespace penwise {

struct PasteService::Pending {
    std::unique_ptr<PasteTarget> target;
    std::function<void(bool)> done;
    Executor::Handle giveUp;
    unsigned round = 0;  // of settling: a confirmation of an earlier round is stale
    bool settling = false;
    bool settled = false;
};

PasteService::PasteService(PasteSystem& system, Executor& executor) : system_(system), executor_(executor) {}

PasteService::~PasteService() {
    if (pending_) pending_->giveUp.cancel();
}

PasteService::Availability PasteService::availability() {
    if (system_.isKeyboardGrabbed()) return Availability::secureInputActive;
    return system_.canPostEvents() ? Availability::available : Availability::needsPermission;
}

void PasteService::requestPermission() { system_.requestPostEventAccess(); }

void PasteService::prepare() { system_.prepare(); }

void PasteService::paste(const std::optional<AppWindow>& into, std::function<void(bool)> done) {
    auto answer = [&](bool posted) {
        if (done) done(posted);
    };
    // One paste at a time: a second one while the first waits is refused.
    if (pending_) return answer(false);
    if (!into || system_.isKeyboardGrabbed() || !system_.canPostEvents()) return answer(false);
    auto target = system_.target(*into);
    if (!target || target->isGone()) return answer(false);

    target->activate();
    // Nobody held the keyboard a moment ago (above): an active window is pasted into at once.
    if (target->isActive() && !system_.isOtherModifierHeld()) return answer(target->paste());

    auto pending = std::make_shared<Pending>();
    pending->target = std::move(target);
    pending->done = std::move(done);
    pending->giveUp = executor_.postAfter(giveUpAfter, [this] { finish(false); });
    pending->target->onChange([this] { check(); });
    pending_ = std::move(pending);
    check();
}

bool PasteService::readyToPost() { return !system_.isOtherModifierHeld() && !system_.isKeyboardGrabbed(); }

void PasteService::check() {
    auto pending = pending_;
    if (!pending) return;
    PasteTarget& target = *pending->target;
    if (target.isGone()) return finish(false);
    if (!target.isActive()) {
        // Lost (or not yet given) the focus: the settling starts over once it is back.
        if (pending->settling || pending->settled) ++pending->round;
        pending->settling = pending->settled = false;
        return;
    }
    if (!pending->settled) {
        if (pending->settling) return;
        pending->settling = true;
        target.confirm([this, round = pending->round] {
            if (!pending_ || pending_->round != round) return;
            pending_->settling = false;
            pending_->settled = true;
            check();
        });
        return;
    }
    // Checked just before posting: still active with the focus (above), nobody holds the
    // keyboard, no modifier but Control is down. Otherwise the next change is waited for.
    if (readyToPost()) finish(target.paste());
}

void PasteService::cancel() {
    if (pending_) finish(false);
}

void PasteService::finish(bool posted) {
    auto pending = std::move(pending_);
    pending_.reset();
    if (!pending) return;
    pending->giveUp.cancel();
    pending->target.reset();
    if (pending->done) pending->done(posted);
}

}  // namespace penwise
