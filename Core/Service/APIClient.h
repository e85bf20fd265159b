#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Core/Async/Executor.h"
#include "Core/Async/Lifetime.h"
#include "Core/Foundation/Clock.h"
#include "Core/Foundation/Json.h"
#include "Core/Foundation/Log.h"
#include "Core/Foundation/Url.h"
#include "Core/Platform/AppConfiguration.h"
#include "Core/Platform/DeviceDescriptor.h"
#include "Core/Service/APIError.h"
#include "Core/Service/APIRequest.h"
#include "Core/Service/AccountRecords.h"
#include "Core/Service/HTTPTransport.h"
#include "Core/Service/SessionStore.h"

namespace penwise {

// What the client tells its one event handler about the session. A refreshed session hands
// over only the account its answer carried: the tokens stay in the client.
struct SessionEvent {
    enum class Kind { refreshed, signedOut };
    Kind kind = Kind::signedOut;
    std::optional<MeResponse> account;  // the refresh answer's user and account, for `refreshed`

    static SessionEvent refreshed(MeResponse account) { return {Kind::refreshed, std::move(account)}; }
    static SessionEvent signedOut() { return {Kind::signedOut, std::nullopt}; }
    bool operator==(const SessionEvent&) const = default;
};

// The one client of the service API, made once by the composition root and shared
// by every service. Its calls are blocking and take the caller's stop token; run them on worker
// threads (BackgroundTask). Any number of calls may be in flight at once: the client's state sits
// behind one mutex that is never held across I/O or a callback.
//
// It owns the session: authenticated requests carry the access token, refreshed
// ahead of its expiry (less than 60 s left) and once more when the service refuses it (401 with
// "UNAUTHORIZED" or "TOKEN_EXPIRED"), with never more than one refresh in flight. The refresh
// runs on its own thread: a caller that gives up does not stop it; only clearSession() (and
// install()) does, and then its late answer changes nothing. The tokens never leave the client:
// callers learn the user and whether there is a session, nothing more.
class APIClient {
public:
    using Now = std::function<Date()>;
    using LanguageSource = std::function<std::string()>;
    // Called on the executor's thread, one event at a time and in the order of the changes,
    // after the change is complete (a refresh has ended and let its waiting requests go).
    // Events still queued when the client is destroyed are dropped.
    using EventHandler = std::function<void(const SessionEvent&)>;

    // When the stored session is read: by the constructor, or by restoreSession() (the
    // application reads the keyring once its tray icon is up).
    enum class Restore { now, later };

    // Loads the stored session from `sessions` (with Restore::later, restoreSession() does).
    // Session events go to `executor`, which must outlive the client. `now` and `languageCode`
    // are called from any thread that sends; the composition root passes the system clock and
    // preferredLanguage() (which are also taken when they are empty).
    APIClient(AppConfiguration configuration, std::shared_ptr<HTTPTransport> transport, SessionStore sessions,
              Executor& executor, Now now, LanguageSource languageCode, Restore restore = Restore::now);
    // Cancels a refresh in flight and waits for its thread; queued events are dropped. No call
    // may be running. May be called from the event handler.
    ~APIClient();
    APIClient(const APIClient&) = delete;
    APIClient& operator=(const APIClient&) = delete;

    const AppConfiguration& configuration() const { return configuration_; }

    // Keeps `handler` as the one session-event handler, replacing any earlier one (events
    // already queued go to the new one).
    void setEventHandler(EventHandler handler);

    // Reads the stored session for a client made with Restore::later, at the first call; later
    // calls, and any on a client made with Restore::now, do nothing. A session installed before
    // it is kept.
    void restoreSession();

    // Whether there is a session now.
    bool isSignedIn() const;
    // The user of the current session, or none when signed out.
    std::optional<std::string> currentUserID() const;
    // The e-mail address the current session was made for, when it is known.
    std::optional<std::string> currentEmail() const;

    // Installs the session that code verification returned: saves it in the keyring (a failure is
    // returned and changes nothing), remembers the payload's device identifier (unless empty),
    // then makes it current. A refresh still in flight for an earlier session is cancelled. No
    // event is sent.
    std::expected<void, SecureStoreError> install(const SessionPayload& payload);

    // Ends the session locally: cancels a refresh in flight (its late answer is dropped), forgets
    // the tokens, deletes the stored session (the device identifier stays) and reports
    // `signedOut`. Sends nothing to the service.
    void clearSession();
    // Signs out: posts the session's refresh token to the logout endpoint (the answer, even a
    // failure, does not matter; it waits at most 10 s without progress), then clearSession().
    // Without a session only clearSession() happens.
    void signOut(std::stop_token stop = {});

