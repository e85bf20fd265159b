#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace penwise {

// How work that finishes late finds out that its owner is gone. This is the one way Core drops
// a result, a timer or an event after the object that asked for it has been destroyed or has
// given it up; nothing else (raw flags, weak pointers to dummies, QPointer) is used for it.
//
// An owner keeps a `Lifetime` as a member and gives every closure it hands to another thread or
// to the executor either a `guard()` to check or the closure wrapped by `bind()`. Ending the
// lifetime (`end()`, or destroying it) is final: from then on every guard says `alive() ==
// false` and every bound closure does nothing.
//
// The check and the owner's destruction happen on the same thread, the executor's, which is
// where owners live and results are applied: a bound closure that starts while the owner lives
// runs to its end with the owner alive. Guards themselves may be copied, kept and checked on any
// thread (a worker may check one to skip posting a result nobody wants), and keep no part of
// the owner alive.
class Lifetime {
public:
    class Guard {
    public:
        Guard() = default;  // never alive
        bool alive() const { return flag_ && flag_->load(std::memory_order_acquire); }

        // `f` wrapped so that it runs only while the lifetime lasts; arguments are passed on and
        // nothing is returned.
        template <class F>
        auto bind(F f) const {
            return [guard = *this, f = std::move(f)](auto&&... args) mutable {
                if (guard.alive()) std::invoke(f, std::forward<decltype(args)>(args)...);
            };
        }

    private:
        friend class Lifetime;
        explicit Guard(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
        std::shared_ptr<const std::atomic<bool>> flag_;
    };

    Lifetime() = default;
    ~Lifetime() { end(); }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    // Moving hands the guards over to the new owner; the moved-from lifetime starts afresh.
    Lifetime(Lifetime&& other) noexcept : flag_(std::exchange(other.flag_, fresh())) {}
    Lifetime& operator=(Lifetime&& other) noexcept {
        if (this != &other) {
            end();
            flag_ = std::exchange(other.flag_, fresh());
        }
        return *this;
    }

    void end() { flag_->store(false, std::memory_order_release); }
    bool ended() const { return !flag_->load(std::memory_order_acquire); }

    Guard guard() const { return Guard(flag_); }
    template <class F>
    auto bind(F f) const {
        return guard().bind(std::move(f));
    }

private:
    static std::shared_ptr<std::atomic<bool>> fresh() { return std::make_shared<std::atomic<bool>>(true); }
    std::shared_ptr<std::atomic<bool>> flag_ = fresh();
};

}  // namespace penwise
