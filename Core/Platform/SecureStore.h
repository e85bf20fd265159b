#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace penwise {

using Bytes = std::vector<std::uint8_t>;

// The status of a failed keyring call. The codes keep the values the rest of the system
// compares against; `SecretServiceStore` documents how keyring failures map onto them.
struct SecureStoreError {
    std::int32_t status = 0;
    bool operator==(const SecureStoreError&) const = default;

    static constexpr std::int32_t itemNotFound = -25300;
    static constexpr std::int32_t notAvailable = -25291;           // no Secret Service on the bus
    static constexpr std::int32_t interactionNotAllowed = -25308;  // the collection is locked
    static constexpr std::int32_t userCanceled = -128;             // an unlock prompt was dismissed
    static constexpr std::int32_t duplicateItem = -25299;
    static constexpr std::int32_t ioError = -36;         // the service answered with an error
    static constexpr std::int32_t decodeError = -26275;  // an item we cannot read back
};

// Keeps secrets: a byte blob under a text key. A missing item reads as nothing, never as an
// error; a write leaves the new blob readable or fails; removing a missing item succeeds.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual std::expected<std::optional<Bytes>, SecureStoreError> read(const std::string& key) const = 0;
    virtual std::expected<void, SecureStoreError> write(const Bytes& value, const std::string& key) = 0;
    virtual std::expected<void, SecureStoreError> remove(const std::string& key) = 0;

    // Stores `value` under `key` unless an item is there already, and gives the value that stands
    // afterwards: callers that create the same item at once all get one value. This default
    // (read, write when absent, read back) holds within one process that serialises its calls;
    // SecretServiceStore holds across processes.
    virtual std::expected<Bytes, SecureStoreError> createIfAbsent(const Bytes& value, const std::string& key) {
        auto existing = read(key);
        if (!existing) return std::unexpected(existing.error());
        if (*existing) return std::move(**existing);
        if (auto written = write(value, key); !written) return std::unexpected(written.error());
        auto standing = read(key);
        if (!standing) return std::unexpected(standing.error());
        if (!*standing) return std::unexpected(SecureStoreError{SecureStoreError::itemNotFound});
        return std::move(**standing);
    }
};

// Secrets in the Secret Service (GNOME Keyring, KWallet) of the session bus: one item per
// key, with the attributes "service" (this store's service) and "account" (the key), in the
// default collection. There is no fallback: without a keyring every call fails.
//
// The Secret Service has no "create unless present", so createIfAbsent() holds a name on the
// session bus (the keyring's bus) while it reads, stores when absent and reads back: processes
// of the session that create one item at once do so one after the other and keep one value.
class SecretServiceStore final : public SecureStore {
public:
    explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}
    const std::string& service() const { return service_; }

    std::expected<std::optional<Bytes>, SecureStoreError> read(const std::string& key) const override;
    std::expected<void, SecureStoreError> write(const Bytes& value, const std::string& key) override;
    std::expected<void, SecureStoreError> remove(const std::string& key) override;
    std::expected<Bytes, SecureStoreError> createIfAbsent(const Bytes& value, const std::string& key) override;

private:
    std::string service_;
};

}  // namespace penwise
