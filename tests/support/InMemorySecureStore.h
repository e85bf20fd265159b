#pragma once
// Secrets in memory: the keyring double of tests that do not need the real one.

#include <map>
#include <mutex>

#include "Platform/SecureStore.h"

namespace penwise {

// Secrets in memory, for tests.
class InMemorySecureStore final : public SecureStore {
public:
    std::expected<std::optional<Bytes>, SecureStoreError> read(const std::string& key) const override;
    std::expected<void, SecureStoreError> write(const Bytes& value, const std::string& key) override;
    std::expected<void, SecureStoreError> remove(const std::string& key) override;

private:
    mutable std::mutex lock_;
    std::map<std::string, Bytes> items_;
};

}  // namespace penwise
