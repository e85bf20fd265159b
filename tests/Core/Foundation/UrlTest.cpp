// Our URL parser against the expected parts, and against libcurl's URL parser: whatever ours
// accepts, libcurl reads into the same scheme, host, port and path, over a table of edge cases
// and every single-character mangling of a set of well-formed addresses.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/Foundation/Url.h"

using namespace penwise;

namespace {

struct Parts {
    std::string scheme, host, path;
    std::optional<int> port;
    bool operator==(const Parts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Parts& p) {
    return out << p.scheme << " | " << p.host << " | " << (p.port ? std::to_string(*p.port) : "-") << " | " << p.path;
}

using CurlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string curlPart(CURLU* u, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(u, which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

CurlHandle curlParse(const std::string& text) {
    CurlHandle u(curl_url(), &curl_url_cleanup);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) u.reset();
    return u;
}

std::optional<Parts> curlParts(const std::string& text) {
    CurlHandle u = curlParse(text);
    if (!u) return std::nullopt;
    Parts p{curlPart(u.get(), CURLUPART_SCHEME), curlPart(u.get(), CURLUPART_HOST), curlPart(u.get(), CURLUPART_PATH),
            std::nullopt};
    if (const std::string port = curlPart(u.get(), CURLUPART_PORT); !port.empty()) p.port = std::stoi(port);
    return p;
}

std::optional<Parts> ourParts(const std::string& text) {
    auto url = Url::parse(text);
    if (!url) return std::nullopt;
    EXPECT_EQ(url->text(), text);
    return Parts{url->scheme(), url->host(), url->path(), url->port()};
}

// Where ours accepts, libcurl accepts and reads the same parts.
void expectAgreement(const std::string& text) {
    const auto ours = ourParts(text);
    if (!ours) return;
    const auto theirs = curlParts(text);
    ASSERT_TRUE(theirs.has_value()) << "libcurl refuses what we accept: " << text;
    EXPECT_EQ(*ours, *theirs) << text;
}

// The old way of putting a URL together: libcurl's own.
std::optional<std::string> curlWithPath(const std::string& base, const std::string& path) {
    CurlHandle u = curlParse(base);
    if (!u || curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return curlPart(u.get(), CURLUPART_URL);
}

std::optional<std::string> curlWithPathAndQuery(const std::string& base, const std::string& path,
                                                const Url::QueryItems& query) {
    CurlHandle u = curlParse(base);
    if (!u || curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), CURLU_URLENCODE) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    for (const auto& [name, value] : query) {
        const std::string item = name + "=" + value;
        if (curl_url_set(u.get(), CURLUPART_QUERY, item.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK)
            return std::nullopt;
    }
    return curlPart(u.get(), CURLUPART_URL);
}

const char* const wellFormed[] = {
    "https://penwise.example",
    "https://penwise.example/",
    "https://api.penwise.example/v1/config?x=1&y=%20#top",
    "http://127.0.0.1:47615",
    "http://localhost:8080/api/",
    "https://Pay.Example.COM/Checkout/%C3%A9?q=a:b@c/d?e",
    "HTTPS://penwise.example/privacy",
    "https://a-b.c-d.example:443/x;y=z/~u/(1)!$'*,+&=",
    "https://penwise.example/..a/a../.a./...",
    "https://10.0.0.255/x",
    "ftp://files.example/a",
    "x-y+z.w://host/p",
    "file:///run/penwise/api",
    "https://penwise.example/#",
    "https://penwise.example/?",
};

}  // namespace

TEST(Url, ReadsTheParts) {
    struct Case {
        const char* text;
        Parts parts;
    };
    const Case cases[] = {
        {"https://penwise.example", {"https", "penwise.example", "/", std::nullopt}},
        {"HTTPS://Penwise.Example/A?b#c", {"https", "Penwise.Example", "/A", std::nullopt}},
        {"http://127.0.0.1:47615/api/", {"http", "127.0.0.1", "/api/", 47615}},
        {"http://localhost:1", {"http", "localhost", "/", 1}},
        {"https://h.example:65535/", {"https", "h.example", "/", 65535}},
        {"https://h.example?x=/y", {"https", "h.example", "/", std::nullopt}},
        {"https://h.example#/y", {"https", "h.example", "/", std::nullopt}},
        {"https://h.example/a%2Fb%20c", {"https", "h.example", "/a%2Fb%20c", std::nullopt}},
        {"file:///run/penwise/api", {"file", "", "/run/penwise/api", std::nullopt}},
        {"ftp://files.example/a", {"ftp", "files.example", "/a", std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ourParts(c.text), std::optional<Parts>(c.parts)) << c.text;
        expectAgreement(c.text);
    }
}

// What a browser, libcurl and we could read differently, and what is not an absolute address.
TEST(Url, RefusesWhatCouldBeReadTwoWays) {
    const char* const cases[] = {
        "",
        "penwise.example",
        "/relative/path",
        "//penwise.example/",
        "https:",
        "https:/",
        "https://",
        "https:penwise.example",
        "https:/penwise.example",    // libcurl takes the host from here
        "https:///penwise.example",  // and from here
        "1https://h.example/",
        "ht tp://h.example/",
        "ht_tp://h.example/",
        "javascript:alert(1)",
        "mailto:someone@h.example",
        "https://user@h.example/",
        "https://user:secret@h.example/",
        "https://evil.example\\@h.example/",
        "https://evil.example@h.example/",
        "https://h.example\\x/",
        "https://h.example/a\\b",
        "https://[::1]/",
        "https://[::1]:443/",
        "https://h%2Eexample/",
        "https://h.example%00/",
        "https://127.1/",
        "https://0x7f.0.0.1/",
        "https://2130706433/",
        "https://127.0.0.01/",
        "https://256.0.0.1/",
        "https://1.2.3.4.5/",
        "https://h.example.123/",
        "https://h.example./",
        "https://.h.example/",
        "https://h..example/",
        "https://-h.example/",
        "https://h-.example/",
        "https://h_x.example/",
        "https://h.example:/",
        "https://h.example:0/",
        "https://h.example:080/",
        "https://h.example:65536/",
        "https://h.example:99999999999/",
        "https://h.example:+80/",
        "https://h.example:-1/",
        "https://h.example:8 0/",
        "https://h.example:80:80/",
        "https://h.example/./x",
        "https://h.example/a/../x",
        "https://h.example/a/..",
        "https://h.example/a/.",
        "https://h.example/%2e%2e/x",
        "https://h.example/%2E/x",
        "https://h.example/.%2e/x",
        "https://h.example/a%zz",
        "https://h.example/a%2",
        "https://h.example/a%",
        "https://h.example/a b",
        " https://h.example/",
        "https://h.example/ ",
        "https://h.example/\t",
        "https://h.example/\n",
        "https://h.example/\x7f",
        "https://h.example/\xc3\xa9",
        "https://h\xc3\xa9.example/",
        "https://h.example/<script>",
        "https://h.example/\"x\"",
        "https://h.example/{x}|^`",
        "https://h.example/?q=|",
        "https://h.example/#a#b",
        "file://localhost/etc/passwd",
        "file://other/etc/passwd",
        "file:/etc/passwd",
        "file://",
        "file:///etc/passwd?x",
        "file:///etc/passwd#x",
    };
    for (const std::string text : cases) EXPECT_FALSE(Url::parse(text).has_value()) << text;
    EXPECT_TRUE(Url::parse("file:///etc/passwd").has_value());
}

TEST(Url, AgreesWithLibcurlOnEveryManglingOfWellFormedAddresses) {
    using namespace std::string_literals;
    const std::string alphabet = "azAZ09:/?#@[]%.-_~+!$&'()*,;= \\\"<>^`{|}\t\r\n\x7f\0\x80\xff"s;
    std::size_t accepted = 0, tried = 0;
    for (const std::string base : wellFormed) {
        ASSERT_TRUE(Url::parse(base).has_value()) << base;
        expectAgreement(base);
        std::vector<std::string> variants;
        for (std::size_t i = 0; i <= base.size(); ++i) {
            if (i < base.size()) variants.push_back(base.substr(0, i) + base.substr(i + 1));
            for (const char c : alphabet) {
                variants.push_back(base.substr(0, i) + c + base.substr(i));
                if (i < base.size()) variants.push_back(base.substr(0, i) + c + base.substr(i + 1));
            }
        }
        for (const auto& text : variants) {
            ++tried;
            if (Url::parse(text)) ++accepted;
            expectAgreement(text);
            if (HasFailure()) return;
        }
    }
    // The mangling reaches both sides of the parser, not only its refusals.
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(accepted, tried);
}

TEST(Url, ReplacesThePathAsLibcurlDid) {
    const char* const paths[] = {"/v1/config", "/",  "",     "v1",    "/a b",  "/a?b=c",
                                 "/a#b",       "/é", "/%41", "/../x", "/a/./b"};
    for (const std::string base : wellFormed) {
        const auto url = Url::parse(base);
        ASSERT_TRUE(url.has_value());
        for (const std::string path : paths) {
            const auto ours = url->withPath(path);
            if (!ours) continue;
            EXPECT_EQ(std::optional<std::string>(ours->text()), curlWithPath(base, path)) << base << " + " << path;
        }
        EXPECT_TRUE(url->withPath("/v1/config").has_value()) << base;
    }
    EXPECT_EQ(Url::parse("https://h.example:8443/api?x=1#f")->withPath("/api/v1/me")->text(),
              "https://h.example:8443/api/v1/me?x=1#f");
    EXPECT_FALSE(Url::parse("https://h.example/")->withPath("/a b").has_value());
    EXPECT_FALSE(Url::parse("https://h.example/")->withPath("/../etc").has_value());
    EXPECT_FALSE(Url().withPath("/x").has_value());
}

TEST(Url, EncodesAPathAndQueryAsLibcurlDid) {
    struct Case {
        std::string path;
        Url::QueryItems query;
    };
    const Case cases[] = {
        {"/payment", {}},
        {"/mac", {{"a", "b c"}}},
        {"/account/delete", {{"lang", "kk"}, {"x", "1=2&3"}, {"", ""}}},
        {"/a b/é/%/?/#", {{"é", "ü"}, {"k=", "=v"}, {"+", "~._-"}}},
        {"relative", {{"q", "\"<>{}|\\^`"}}},
        {"", {}},
    };
    for (const std::string base : wellFormed) {
        const auto url = Url::parse(base);
        ASSERT_TRUE(url.has_value());
        for (const auto& c : cases) {
            const auto ours = url->withPathAndQuery(c.path, c.query);
            if (url->scheme() == "file" && !c.query.empty()) {
                EXPECT_FALSE(ours.has_value()) << "a file URL has no query";
                continue;
            }
            ASSERT_TRUE(ours.has_value()) << base << " + " << c.path;
            if (url->scheme() == "file" && c.path.empty()) {
                EXPECT_EQ(ours->text(), "file:///");  // libcurl writes "file://(nil)" here
                continue;
            }
            EXPECT_EQ(std::optional<std::string>(ours->text()), curlWithPathAndQuery(base, c.path, c.query))
                << base << " + " << c.path;
        }
    }
    EXPECT_EQ(Url::parse("https://h.example/api/?x=1")->withPathAndQuery("/api/mac", {{"a", "b c"}})->text(),
              "https://h.example/api/mac?a=b+c");
    EXPECT_FALSE(Url().withPathAndQuery("/x", {}).has_value());
}
