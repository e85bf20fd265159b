// The Secret Service side of SecureStore. Kept free of Qt: GLib and Qt both claim
// the names "signals" and "slots".
#include "Core/Platform/SecureStore.h"

#include <libsecret/secret.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace penwise {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "kz.penwise.desktop.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

struct Attributes {
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> table{g_hash_table_new(g_str_hash, g_str_equal),
                                                                     &g_hash_table_unref};
    Attributes(const std::string& service, const std::string& account) {
        // The table borrows the strings; both outlive every call below.
        g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
};

struct ErrorGuard {
    GError* error = nullptr;
    ~ErrorGuard() {
        if (error) g_error_free(error);
    }
};

// Keyring failures in the status codes the callers know.
std::int32_t statusOf(const GError* error) {
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return SecureStoreError::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return SecureStoreError::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS:
            return SecureStoreError::duplicateItem;
        default:
            return SecureStoreError::ioError;
        }
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return SecureStoreError::userCanceled;
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return SecureStoreError::notAvailable;
    return SecureStoreError::ioError;
}

bool isNotFound(const GError* error) {
    return error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT;
}

// Holds a name on the session bus, where the keyring lives, while an item is created: the bus
// gives a name to one connection at a time and takes it back when the process ends, so every
// process of the session that creates the same item does so one after the other.
class CreationLock {
public:
    static std::expected<std::unique_ptr<CreationLock>, SecureStoreError> take(const std::string& service,
                                                                               const std::string& key) {
        ErrorGuard guard;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &guard.error);
        if (!bus) return std::unexpected(SecureStoreError{SecureStoreError::notAvailable});
        std::unique_ptr<CreationLock> lock(new CreationLock(bus, nameFor(service, key)));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            constexpr guint32 doNotQueue = 4, primaryOwner = 1;
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", lock->name_.c_str(), doNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                -1, nullptr, &guard.error);
            if (!reply) return std::unexpected(SecureStoreError{SecureStoreError::notAvailable});
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
            if (result == primaryOwner) {
                lock->owned_ = true;
                return lock;
            }
            // Another process creates the item right now; it takes a few keyring calls.
            if (std::chrono::steady_clock::now() > deadline)
                return std::unexpected(SecureStoreError{SecureStoreError::ioError});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    CreationLock(const CreationLock&) = delete;
    CreationLock& operator=(const CreationLock&) = delete;
    ~CreationLock() {
        if (owned_) {
            GVariant* reply =
                g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name_.c_str()),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
        }
        g_object_unref(bus_);
    }

private:
    CreationLock(GDBusConnection* bus, std::string name) : bus_(bus), name_(std::move(name)) {}

    // A bus name of the service and key: FNV-1a of both, in hexadecimal.
    static std::string nameFor(const std::string& service, const std::string& key) {
        std::uint64_t hash = 14695981039346656037ull;
        for (const std::string* part : {&service, &key}) {
            for (const unsigned char c : *part) hash = (hash ^ c) * 1099511628211ull;
            hash = (hash ^ 0xff) * 1099511628211ull;  // keeps ("ab", "c") apart from ("a", "bc")
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        return std::string("kz.penwise.KeyringItemCreation.h") + hex;
    }

    GDBusConnection* bus_;
    std::string name_;
    bool owned_ = false;
};

}  // namespace

std::expected<Bytes, SecureStoreError> SecretServiceStore::createIfAbsent(const Bytes& value, const std::string& key) {
    // The bus name keeps other processes out; within this process a second caller would find
    // the name already its own, so the mutex keeps it out.
    static std::mutex creating;
    std::lock_guard local(creating);
    auto lock = CreationLock::take(service_, key);
    if (!lock) return std::unexpected(lock.error());
    return SecureStore::createIfAbsent(value, key);  // read, write when absent, read back
}

std::expected<std::optional<Bytes>, SecureStoreError> SecretServiceStore::read(const std::string& key) const {
    Attributes attributes(service_, key);
    ErrorGuard guard;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attributes.table.get(), nullptr, &guard.error);
    if (guard.error) {
        if (isNotFound(guard.error)) return std::optional<Bytes>{};
        return std::unexpected(SecureStoreError{statusOf(guard.error)});
    }
    if (!value) return std::optional<Bytes>{};
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);
    return std::optional<Bytes>(std::move(bytes));
}

std::expected<void, SecureStoreError> SecretServiceStore::write(const Bytes& blob, const std::string& key) {
    Attributes attributes(service_, key);
    // Storing under the same attributes replaces the existing item's secret.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(blob.data()), static_cast<gssize>(blob.size()),
                                          "application/octet-stream");
    const std::string label = service_ + " (" + key + ")";
    ErrorGuard guard;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attributes.table.get(), SECRET_COLLECTION_DEFAULT,
                                                           label.c_str(), value, nullptr, &guard.error);
    secret_value_unref(value);
    if (guard.error) return std::unexpected(SecureStoreError{statusOf(guard.error)});
    if (!ok) return std::unexpected(SecureStoreError{SecureStoreError::userCanceled});
    return {};
}

std::expected<void, SecureStoreError> SecretServiceStore::remove(const std::string& key) {
    Attributes attributes(service_, key);
    ErrorGuard guard;
    secret_password_clearv_sync(schema(), attributes.table.get(), nullptr, &guard.error);
    if (guard.error && !isNotFound(guard.error)) return std::unexpected(SecureStoreError{statusOf(guard.error)});
    return {};
}

}  // namespace penwise
