/*
 * Checks which addresses may be opened outside the program. The opener accepts web addresses by
 * their scheme and records what it passes on, while LinkRule is stricter and also compares a plain
 * http link with the service's own address. Both are driven by tables of literal addresses.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/Platform/ExternalLink.h"
#include "tests/support/RecordingLinkOpener.h"

using namespace penwise;
using penwise::testing::RecordingLinkOpener;

TEST(ExternalLink, OnlyWebAddressesReachTheDesktop) {
    RecordingLinkOpener opener;
    const std::pair<const char*, bool> cases[] = {
        {"https://pay.example/checkout?x=1", true},
        {"http://localhost:8080/payment", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"x-apple.systempreferences:com.apple.preference.security", false},
        {"ftp://example.com/a", false},
        {"smb://host/share", false},
    };
    for (const auto& [text, openable] : cases) {
        auto url = Url::parse(text);
        // A text that does not parse as an address cannot reach the opener at all, which is an
        // acceptable outcome only for the cases marked as not openable.
        if (!url) {
            EXPECT_FALSE(openable) << text;
            continue;
        }
        EXPECT_EQ(opener.open(*url), openable) << text;
    }
    // The recorded list proves that refused addresses were not handed on, beyond the false that
    // open returned for them.
    EXPECT_EQ(opener.opened,
              (std::vector<std::string>{"https://pay.example/checkout?x=1", "http://localhost:8080/payment"}));
}

// https anywhere; plain http only on the service's own origin (scheme, host and port), which is
// a local stand-in; nothing else, and no address at all.
TEST(LinkRule, HttpsAnywhereAndPlainHttpOnlyOnTheServicesOwnOrigin) {
    struct Case {
        const char* service;
        const char* link;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:47615", "https://help.example/support", true},
        {"http://127.0.0.1:47615", "http://127.0.0.1:47615/payment?x=1", true},
        {"http://127.0.0.1:47615", "http://127.0.0.1:8080/payment", false},
        {"http://127.0.0.1:47615", "http://localhost:47615/payment", false},
        {"http://127.0.0.1:47615", "http://help.example/support", false},
        {"http://127.0.0.1:47615", "ftp://127.0.0.1:47615/file", false},
        {"http://127.0.0.1:47615", "file:///etc/passwd", false},
        {"https://api.penwise.example", "https://api.penwise.example/account/delete", true},
        {"https://api.penwise.example", "http://api.penwise.example/account/delete", false},
        {"https://api.penwise.example", "penwise-helper://run?x=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + c.link);
        const auto service = Url::parse(c.service);
        ASSERT_TRUE(service);
        const LinkRule rule(*service);
        const auto link = Url::parse(c.link);
        ASSERT_TRUE(link);
        EXPECT_EQ(rule.allows(*link), c.allowed);
        // The overload for an optional address must agree with the plain one whenever an address
        // is present.
        EXPECT_EQ(rule.allows(std::optional<Url>(*link)), c.allowed);
    }
    EXPECT_FALSE(LinkRule(*Url::parse("https://api.penwise.example")).allows(std::optional<Url>()));
}
