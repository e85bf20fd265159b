// The Secret Service side of SecureStore. Kept free of Qt: GLib and Qt both claim
// the names "signals" and "slots".
#include "Platform/SecureStore.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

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

// An item that was there a moment ago and is gone now.
bool vanished(const GError* error) {
    if (isNotFound(error)) return true;
    // The daemon's answer to a call on an object path it no longer has.
    if (error->domain == G_DBUS_ERROR &&
        (error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT))
        return true;
    if (!g_dbus_error_is_remote_error(error)) return false;
    std::unique_ptr<gchar, decltype(&g_free)> name(g_dbus_error_get_remote_error(error), &g_free);
    return name && std::string_view(name.get()) == "org.freedesktop.Secret.Error.NoSuchObject";
}

template <class T>
using Owned = std::unique_ptr<T, decltype(&g_object_unref)>;

std::expected<Owned<SecretService>, SecureStoreError> secretService() {
    ErrorGuard guard;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &guard.error);
    if (guard.error || !service)
        return std::unexpected(SecureStoreError{guard.error ? statusOf(guard.error) : SecureStoreError::notAvailable});
    return Owned<SecretService>(service, &g_object_unref);
}

// The items under one key, oldest first: by creation time, then by item number (the object
// path's last part; a shorter path is a smaller number).
class Items {
public:
    Items() = default;
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;
    ~Items() { g_list_free_full(list_, g_object_unref); }

    // Secrets are not loaded here: an item another process deletes meanwhile must not fail the
    // search, and only the oldest item's secret is ever read (secretOf).
    static std::expected<Items, SecureStoreError> search(SecretService* service, const Attributes& attributes) {
        for (int attempt = 0;; ++attempt) {
            ErrorGuard guard;
            GList* found = secret_service_search_sync(
                service, schema(), attributes.table.get(),
                static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &guard.error);
            Items items;
            items.list_ = found;
            if (guard.error) {
                // An item found was deleted before it could be looked at: look again.
                if (vanished(guard.error) && attempt < 4) continue;
                return std::unexpected(SecureStoreError{statusOf(guard.error)});
            }
            for (GList* at = found; at; at = at->next) items.sorted_.push_back(static_cast<SecretItem*>(at->data));
            std::sort(items.sorted_.begin(), items.sorted_.end(), older);
            return items;
        }
    }
    Items(Items&& other) noexcept : list_(std::exchange(other.list_, nullptr)), sorted_(std::move(other.sorted_)) {}

    const std::vector<SecretItem*>& oldestFirst() const { return sorted_; }

private:
    static bool older(SecretItem* a, SecretItem* b) {
        const guint64 ca = secret_item_get_created(a), cb = secret_item_get_created(b);
        if (ca != cb) return ca < cb;
        const std::string_view pa = g_dbus_proxy_get_object_path(G_DBUS_PROXY(a));
        const std::string_view pb = g_dbus_proxy_get_object_path(G_DBUS_PROXY(b));
        return pa.size() != pb.size() ? pa.size() < pb.size() : pa < pb;
    }

    GList* list_ = nullptr;
    std::vector<SecretItem*> sorted_;
};

std::expected<Bytes, SecureStoreError> secretOf(SecretItem* item) {
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
        ErrorGuard guard;
        if (!secret_item_load_secret_sync(item, nullptr, &guard.error) || guard.error)
            return std::unexpected(
                SecureStoreError{guard.error ? statusOf(guard.error) : SecureStoreError::interactionNotAllowed});
        value = secret_item_get_secret(item);
        if (!value) return std::unexpected(SecureStoreError{SecureStoreError::interactionNotAllowed});
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);
    return bytes;
}

}  // namespace

std::expected<std::optional<Bytes>, SecureStoreError> KeychainStore::read(const std::string& key) const {
    auto service = secretService();
    if (!service) return std::unexpected(service.error());
    Attributes attributes(service_, key);
    auto items = Items::search(service->get(), attributes);
    if (!items) return std::unexpected(items.error());
    if (items->oldestFirst().empty()) return std::optional<Bytes>{};
    auto secret = secretOf(items->oldestFirst().front());
    if (!secret) return std::unexpected(secret.error());
    return std::optional<Bytes>(std::move(*secret));
}

std::expected<Bytes, SecureStoreError> KeychainStore::createIfAbsent(const Bytes& blob, const std::string& key) {
    auto service = secretService();
    if (!service) return std::unexpected(service.error());
    Attributes attributes(service_, key);
    if (auto existing = Items::search(service->get(), attributes); !existing) {
        return std::unexpected(existing.error());
    } else if (!existing->oldestFirst().empty()) {
        return secretOf(existing->oldestFirst().front());
    }

    // A new item beside any that another process adds meanwhile: never replacing one.
    ErrorGuard guard;
    SecretCollection* collection = secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &guard.error);
    if (guard.error) return std::unexpected(SecureStoreError{statusOf(guard.error)});
    if (!collection) {
        // No default collection yet: storing makes one. Two first stores may replace each
        // other's item here, but the value read back below is the one that stands.
        if (auto stored = write(blob, key); !stored) return std::unexpected(stored.error());
    } else {
        Owned<SecretCollection> owned(collection, &g_object_unref);
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(blob.data()),
                                              static_cast<gssize>(blob.size()), "application/octet-stream");
        const std::string label = service_ + " (" + key + ")";
        SecretItem* item = secret_item_create_sync(collection, schema(), attributes.table.get(), label.c_str(), value,
                                                   SECRET_ITEM_CREATE_NONE, nullptr, &guard.error);
        secret_value_unref(value);
        if (item) g_object_unref(item);
        if (guard.error) return std::unexpected(SecureStoreError{statusOf(guard.error)});
        if (!item) return std::unexpected(SecureStoreError{SecureStoreError::userCanceled});
    }

    // Settle on the oldest item; the others are never read again.
    auto items = Items::search(service->get(), attributes);
    if (!items) return std::unexpected(items.error());
    const auto& all = items->oldestFirst();
    if (all.empty()) return std::unexpected(SecureStoreError{SecureStoreError::itemNotFound});
    auto standing = secretOf(all.front());
    if (!standing) return std::unexpected(standing.error());
    for (std::size_t i = 1; i < all.size(); ++i) {
        ErrorGuard ignored;  // another process may have deleted it already
        (void)secret_item_delete_sync(all[i], nullptr, &ignored.error);
    }
    return standing;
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
