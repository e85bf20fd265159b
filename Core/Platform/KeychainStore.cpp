// The Secret Service side of SecureStore. Kept free of Qt: GLib and Qt both claim
// the names "signals" and "slots".
#include "Platform/SecureStore.h"

#include <libsecret/secret.h>

#include <memory>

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

}  // namespace

std::expected<std::optional<Bytes>, SecureStoreError> KeychainStore::read(const std::string& key) const {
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

std::expected<void, SecureStoreError> KeychainStore::write(const Bytes& blob, const std::string& key) {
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

std::expected<void, SecureStoreError> KeychainStore::remove(const std::string& key) {
    Attributes attributes(service_, key);
    ErrorGuard guard;
    secret_password_clearv_sync(schema(), attributes.table.get(), nullptr, &guard.error);
    if (guard.error && !isNotFound(guard.error)) return std::unexpected(SecureStoreError{statusOf(guard.error)});
    return {};
}

}  // namespace penwise
