#pragma once
// Secrets in memory: the keyring double of tests that do not need the real one, with switches
// for the failures of a locked, missing or failing keyring.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "Core/Platform/SecureStore.h"

namespace penwise {

// Secrets in memory, for tests. Its switches are read on every call, from any thread: each holds
// the status the calls fail with, 0 while they work. A failed call changes nothing.
class InMemorySecureStore final : public SecureStore {
public:
    enum class Call { read, write, remove };

    InMemorySecureStore() = default;
    // Keeps its items in `backing` instead: a second way into one keyring, with switches,
    // counts and a probe of its own.
    explicit InMemorySecureStore(std::shared_ptr<SecureStore> backing) : backing_(std::move(backing)) {}

    std::expected<std::optional<Bytes>, SecureStoreError> read(const std::string& key) const override;
    std::expected<void, SecureStoreError> write(const Bytes& value, const std::string& key) override;
    std::expected<void, SecureStoreError> remove(const std::string& key) override;

    // Every call fails (a locked keyring: interactionNotAllowed; none on the bus: notAvailable).
    std::atomic<std::int32_t> failAll = 0;
    std::atomic<std::int32_t> failReads = 0;
    std::atomic<std::int32_t> failWrites = 0;
    // The next `count` reads fail with `status`.
    void failNextReads(int count, std::int32_t status = SecureStoreError::notAvailable);
    // `passing` reads work, the one after them fails with `status`.
    void failReadAfter(int passing, std::int32_t status = SecureStoreError::notAvailable);

    // The reads asked for, failed ones included.
    int reads() const { return reads_; }
    // The writes asked for, in all or under `key`, refused ones included.
    int writes() const;
    int writes(const std::string& key) const;

    // Called at the start of every call, on the caller's thread and outside the store's lock: a
    // test's probe (which threads, in which order) or a hold.
    std::function<void(Call, const std::string& key)> onCall;

private:
    std::optional<SecureStoreError> failure(Call call) const;

    std::shared_ptr<SecureStore> backing_;
    mutable std::mutex lock_;
    std::map<std::string, Bytes> items_;
    std::map<std::string, int> writes_;
    mutable std::atomic<int> reads_ = 0;
    mutable int failingReads_ = 0;
    mutable int readsBeforeFailure_ = -1;
    std::int32_t readFailure_ = 0;
};

}  // namespace penwise
