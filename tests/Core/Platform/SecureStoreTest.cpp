/*
 * Runs one set of rules against two keyrings: the in-memory one used by other tests and the real
 * Secret Service one. Sharing the rules keeps the in-memory store a faithful replacement. Each
 * fixture works under a random service name and cleans up its single key, and further tests cover
 * separation by service and a missing bus.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "Core/Foundation/Uuid.h"
#include "Core/Platform/SecureStore.h"
#include "tests/support/InMemorySecureStore.h"

using namespace penwise;

namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Each test gets services of its own so that runs never see each other's items.
std::string freshService() { return "kz.penwise.test." + makeUuid(); }

// Lets the typed fixture create either store by type alone. The in-memory version ignores the
// service name, since each object made this way starts with its own items.
template <class Store>
std::unique_ptr<SecureStore> makeStore(const std::string& service);
template <>
std::unique_ptr<SecureStore> makeStore<InMemorySecureStore>(const std::string&) {
    return std::make_unique<InMemorySecureStore>();
}
template <>
std::unique_ptr<SecureStore> makeStore<SecretServiceStore>(const std::string& service) {
    return std::make_unique<SecretServiceStore>(service);
}

}  // namespace

template <class Store>
class SecureStoreContract : public ::testing::Test {
protected:
    // Must stay declared before the store, because members are initialized in this order and the
    // store is made from this name.
    std::string service = freshService();
    std::unique_ptr<SecureStore> store = makeStore<Store>(service);
    // Runs after failed tests too, so no item stays in the user's real keyring. The result is
    // ignored, as the item may not exist or the keyring may not answer.
    void TearDown() override { (void)store->remove("k"); }
};

using Stores = ::testing::Types<InMemorySecureStore, SecretServiceStore>;
TYPED_TEST_SUITE(SecureStoreContract, Stores);

TYPED_TEST(SecureStoreContract, MissingItemReadsAsNothing) {
    auto r = this->store->read("k");
    ASSERT_TRUE(r) << r.error().status;
    // There are two levels here: the call itself succeeded, and the optional inside it is empty. A
    // missing item is not an error.
    EXPECT_FALSE(*r);
}

TYPED_TEST(SecureStoreContract, SecondWriteReplacesTheFirst) {
    ASSERT_TRUE(this->store->write(bytes("first"), "k"));
    ASSERT_TRUE(this->store->write(bytes("second"), "k"));
    EXPECT_EQ(this->store->read("k").value(), bytes("second"));
}

TYPED_TEST(SecureStoreContract, BinaryBlobsSurviveWholly) {
    // Holds each byte value from 0 to 255 once, so a store that stops at a NUL or treats the data
    // as text would be caught.
    Bytes blob(256);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(this->store->write(blob, "k"));
    EXPECT_EQ(this->store->read("k").value(), blob);
    ASSERT_TRUE(this->store->write(Bytes{}, "k"));
    // An empty item is still an item: it reads back as empty bytes and not as a missing one.
    EXPECT_EQ(this->store->read("k").value(), Bytes{});
}

TYPED_TEST(SecureStoreContract, DeletingAMissingItemSucceeds) {
    EXPECT_TRUE(this->store->remove("k"));
    ASSERT_TRUE(this->store->write(bytes("x"), "k"));
    EXPECT_TRUE(this->store->remove("k"));
    EXPECT_FALSE(this->store->read("k").value());
}

TEST(SecretServiceStore, ServicesKeepSeparateItemsUnderOneKey) {
    SecretServiceStore a(freshService()), b(freshService());
    ASSERT_TRUE(a.write(bytes("for a"), "session"));
    ASSERT_TRUE(b.write(bytes("for b"), "session"));
    EXPECT_EQ(a.read("session").value(), bytes("for a"));
    EXPECT_EQ(b.read("session").value(), bytes("for b"));
    ASSERT_TRUE(a.remove("session"));
    // Removing the item of one service must leave the item with the same key under the other
    // untouched.
    EXPECT_EQ(b.read("session").value(), bytes("for b"));
    ASSERT_TRUE(b.remove("session"));
}

// With no Secret Service on the bus every call fails with the not-available status, and
// nothing falls back to a file. Runs in a fresh child process, which has no bus yet.
TEST(SecretServiceStoreDeathTest, WithoutAKeyringEveryCallFails) {
    // The threadsafe style starts the test program anew for the child, so a bus connection opened
    // by earlier tests is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports its verdict through the exit code, because expectations that fail in the
    // child would not reach the parent. Leaving through _Exit skips destructors and exit handlers.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/penwise-bus", 1);
            SecretServiceStore store("kz.penwise.test.unavailable");
            const auto r = store.read("k");
            const auto w = store.write(bytes("secret"), "k");
            const auto d = store.remove("k");
            const bool ok = !r && r.error().status == SecureStoreError::notAvailable && !w &&
                            w.error().status == SecureStoreError::notAvailable && !d &&
                            d.error().status == SecureStoreError::notAvailable;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
