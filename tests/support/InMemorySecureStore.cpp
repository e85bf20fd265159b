#include "InMemorySecureStore.h"

namespace penwise {

std::expected<std::optional<Bytes>, SecureStoreError> InMemorySecureStore::read(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::optional<Bytes>{};
    return std::optional<Bytes>(it->second);
}

std::expected<void, SecureStoreError> InMemorySecureStore::write(const Bytes& value, const std::string& key) {
    std::lock_guard guard(lock_);
    items_[key] = value;
    return {};
}

std::expected<void, SecureStoreError> InMemorySecureStore::remove(const std::string& key) {
    std::lock_guard guard(lock_);
    items_.erase(key);
    return {};
}

}  // namespace penwise
