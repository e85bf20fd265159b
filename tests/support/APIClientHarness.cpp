/*
 * Assembles the service client from the harness's members and controls its lifetime. client(),
 * relaunch() and shutdown() hold clientMutex_ while they touch client_, and makeClient() relies on
 * its caller holding it. Sessions reach a client through the keyring, where storeSession() writes
 * tokens whose expiry is measured on the settable clock.
 */
#include "tests/support/APIClientHarness.h"

#include "Core/Async/BackgroundTask.h"
#include "Core/Foundation/Dates.h"

namespace penwise::testing {

// `baseURL` must parse, since the result is dereferenced directly.
AppConfiguration testConfiguration(const std::string& baseURL) {
    return AppConfiguration{
        .backendBaseURL = *Url::parse(baseURL),
        .appVersion = "1.2",
        .build = "45",
        .platform = "macos",
        .osVersion = "14.5.0",
        .bundleIdentifier = "kz.penwise.desktop",
    };
}

APIClientHarness::APIClientHarness()
    : clock(std::make_shared<SettableClock>(*parseRFC3339Date("2024-05-01T10:00:00Z"))) {}

APIClientHarness::~APIClientHarness() {
    BackgroundTask::joinAll();
    shutdown();
}

APIClient& APIClientHarness::client() {
    std::lock_guard lock(clientMutex_);
    if (!client_) makeClient();
    return *client_;
}

APIClient& APIClientHarness::relaunch() {
    std::lock_guard lock(clientMutex_);
    makeClient();
    return *client_;
}

void APIClientHarness::shutdown() {
    std::lock_guard lock(clientMutex_);
    client_.reset();
}

void APIClientHarness::makeClient() {
    // Destroyed first, so that the old and the new client never exist together over the same
    // keyring and transport.
    client_.reset();
    client_ = std::make_unique<APIClient>(
        testConfiguration(server.baseURL()), transport, SessionStore(keyring), executor,
        [c = clock] { return c->now(); }, [this] { return language; });
}

// With the clock at its starting 10:00:00, 3600 seconds gives an expiry of 11:00:00; a negative
// value stores an access token that has already expired.
SessionTokens APIClientHarness::storeSession(double seconds, std::string accessToken, std::string refreshToken) {
    SessionTokens tokens{
        .accessToken = std::move(accessToken),
        .refreshToken = std::move(refreshToken),
        .accessExpiresAt = addSeconds(clock->now(), seconds),
        .refreshExpiresAt = std::nullopt,
        .deviceID = "device-1",
        .userID = "user-1",
        .email = "person@example.com",
    };
    (void)SessionStore(keyring).save(tokens);
    return tokens;
}

}  // namespace penwise::testing
