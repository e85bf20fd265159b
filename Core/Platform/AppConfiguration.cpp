/*
 * Builds the application's configuration from the bundle's info values and the running system, and
 * forms website addresses from it. A missing or unusable info value falls back to a default
 * instead of failing. The system version comes from os-release, then from the kernel release, and
 * both pass through normalizedVersion so that the result has three numeric parts.
 */
#include "Core/Platform/AppConfiguration.h"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>

#include "Core/Foundation/Text.h"

namespace penwise {
namespace {

// A value of another type counts as missing, but an empty string is present and is returned as it
// stands.
std::string textValue(const json::Json& info, const char* key, std::string fallback) {
    auto it = info.find(key);
    if (it != info.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

// Plain http is accepted only for this machine, by these two spellings of its name; https needs
// just a host.
bool acceptableOverride(const Url& url) {
    if (url.scheme() == "https") return !url.host().empty();
    if (url.scheme() == "http") return url.host() == "127.0.0.1" || url.host() == "localhost";
    return false;
}

// VERSION_ID from os-release, the distribution's own version.
std::string osReleaseVersion() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("VERSION_ID=")) continue;
            // 11 is the length of "VERSION_ID=". The value may be quoted, so VERSION_ID="22.04"
            // gives 22.04.
            std::string value = line.substr(11);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

}  // namespace

AppConfiguration AppConfiguration::fromMainBundle() { return fromInfo(mainBundleInfo()); }

AppConfiguration AppConfiguration::fromInfo(const json::Json& info) {
    const json::Json& map = info.is_object() ? info : json::Json::object();
    const std::string overrideText(text::trimWhiteSpace(textValue(map, "PenWiseBackendBaseURL", "")));
    Url base = productionURL();
    // The production address stays in place unless the override both parses and passes the check.
    if (auto parsed = Url::parse(overrideText); parsed && acceptableOverride(*parsed)) base = *parsed;
    return AppConfiguration{
        .backendBaseURL = base,
        .appVersion = textValue(map, "CFBundleShortVersionString", "0"),
        .build = textValue(map, "CFBundleVersion", "0"),
        .platform = "macos",
        .osVersion = currentOSVersion(),
        .bundleIdentifier = textValue(map, "CFBundleIdentifier", "kz.penwise.desktop"),
    };
}

// Reads up to three dot-separated numbers and fills the rest with zeros: "22.04" gives "22.4.0"
// and "6.8.0-45-generic" gives "6.8.0". Text that does not start with a digit gives the empty
// string, which tells currentOSVersion to try its next source.
std::string AppConfiguration::normalizedVersion(std::string_view text) {
    unsigned parts[3] = {0, 0, 0};
    const char* p = text.data();
    const char* end = p + text.size();
    int count = 0;
    while (count < 3 && p < end) {
        unsigned value = 0;
        auto [next, ec] = std::from_chars(p, end, value);
        // A number too large for unsigned also ends the loop here; the parts read before it are
        // kept.
        if (ec != std::errc{}) break;
        parts[count++] = value;
        p = next;
        if (p >= end || *p != '.') break;
        ++p;
    }
    if (count == 0) return {};
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string AppConfiguration::currentOSVersion() {
    if (auto v = normalizedVersion(osReleaseVersion()); !v.empty()) return v;
    utsname name{};
    if (uname(&name) == 0)
        if (auto v = normalizedVersion(name.release); !v.empty()) return v;
    return "0.0.0";
}

// Joins the base path and the page with exactly one slash between them: base path "/app/" and page
// "/help/" give "/app/help". A page that is empty or only slashes gives "/app/".
std::optional<Url> AppConfiguration::websiteURL(std::string_view page, const Url::QueryItems& query) const {
    std::string path = backendBaseURL.path();
    if (path.ends_with('/')) path.pop_back();
    std::size_t first = page.find_first_not_of('/');
    std::size_t last = page.find_last_not_of('/');
    std::string_view trimmed =
        first == std::string_view::npos ? std::string_view{} : page.substr(first, last - first + 1);
    path += "/";
    path += trimmed;
    return backendBaseURL.withPathAndQuery(path, query);
}

}  // namespace penwise
