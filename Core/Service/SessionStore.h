#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "Core/Foundation/Clock.h"
#include "Core/Foundation/Json.h"
#include "Core/Platform/SecureStore.h"

namespace penwise {

// The signed-in session as the keyring keeps it.
struct SessionTokens {
    std::string accessToken;
    std::string refreshToken;
    Date accessExpiresAt;
    std::optional<Date> refreshExpiresAt;
    std::string deviceID;
    std::string userID;
    std::optional<std::string> email;

    bool operator==(const SessionTokens&) const = default;

    // True when less than `leeway` seconds of the access token are left at `date`.
    bool needsRefresh(Date date, double leeway) const;

    // The stored form: camelCase keys; absent optionals are left out.
    json::Json toJson() const;
    static json::Result<SessionTokens> fromJson(const json::Json& j);
};

// Keeps the session (item "session") and the device identifier (item "device-id").
class SessionStore {
public:
    explicit SessionStore(std::shared_ptr<SecureStore> store) : store_(std::move(store)) {}

    // The stored session, or nothing when there is none or it cannot be read.
    std::optional<SessionTokens> load() const;
    std::expected<void, SecureStoreError> save(const SessionTokens& tokens);
    // Removes the session; the device identifier stays. Failures are dropped.
    void clear();
    // The stored device identifier; when there is none (or it is empty or not UTF-8), a new one,
    // stored before it is given. A keyring that cannot be read, or cannot keep the new one, gives
    // its error and no identifier: a read error is not "no identifier", and an identifier that
    // was not kept would be a different one at every call.
    std::expected<std::string, SecureStoreError> deviceID();
    // Keeps an identifier the service returned; the empty text is ignored.
    void rememberDeviceID(const std::string& id);

    static constexpr const char* sessionKey = "session";
    static constexpr const char* deviceIDKey = "device-id";

private:
    std::shared_ptr<SecureStore> store_;
};

}  // namespace penwise
