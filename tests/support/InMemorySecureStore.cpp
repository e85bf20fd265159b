/*
 * Each call runs the probe `onCall` if one is set, counts itself if it is a read or a write, and
 * asks `failure` whether a switch refuses it; only then does it reach `backing_` or the local
 * `items_`, so the switches act the same over either storage. `lock_` guards the items, the write
 * counts and the read countdowns. It is not recursive, so it is released before `failure` or the
 * backing store is called.
 */
#include "tests/support/InMemorySecureStore.h"

namespace penwise {

void InMemorySecureStore::failNextReads(int count, std::int32_t status) {
    std::lock_guard guard(lock_);
    failingReads_ = count;
    readFailure_ = status;
}

void InMemorySecureStore::failReadAfter(int passing, std::int32_t status) {
    std::lock_guard guard(lock_);
    readsBeforeFailure_ = passing;
    readFailure_ = status;
}

int InMemorySecureStore::writes() const {
    std::lock_guard guard(lock_);
    int total = 0;
    for (const auto& [key, count] : writes_) total += count;
    return total;
}

int InMemorySecureStore::writes(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = writes_.find(key);
    return it == writes_.end() ? 0 : it->second;
}

std::optional<SecureStoreError> InMemorySecureStore::failure(Call call) const {
    if (std::int32_t status = failAll) return SecureStoreError{status};
    if (call == Call::write) {
        if (std::int32_t status = failWrites) return SecureStoreError{status};
        return std::nullopt;
    }
    if (call != Call::read) return std::nullopt;
    if (std::int32_t status = failReads) return SecureStoreError{status};
    std::lock_guard guard(lock_);
    bool fails = false;
    if (failingReads_ > 0) {
        --failingReads_;
        fails = true;
    }
    // The countdown rests at -1. After failReadAfter(2), two reads see 2 and 1 and pass; the third
    // sees 0, fails and leaves -1 again. The decrement stands left of `||` so that a read already
    // failed by `failingReads_` still counts down.
    if (readsBeforeFailure_ >= 0) fails = readsBeforeFailure_-- == 0 || fails;
    if (fails) return SecureStoreError{readFailure_};
    return std::nullopt;
}

std::expected<std::optional<Bytes>, SecureStoreError> InMemorySecureStore::read(const std::string& key) const {
    if (onCall) onCall(Call::read, key);
    ++reads_;
    if (auto failed = failure(Call::read)) return std::unexpected(*failed);
    if (backing_) return backing_->read(key);
    std::lock_guard guard(lock_);
    auto it = items_.find(key);
    // A missing key is a success holding an empty optional, distinct from the error of a refused
    // read.
    if (it == items_.end()) return std::optional<Bytes>{};
    return std::optional<Bytes>(it->second);
}

std::expected<void, SecureStoreError> InMemorySecureStore::write(const Bytes& value, const std::string& key) {
    if (onCall) onCall(Call::write, key);
    {
        std::lock_guard guard(lock_);
        ++writes_[key];
    }
    if (auto failed = failure(Call::write)) return std::unexpected(*failed);
    if (backing_) return backing_->write(value, key);
    std::lock_guard guard(lock_);
    items_[key] = value;
    return {};
}

std::expected<void, SecureStoreError> InMemorySecureStore::remove(const std::string& key) {
    if (onCall) onCall(Call::remove, key);
    if (auto failed = failure(Call::remove)) return std::unexpected(*failed);
    if (backing_) return backing_->remove(key);
    std::lock_guard guard(lock_);
    items_.erase(key);
    return {};
}

}  // namespace penwise
