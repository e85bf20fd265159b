#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace penwise {

// How work that finishes late finds out that its owner is gone. This is the one way Core drops
// a result, a timer or an event after the object that asked for it has been destroyed or has
// given it up; no other flag, weak pointer or QPointer is used for it.
//
// An owner keeps a `Lifetime` as a member and gives every closure it hands to another thread or
// to the executor either a `guard()` to check or the closure wrapped by `bind()`. Ending the
// lifetime (`end()`, or destroying it) is final: from then on every guard says `alive() ==
// false` and every bound closure does nothing. A guard is a weak hold of a token the lifetime
// owns: it keeps no part of the owner alive.
//
// The lifetime itself (guard(), bind(), end()) is used on the owner's thread, or under the
// owner's lock. Guards may be copied, kept and checked on any thread (a worker checks one to
// skip posting a result nobody wants). The check that matters is made where the result is
// applied, on the executor's thread, which is also where owners are destroyed: a bound closure
// that starts while its owner lives runs to its end with the owner alive.
class Lifetime {
public:
    class Guard {
    public:
        Guard() = default;  // never alive
        bool alive() const { return !token_.expired(); }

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
        explicit Guard(std::weak_ptr<const void> token) : token_(std::move(token)) {}
        std::weak_ptr<const void> token_;  // a weak hold of the owner's token, never of the owner
    };

    Lifetime() = default;
    ~Lifetime() = default;  // ends it
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    // Moving hands the guards over to the new owner; the moved-from lifetime starts afresh.
    Lifetime(Lifetime&& other) noexcept : token_(std::exchange(other.token_, fresh())) {}
    Lifetime& operator=(Lifetime&& other) noexcept {
        if (this != &other) token_ = std::exchange(other.token_, fresh());  // ends ours
        return *this;
    }

    // Called on the owner's thread, like guard() and bind().
    void end() { token_.reset(); }
    bool ended() const { return !token_; }

    Guard guard() const { return Guard(token_); }
    template <class F>
    auto bind(F f) const {
        return guard().bind(std::move(f));
    }

private:
    static std::shared_ptr<const void> fresh() { return std::make_shared<const char>(0); }
    std::shared_ptr<const void> token_ = fresh();
};

}  // namespace penwise
