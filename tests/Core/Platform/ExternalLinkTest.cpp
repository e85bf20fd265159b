#include <gtest/gtest.h>

#include <vector>

#include "Platform/ExternalLink.h"
#include "RecordingLinkOpener.h"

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
        if (!url) {
            EXPECT_FALSE(openable) << text;
            continue;
        }
        EXPECT_EQ(opener.open(*url), openable) << text;
    }
    EXPECT_EQ(opener.opened,
              (std::vector<std::string>{"https://pay.example/checkout?x=1", "http://localhost:8080/payment"}));
}
