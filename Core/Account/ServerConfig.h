#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Core/Foundation/Json.h"
#include "Core/Foundation/Url.h"

namespace penwise {

// The answer of GET "/api/v1/config": the service's limits, its feature flags and the legal
// documents it asks the user to accept. Read by the same rules as the account records; no key
// is required.
struct ServerConfig {
    struct CodingKeys {
        static constexpr std::string_view maxSourceCharacters = "max_source_characters";
        static constexpr std::string_view maxInstructionLength = "max_instruction_length";
        static constexpr std::string_view features = "features";
        static constexpr std::string_view legal = "legal";
    };

    // The legal block. Links that are not http or https are dropped when read.
    struct Legal {
        struct CodingKeys {
            static constexpr std::string_view termsVersion = "terms_version";
            static constexpr std::string_view privacyVersion = "privacy_version";
            static constexpr std::string_view termsURL = "terms_url";
            static constexpr std::string_view privacyURL = "privacy_url";
            static constexpr std::string_view supportURL = "support_url";
            static constexpr std::string_view accountDeletionURL = "account_deletion_url";
            static constexpr std::string_view aiProvider = "ai_provider";
        };

        std::string termsVersion;
        std::string privacyVersion;
        std::optional<Url> termsURL;
        std::optional<Url> privacyURL;
        std::optional<Url> supportURL;
        std::optional<Url> accountDeletionURL;
        std::string aiProvider = "OpenAI";

        bool operator==(const Legal&) const = default;
        static json::Result<Legal> fromJson(const json::Json& j);
    };

    std::int64_t maxSourceCharacters = 400;
    std::int64_t maxInstructionLength = 400;
    std::map<std::string, bool> features;
    std::optional<Legal> legal;

    bool operator==(const ServerConfig&) const = default;
    static json::Result<ServerConfig> fromJson(const json::Json& j);

    // The configuration that stands until the first answer arrives. Made once, thread-safe.
    static const ServerConfig& fallback();

    // The flag stored under exactly `name`; false when there is none.
    bool feature(std::string_view name) const;
    bool voiceTranscription() const { return feature("voice_transcription"); }
    bool desktopContext() const { return feature("mac_context_generation"); }
};

// The link rule of the legal block: a text that parses as a URL whose scheme is written
// exactly "https" or "http". Anything else (other schemes, capitals, relative links) gives nothing.
std::optional<Url> webURL(const std::optional<std::string>& text);

}  // namespace penwise
