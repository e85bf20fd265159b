#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Core/Foundation/Clock.h"
#include "Core/Platform/AppConfiguration.h"
#include "Core/Platform/SecureStore.h"
#include "Core/Service/APIClient.h"
#include "Core/Service/CurlTransport.h"
#include "Core/Service/SessionStore.h"
#include "StandIn/Server/StubServer.h"
#include "tests/support/InMemorySecureStore.h"
#include "tests/support/ManualExecutor.h"

namespace penwise::testing {

// A wall clock that moves only when the test says so; safe to read from any thread.
class SettableClock {
public:
    explicit SettableClock(Date start) : now_(start) {}
    Date now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(Date date) {
        std::lock_guard lock(mutex_);
        now_ = date;
    }
    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        now_ = addSeconds(now_, seconds);
    }

private:
    mutable std::mutex mutex_;
    Date now_;
};

// The configuration of a client that talks to `baseURL`, reporting version 1.2, build 45 on
// OS 14.5.0.
AppConfiguration testConfiguration(const std::string& baseURL);

// A service client wired to a StubServer through the real libcurl transport, with an in-memory
// keyring, a settable clock and a manual executor that receives its session events (run it to
// deliver them). Later tests of any endpoint can start from it:
//
//     APIClientHarness h;
//     h.server.on("GET", "/api/v1/me", StubResponse::json(200, "..."));
//     h.storeSession();  // a stored session whose access token lasts an hour
//     auto me = h.client().send<MeResponse>(APIRequest("GET", "/api/v1/me", APIRequest::NoBody{}, true));
struct APIClientHarness {
    APIClientHarness();
    // Waits for every BackgroundTask job first: a job may still use the client.
    ~APIClientHarness();

    // The client, made on first use from the keyring as it is then (safe from any thread).
    APIClient& client();
    // Makes a new client (as a relaunch would), reading the keyring again. No call on the old
    // client may be running.
    APIClient& relaunch();
    // Destroys the client (its refresh thread is cancelled and joined), so that the test can
    // look at what it left behind.
    void shutdown();

    // Stores a session in the keyring, for the client made next (call it before the first
    // `client()`, or `relaunch()` after). The access token expires `seconds` after now.
    SessionTokens storeSession(double seconds = 3600, std::string accessToken = "access-1",
                               std::string refreshToken = "refresh-1");

    StubServer server;
    ManualExecutor executor;
    std::shared_ptr<InMemorySecureStore> keyring = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<SettableClock> clock;
    std::shared_ptr<HTTPTransport> transport = std::make_shared<CurlTransport>(30);
    std::string language = "en";

private:
    void makeClient();
    std::mutex clientMutex_;
    std::unique_ptr<APIClient> client_;
};

}  // namespace penwise::testing
