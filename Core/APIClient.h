#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "APIError.h"
#include "AccountRecords.h"
#include "APIRequest.h"
#include "AppConfiguration.h"
#include "DeviceDescriptor.h"
#include "Clock.h"
#include "HTTPTransport.h"
#include "Json.h"
#include "Log.h"
#include "SessionStore.h"
#include "Url.h"

namespace penwise {

// The one client of the service API (Part 1.101), made once by the composition root and shared
// by every service. Its calls are blocking and take the caller's stop token; run them on worker
// threads (BackgroundTask). Any number of calls may be in flight at once: the client's state sits
// behind one mutex that is never held across I/O or a callback.
class APIClient {
public:
    using Now = std::function<Date()>;
    using LanguageSource = std::function<std::string()>;

    // Loads the stored session from `sessions`. `now` and `languageCode` are called from any
    // thread that sends; the composition root passes the system clock and preferredLanguage().
    APIClient(AppConfiguration configuration, std::shared_ptr<HTTPTransport> transport, SessionStore sessions,
              Now now, LanguageSource languageCode);
    ~APIClient();
    APIClient(const APIClient&) = delete;
    APIClient& operator=(const APIClient&) = delete;

    const AppConfiguration& configuration() const { return configuration_; }

    // The current session, or none when signed out.
    std::optional<SessionTokens> session() const;

    // Keeps the session that code verification returned: in the keyring, then in memory.
    // Fails with the keyring's error, and then nothing changes.
    std::expected<void, SecureStoreError> install(const SessionPayload& payload);
    // Ends the session locally: drops the tokens and the stored session.
    void clearSession();

    // The device record of this moment (Part 1.104): the session's device identifier while
    // signed in (as the service gave it, even empty), else the stored one (made on first need);
    // the language source's language, the hardware model and the system time zone.
    DeviceDescriptor deviceDescriptor();

    // The interface language from the user's locale settings: "kk", "ru" or "en".
    static std::string preferredLanguage() { return interfaceLanguageFromEnvironment(); }

    // Sends a request and gives the answer's bytes (possibly empty) for a status in 200-299.
    // Fails only with APIError: `server`/`invalidResponse` for another status, `offline` when the
    // service cannot be reached, `cancelled` when `stop` was requested, `signedOut` for an
    // authenticated request without a session.
    std::expected<std::string, APIError> send(const APIRequest& request, std::stop_token stop = {});

    // The same, decoded as T (a record with `static json::Result<T> fromJson(const json::Json&)`,
    // or any type json::Decode knows). An answer that does not decode fails with
    // `invalidResponse(200)`, whatever 2xx status came, and logs "undecodable response for PATH".
    template <class T>
    std::expected<T, APIError> send(const APIRequest& request, std::stop_token stop = {});

    // The URL of a request path: the base URL's path without one trailing "/", then the path;
    // scheme, host, port and query of the base URL are kept.
    Url url(std::string_view path) const;
    // "PenWise-macOS/<version> (build <build>; macOS <OS version>)".
    std::string userAgent() const;

private:
    // One HTTP exchange: headers, time-out, transport, mapping of every failure, logging.
    std::expected<std::string, APIError> perform(const APIRequest& request, const std::string* accessToken,
                                                 std::stop_token stop);
    void logUndecodable(const std::string& path) const;

    const AppConfiguration configuration_;
    const std::shared_ptr<HTTPTransport> transport_;
    const Now now_;
    const LanguageSource languageCode_;
    const Logger log_{"api"};

    // Keychain calls are serialised so that the stored session ends as the last state change
    // left it; this mutex guards only `sessions_`.
    std::mutex storeMutex_;
    SessionStore sessions_;

    mutable std::mutex mutex_;  // guards everything below
    std::optional<SessionTokens> tokens_;
};

template <class T>
std::expected<T, APIError> APIClient::send(const APIRequest& request, std::stop_token stop) {
    auto bytes = send(request, std::move(stop));
    if (!bytes) return std::unexpected(bytes.error());
    if (auto parsed = json::parse(*bytes)) {
        if (auto value = json::decode<T>(*parsed)) return std::move(*value);
    }
    logUndecodable(request.path);
    return std::unexpected(APIError::invalidResponse(200));
}

}  // namespace penwise
