#pragma once
// The paste's desktop calls without a desktop: the double of the System, UI and App tests (header
// only, since only tests that link penwise_system include it).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "System/PasteService.h"
#include "tests/support/ManualExecutor.h"

namespace penwise::testing {

// The window a paste goes into is active, there, and takes the paste, unless the test switches
// that off; a change the test makes is announced (as the X server's notices would be) through
// setActive() or at(). Given an executor, it also notes when each paste was posted and lets a
// test schedule changes in virtual time.
class FakePasteSystem final : public PasteSystem {
public:
    class Target final : public PasteTarget {
    public:
        Target(FakePasteSystem& system, AppWindow app) : system_(system), app_(std::move(app)) { ++system_.targets; }
        ~Target() override {
            system_.changed = nullptr;
            system_.confirmation.cancel();
        }
        void activate() override { ++system_.activations; }
        bool isActive() override {
            ++system_.activeTests;
            return system_.active;
        }
        bool isGone() override { return system_.gone; }
        bool paste() override {
            if (system_.executor_) system_.posts.push_back(system_.executor_->now());
            system_.postedInto.push_back(app_);
            return true;
        }
        void onChange(std::function<void()> f) override { system_.changed = std::move(f); }
        // The desktop catches up confirmDelay later (in virtual time; never without an executor).
        void confirm(std::function<void()> f) override {
            ++system_.confirmations;
            system_.confirmation.cancel();
            if (system_.executor_) system_.confirmation = system_.executor_->postAfter(confirmDelay, std::move(f));
        }

    private:
        FakePasteSystem& system_;
        AppWindow app_;
    };

    static constexpr std::chrono::milliseconds confirmDelay{2};

    FakePasteSystem() = default;
    explicit FakePasteSystem(ManualExecutor& executor) : executor_(&executor) {}

    void prepare() override { ++preparations; }
    bool isKeyboardGrabbed() override { return secureInput; }
    bool canPostEvents() override { return canPost; }
    void requestPostEventAccess() override { ++permissionRequests; }
    void open(const std::string&) override {}
    bool isOtherModifierHeld() override { return modifierHeld; }
    std::unique_ptr<PasteTarget> target(const AppWindow& app) override { return std::make_unique<Target>(*this, app); }

    // The window manager activates the window (or takes it away) and says so.
    void setActive(bool value) {
        active = value;
        announce();
    }
    // At `after` from now on the executor, `change` happens to the desktop, followed by a notice
    // when `notice`.
    void at(std::chrono::milliseconds after, std::function<void(FakePasteSystem&)> change, bool notice = true) {
        executor_->postAfter(after, [this, change = std::move(change), notice] {
            change(*this);
            if (notice) announce();
        });
    }
    // A paste waits for the window.
    bool isWaiting() const { return static_cast<bool>(changed); }

    // The desktop, as the test sets it.
    bool secureInput = false;  // another client holds the keyboard
    bool canPost = true;       // XTEST is there
    bool active = true;        // the window is active and focused
    bool gone = false;         // the window was closed
    bool modifierHeld = false;
    // What the paste did.
    std::function<void()> changed;  // the waiting paste's
    int preparations = 0;
    int targets = 0;
    int activations = 0;
    int activeTests = 0;
    int confirmations = 0;
    Executor::Handle confirmation;  // the one under way
    int permissionRequests = 0;
    std::vector<Date> posts;  // with an executor only
    std::vector<AppWindow> postedInto;

private:
    void announce() {
        if (auto f = changed) f();
    }

    ManualExecutor* executor_ = nullptr;
};

}  // namespace penwise::testing
