/*
 * Checks how SessionStore turns session tokens and a device identifier into entries of a secure
 * store and reads them back. The fixture shares one in-memory store with the SessionStore under
 * test, so a test can plant raw bytes under "session" or "device-id", or look at what a save left
 * there. The session is JSON text, while the device identifier is plain text that outlives a
 * cleared session. Further tests make the store fail on every call, check the refresh boundary of
 * SessionTokens, and repeat the round trip against SecretServiceStore.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Core/Service/SessionStore.h"
#include "tests/support/InMemorySecureStore.h"

using namespace penwise;
using namespace std::chrono;

namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Both optional fields are filled, so tests can reset them one by one. The dates are whole seconds
// because a fraction would be lost on saving, and the equality checks after a load would then
// fail.
SessionTokens sampleTokens() {
    return SessionTokens{
        .accessToken = "access-1",
        .refreshToken = "refresh-1",
        .accessExpiresAt = *parseRFC3339Date("2024-05-01T10:20:30Z"),
        .refreshExpiresAt = *parseRFC3339Date("2024-06-01T00:00:00Z"),
        .deviceID = "device-1",
        .userID = "user-1",
        .email = "a@example.com",
    };
}

class SessionStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemorySecureStore> keyring = std::make_shared<InMemorySecureStore>();
    // Built from keyring, so it must stay declared after it: members are initialised in the order
    // of declaration.
    SessionStore sessions{keyring};
};

}  // namespace

TEST_F(SessionStoreTest, SavedSessionLoadsBack) {
    EXPECT_FALSE(sessions.load());
    ASSERT_TRUE(sessions.save(sampleTokens()));
    EXPECT_EQ(sessions.load(), sampleTokens());
}

TEST_F(SessionStoreTest, AbsentOptionalsAreLeftOutAndReadBackAbsent) {
    SessionTokens t = sampleTokens();
    t.refreshExpiresAt.reset();
    t.email.reset();
    ASSERT_TRUE(sessions.save(t));
    // The two value() calls unwrap different things: the first the outcome of the read, the second
    // whether an entry exists under the key.
    const auto stored = json::parse(text(keyring->read("session").value().value())).value();
    EXPECT_FALSE(stored.contains("refreshExpiresAt"));
    EXPECT_FALSE(stored.contains("email"));
    EXPECT_EQ(stored["accessExpiresAt"], "2024-05-01T10:20:30Z");
    EXPECT_EQ(sessions.load(), t);
}

TEST_F(SessionStoreTest, FractionOfASecondIsNotStored) {
    SessionTokens t = sampleTokens();
    // 10:20:30.250 is saved as 10:20:30, so the loaded date equals the sample's and not the one
    // that was passed in.
    t.accessExpiresAt += milliseconds(250);
    ASSERT_TRUE(sessions.save(t));
    EXPECT_EQ(sessions.load()->accessExpiresAt, sampleTokens().accessExpiresAt);
}

TEST_F(SessionStoreTest, UnreadableSessionLoadsAsNothingAndStaysStored) {
    // In order: no JSON at all, accessToken missing, a date that does not parse, a date given as a
    // number, and an array where an object is expected. The number 1714558830 is the same moment
    // in Unix seconds, so it is refused for its type and not for its value.
    const char* cases[] = {
        "not json",
        R"({"refreshToken":"r","accessExpiresAt":"2024-05-01T10:20:30Z","deviceID":"d","userID":"u"})",
        R"({"accessToken":"a","refreshToken":"r","accessExpiresAt":"May 1st","deviceID":"d","userID":"u"})",
        R"({"accessToken":"a","refreshToken":"r","accessExpiresAt":1714558830,"deviceID":"d","userID":"u"})",
        R"([])",
    };
    for (const char* stored : cases) {
        ASSERT_TRUE(keyring->write(bytes(stored), "session"));
        EXPECT_FALSE(sessions.load()) << stored;
        // A failed load must leave the entry byte for byte as it was; reading does not clean up.
        EXPECT_EQ(text(keyring->read("session").value().value()), stored);
    }
}

TEST_F(SessionStoreTest, NullOptionalsAndUnknownKeysAreAccepted) {
    // A null optional counts as absent, and the key "extra" is ignored, so an entry with more
    // fields than SessionTokens has still loads.
    ASSERT_TRUE(keyring->write(bytes(R"({"accessToken":"a","refreshToken":"r","accessExpiresAt":"2024-05-01T10:20:30Z",
        "refreshExpiresAt":null,"deviceID":"d","userID":"u","email":null,"extra":[1]})"),
                               "session"));
    auto loaded = sessions.load();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->refreshExpiresAt);
    EXPECT_FALSE(loaded->email);
}

TEST_F(SessionStoreTest, ClearKeepsTheDeviceIdentifier) {
    // Asked for before the save, so the identifier exists by the time clear runs; clear may remove
    // the session but not this entry.
    const std::string id = sessions.deviceID().value();
    ASSERT_TRUE(sessions.save(sampleTokens()));
    sessions.clear();
    EXPECT_FALSE(sessions.load());
    EXPECT_EQ(sessions.deviceID(), id);
}

TEST_F(SessionStoreTest, DeviceIdentifierIsMadeOnceAndKept) {
    // Neither stored value can serve as an identifier: the first is empty and the second is not
    // valid UTF-8. Both must be replaced by a new one, 36 characters long as a UUID is in text (32
    // hex digits and 4 dashes).
    for (const Bytes& stored : {Bytes{}, Bytes{0xff, 0xfe}}) {
        ASSERT_TRUE(keyring->write(stored, "device-id"));
        const std::string id = sessions.deviceID().value();
        EXPECT_EQ(id.size(), 36u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
        // The new identifier has to be written back, otherwise the next call would make a
        // different one.
        EXPECT_EQ(text(keyring->read("device-id").value().value()), id);
        EXPECT_EQ(sessions.deviceID(), id);
    }
}

TEST_F(SessionStoreTest, StoredDeviceIdentifierIsReturnedAsIs) {
    // Upper case and the trailing space come back unchanged: a stored identifier that is readable
    // text is neither checked for form nor trimmed.
    ASSERT_TRUE(keyring->write(bytes("NOT-A-UUID "), "device-id"));
    EXPECT_EQ(sessions.deviceID(), "NOT-A-UUID ");
    // An empty identifier is ignored, so it cannot wipe the stored one; a non-empty one replaces
    // it.
    sessions.rememberDeviceID("");
    EXPECT_EQ(sessions.deviceID(), "NOT-A-UUID ");
    sessions.rememberDeviceID("from-server");
    EXPECT_EQ(sessions.deviceID(), "from-server");
}

TEST(SessionStoreFailures, AFailingKeyringReadsAsNoSessionAndSaveReportsIt) {
    // Every call fails, as a locked or missing keyring would.
    auto failing = std::make_shared<InMemorySecureStore>();
    failing->failAll = SecureStoreError::interactionNotAllowed;
    SessionStore sessions(failing);
    EXPECT_FALSE(sessions.load());
    auto saved = sessions.save(sampleTokens());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().status, SecureStoreError::interactionNotAllowed);
    // clear gives the test nothing to check; it just has to return while the store refuses every
    // call.
    sessions.clear();
    // No identifier while the keyring does not answer: a read error is not "no identifier".
    EXPECT_EQ(sessions.deviceID().error().status, SecureStoreError::interactionNotAllowed);
}

// With a leeway of 60, 59 seconds left asks for a refresh and exactly 60 does not, so the
// comparison is strict. One second past expiry counts as less than the leeway too.
TEST(SessionTokens, NeedsRefreshWhenLessThanTheLeewayIsLeft) {
    const SessionTokens t = sampleTokens();
    EXPECT_TRUE(t.needsRefresh(t.accessExpiresAt - seconds(59), 60));
    EXPECT_FALSE(t.needsRefresh(t.accessExpiresAt - seconds(60), 60));
    EXPECT_TRUE(t.needsRefresh(t.accessExpiresAt + seconds(1), 60));
}

TEST(SessionStoreKeyring, SessionRoundTripsThroughTheRealKeyring) {
    auto keyring = std::make_shared<SecretServiceStore>("kz.penwise.test.session");
    SessionStore sessions(keyring);
    ASSERT_TRUE(sessions.save(sampleTokens()));
    // A second SessionStore over the same keyring does the loading, so the tokens must come from
    // the keyring and not from anything the first store remembers.
    EXPECT_EQ(SessionStore(keyring).load(), sampleTokens());
    sessions.clear();
    EXPECT_FALSE(sessions.load());
    // clear leaves "device-id" alone, so that key is removed separately to keep the real keyring
    // free of test entries.
    ASSERT_TRUE(keyring->remove("device-id"));
}