    // The device record of this moment: the session's device identifier while
    // signed in (as the service gave it, even empty), else the stored one (made on first need);
    // the language source's language, the hardware model and the system time zone. Signed out,
    // a keyring that cannot give or keep the identifier fails the record.
    std::expected<DeviceDescriptor, SecureStoreError> deviceDescriptor();

    // The interface language of this moment, from the language source the client was given:
    // every header and body that names the language takes it from here.
    std::string languageCode() const { return languageCode_(); }

    // The interface language from the user's locale settings: "kk", "ru" or "en".
    static std::string preferredLanguage() { return interfaceLanguageFromEnvironment(); }

    // Sends a request and gives the answer's bytes (possibly empty) for a status in 200-299.
    // Fails only with APIError: `server`/`invalidResponse` for another status, `offline` when the
    // service cannot be reached, `cancelled` when `stop` was requested, `signedOut` for an
    // authenticated request without a session or whose refresh the service refused. A refused
    // token is refreshed and the request repeated once, with the same idempotency key.
    std::expected<std::string, APIError> send(const APIRequest& request, std::stop_token stop = {});

    // The same, decoded as T (a record with `static json::Result<T> fromJson(const json::Json&)`,
    // or any type json::Decode knows). An answer that does not decode fails with
    // `invalidResponse(200)`, whatever 2xx status came, and logs "undecodable response for PATH".
    template <class T>
    std::expected<T, APIError> send(const APIRequest& request, std::stop_token stop = {});

    // The URL of a request path: the base URL's path without one trailing "/", then the path;
    // scheme, host, port and query of the base URL are kept. Nothing when no URL can be made
    // of them (a request there fails as `offline`).
    std::optional<Url> url(std::string_view path) const;
    // "PenWise-macOS/<version> (build <build>; macOS <OS version>)".
    std::string userAgent() const;

    // A token with less than this many seconds left is refreshed before use.
    static constexpr double refreshMargin = 60;

private:
    struct Flight;
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // The handler, shared with the events posted to the executor, which may run after the
    // client is gone (and then do nothing).
    struct Events {
        std::mutex mutex;
        EventHandler handler;
    };

    // One HTTP exchange: headers, time-out, transport, mapping of every failure, logging.
    std::expected<std::string, APIError> perform(const APIRequest& request, const std::string* accessToken,
                                                 std::stop_token stop);
    void logUndecodable(const std::string& path) const;
    // The device record with a known identifier.
    DeviceDescriptor describeDevice(std::string deviceID) const;

    // The refresh side lives in TokenRefresh.cpp.
    std::expected<std::string, APIError> sendAuthenticated(const APIRequest& request, std::stop_token stop);
    std::expected<SessionTokens, APIError> refreshedTokens(const std::string& usedAccessToken, std::stop_token stop);
    void runRefresh(const std::shared_ptr<Flight>& flight);
    std::expected<SessionTokens, APIError> performRefresh(const std::shared_ptr<Flight>& flight);
    // Ends a flight that is still current; the caller holds `mutex_`.
    void finishLocked(const std::shared_ptr<Flight>& flight, std::expected<SessionTokens, APIError> result);
    // Hands an event to the executor; the caller holds `mutex_`, so events go in the order of
    // the changes.
    void postEventLocked(SessionEvent event);

    const AppConfiguration configuration_;
    const std::shared_ptr<HTTPTransport> transport_;
    const Now now_;
    const LanguageSource languageCode_;
    Executor& executor_;
    const Logger log_{"api"};

    // Keyring calls are serialised so that the stored session ends as the last state change
    // left it; this mutex guards only `sessions_` and `restorePending_`.
    std::mutex storeMutex_;
    SessionStore sessions_;
    bool restorePending_ = false;  // made with Restore::later, restoreSession() not yet called

    mutable std::mutex mutex_;  // guards everything below
    std::optional<SessionTokens> tokens_;
    std::shared_ptr<Flight> flight_;  // the one refresh in flight
    std::condition_variable_any flightEnded_;
    std::vector<Worker> workers_;  // refresh threads, joined once done
    const std::shared_ptr<Events> events_ = std::make_shared<Events>();
    Lifetime lifetime_;  // guarded by `mutex_`; drops events still queued once the client is gone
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
