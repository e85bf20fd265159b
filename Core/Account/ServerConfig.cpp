/*
 * Reads the service's configuration from JSON, passing defaults for the limits, the flags and the
 * provider, and answers questions about single flags. The links of the nested legal block go
 * through `webURL`, so a link it refuses becomes an absent one and the rest of the block is kept.
 */
#include "Core/Account/ServerConfig.h"

namespace penwise {

json::Result<ServerConfig> ServerConfig::fromJson(const json::Json& j) {
    using K = CodingKeys;
    json::ObjectReader r(j);
    ServerConfig config{
        r.get<std::int64_t>(K::maxSourceCharacters, 400),
        r.get<std::int64_t>(K::maxInstructionLength, 400),
        r.get<std::map<std::string, bool>>(K::features, {}),
        r.optional<Legal>(K::legal),
    };
    return r.finish(std::move(config));
}

json::Result<ServerConfig::Legal> ServerConfig::Legal::fromJson(const json::Json& j) {
    using K = CodingKeys;
    json::ObjectReader r(j);
    // Filled by position: the values must follow the member order, and two swapped links would
    // still compile.
    Legal legal{
        r.get<std::string>(K::termsVersion, ""),        r.get<std::string>(K::privacyVersion, ""),
        webURL(r.optional<std::string>(K::termsURL)),   webURL(r.optional<std::string>(K::privacyURL)),
        webURL(r.optional<std::string>(K::supportURL)), webURL(r.optional<std::string>(K::accountDeletionURL)),
        r.get<std::string>(K::aiProvider, "OpenAI"),
    };
    return r.finish(std::move(legal));
}

const ServerConfig& ServerConfig::fallback() {
    static const ServerConfig config{400, 400, {}, std::nullopt};
    return config;
}

bool ServerConfig::feature(std::string_view name) const {
    // The map has no transparent comparator, so the lookup needs a real string.
    auto it = features.find(std::string(name));
    return it != features.end() && it->second;
}

std::optional<Url> webURL(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The scheme is judged as written: the parser would report it in lower case.
    const std::string_view s = *text;
    if (!s.starts_with("https:") && !s.starts_with("http:")) return std::nullopt;
    // The right prefix is not enough: the parser can still refuse the rest.
    return Url::parse(s);
}

}  // namespace penwise
