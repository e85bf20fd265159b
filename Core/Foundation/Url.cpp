#include "Core/Foundation/Url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace penwise {
namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string part(CURLU* u, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(u, which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Handle u(curl_url(), &curl_url_cleanup);
    const std::string copy(text);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    Url url;
    url.text_ = copy;
    url.scheme_ = part(u.get(), CURLUPART_SCHEME);
    url.host_ = part(u.get(), CURLUPART_HOST);
    url.path_ = part(u.get(), CURLUPART_PATH);
    const std::string port = part(u.get(), CURLUPART_PORT);
    int value = 0;
    if (!port.empty() && std::from_chars(port.data(), port.data() + port.size(), value).ec == std::errc{})
        url.port_ = value;
    return url;
}

std::optional<Url> Url::withPath(const std::string& path) const {
    Handle u(curl_url(), &curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    return Url::parse(part(u.get(), CURLUPART_URL));
}

std::optional<Url> Url::withPathAndQuery(const std::string& path, const QueryItems& query) const {
    Handle u(curl_url(), &curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), CURLU_URLENCODE) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    for (const auto& [name, value] : query) {
        const std::string item = name + "=" + value;
        if (curl_url_set(u.get(), CURLUPART_QUERY, item.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) != CURLUE_OK)
            return std::nullopt;
    }
    return Url::parse(part(u.get(), CURLUPART_URL));
}

}  // namespace penwise
