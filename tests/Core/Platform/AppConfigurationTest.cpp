/*
 * Checks how the configuration is read from key-value settings and how website links are formed
 * from the service address. fromInfo takes a JSON object, so one rule can be tried with one key,
 * while fromMainBundle reads the program's own settings. A refused address override is not an
 * error: the built-in address stays in place.
 */
#include <gtest/gtest.h>

#include "Core/Platform/AppConfiguration.h"

using namespace penwise;
using json::Json;

// One override value and the address it must lead to. The value is Json and not a string because
// the cases include a number and a list, which count like an absent setting.
struct OverrideCase {
    const char* name;
    Json value;
    std::string expected;  // empty: the built-in URL
};
// GoogleTest finds this overload through argument-dependent lookup and prints the case name in
// failure messages.
inline void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }

class BaseURLOverride : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(BaseURLOverride, TakesOnlyHttpsOrLocalHttp) {
    const AppConfiguration c = AppConfiguration::fromInfo(Json{{"PenWiseBackendBaseURL", GetParam().value}});
    const std::string expected =
        GetParam().expected.empty() ? AppConfiguration::productionURL().text() : GetParam().expected;
    EXPECT_EQ(c.backendBaseURL.text(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseURLOverride,
    ::testing::Values(OverrideCase{"https", "https://staging.example.com/api/", "https://staging.example.com/api/"},
                      OverrideCase{"trimmed", " \n https://x.example\t", "https://x.example"},
                      OverrideCase{"localhost_port", "http://localhost:8080", "http://localhost:8080"},
                      OverrideCase{"loopback", "http://127.0.0.1", "http://127.0.0.1"},
                      OverrideCase{"plain_http_elsewhere", "http://example.com", ""},
                      OverrideCase{"https_without_host", "https://", ""},
                      OverrideCase{"other_scheme", "ftp://example.com", ""},
                      OverrideCase{"relative", "example.com/api", ""}, OverrideCase{"empty", "", ""},
                      OverrideCase{"blank", "  \n ", ""}, OverrideCase{"number", 42, ""},
                      OverrideCase{"list", Json::array({"https://a.example"}), ""}),
    [](const auto& info) { return info.param.name; });

TEST(AppConfiguration, VersionsAndIdentifierDefaults) {
    const AppConfiguration empty = AppConfiguration::fromInfo(Json::object());
    EXPECT_EQ(empty.appVersion, "0");
    EXPECT_EQ(empty.build, "0");
    EXPECT_EQ(empty.platform, "macos");
    EXPECT_EQ(empty.bundleIdentifier, "kz.penwise.desktop");
    EXPECT_EQ(empty.backendBaseURL, AppConfiguration::productionURL());
    // A JSON number is not converted to text: 7 does not become "7", and the default "0" stays.
    const AppConfiguration numbers = AppConfiguration::fromInfo(Json{{"CFBundleVersion", 7}});
    EXPECT_EQ(numbers.build, "0");
}

TEST(AppConfiguration, MainBundleCarriesTheBuildSettings) {
    const AppConfiguration c = AppConfiguration::fromMainBundle();
    EXPECT_EQ(c.bundleIdentifier, "kz.penwise.desktop");
    EXPECT_NE(c.appVersion, "0");
    EXPECT_EQ(c.osVersion, AppConfiguration::currentOSVersion());
    EXPECT_EQ(AppConfiguration::productionURL().scheme(), "https");
    EXPECT_FALSE(AppConfiguration::productionURL().text().ends_with('/'));
}

TEST(AppConfiguration, OsVersionHasThreeNumbers) {
    EXPECT_EQ(AppConfiguration::normalizedVersion("14.5"), "14.5.0");
    EXPECT_EQ(AppConfiguration::normalizedVersion("12"), "12.0.0");
    // Parts are read as numbers, so 04 loses its leading zero: 24.04 gives 24 and 4, and a 0 is
    // added as the third part.
    EXPECT_EQ(AppConfiguration::normalizedVersion("24.04"), "24.4.0");
    EXPECT_EQ(AppConfiguration::normalizedVersion("6.1.0-18-amd64"), "6.1.0");
    EXPECT_EQ(AppConfiguration::normalizedVersion("rolling"), "");
    const std::string current = AppConfiguration::currentOSVersion();
    // The running system's version differs by machine, so only its shape is checked: two dots mean
    // three parts, and an empty result would fail here.
    EXPECT_EQ(std::count(current.begin(), current.end(), '.'), 2) << current;
}

TEST(AppConfiguration, WebsitePagesLiveOnTheServicesHost) {
    auto at = [](const char* base) {
        AppConfiguration c = AppConfiguration::fromInfo(Json::object());
        // Setting the address after construction bypasses the override rules of fromInfo, so the
        // joining is tested alone.
        c.backendBaseURL = *Url::parse(base);
        return c;
    };
    EXPECT_EQ(at("https://h.example").websiteURL("payment").value().text(), "https://h.example/payment");
    EXPECT_EQ(at("https://h.example/").websiteURL("payment").value().text(), "https://h.example/payment");
    EXPECT_EQ(at("https://h.example/api/").websiteURL("payment").value().text(), "https://h.example/api/payment");
    // Slashes at both ends of the page name are dropped, which avoids a double slash and a
    // trailing one.
    EXPECT_EQ(at("https://h.example").websiteURL("/payment/").value().text(), "https://h.example/payment");
    EXPECT_EQ(at("http://localhost:8080").websiteURL("account/delete").value().text(),
              "http://localhost:8080/account/delete");
    // Query values are form-encoded, so the space in "b c" becomes a plus sign.
    EXPECT_EQ(at("https://h.example").websiteURL("mac", {{"a", "b c"}}).value().text(), "https://h.example/mac?a=b+c");
}
