#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Foundation/Json.h"
#include "Core/Generation/GenerationError.h"

// The per-request choices that travel with a reply or compose request.
namespace penwise {

// Whom a reply is written for; on the wire its raw value is the request's "template_id".
enum class Recipient { friend_, client, work, business };

inline constexpr std::array<Recipient, 4> allRecipients = {Recipient::friend_, Recipient::client, Recipient::work,
                                                           Recipient::business};
// "friend", "client", "work", "business".
std::string_view rawValue(Recipient recipient);
// Exactly one of the four lower-case words; no trimming, no case folding.
std::optional<Recipient> recipientFromRawValue(std::string_view raw);

// The longest answer the user wants, in characters.
enum class OutputLength { standard = 400, extended = 600 };

inline constexpr std::array<OutputLength, 2> allOutputLengths = {OutputLength::standard, OutputLength::extended};
constexpr int rawValue(OutputLength length) { return static_cast<int>(length); }
// Exactly 400 or 600.
std::optional<OutputLength> outputLengthFromRawValue(long long raw);

// The user's context for one request: the profile summary and reference passages.
struct DesktopGenerationContext {
    std::optional<std::string> profile;   // summary lines of the chosen profile, joined by newlines
    std::vector<std::string> references;  // passages labelled with document and section, most relevant first

    bool operator==(const DesktopGenerationContext&) const = default;

    // {"profile": ..., "references": [...]}: "profile" only when present, "references" always.
    json::OrderedJson toJson() const;
    // "references" is required; a missing or null "profile" is absent.
    static json::Result<DesktopGenerationContext> fromJson(const json::Json& j);

    // Limits a request context keeps, counted on the texts untrimmed.
    static constexpr std::size_t maximumProfileScalars = 1500;
    static constexpr std::size_t maximumReferences = 8;
    static constexpr std::size_t maximumReferenceScalars = 4000;  // all references together
    static constexpr std::size_t maximumBytes = 4096;             // UTF-8 of the profile and all references
};

// The options of one generation request. Never encoded itself: the request copies its fields.
struct GenerationOptions {
    std::optional<DesktopGenerationContext> context;
    std::optional<int> outputCharacterLimit;  // only absent, 400 and 600 are valid
    std::optional<Recipient> recipient;       // the template of a compose request

    bool operator==(const GenerationOptions&) const = default;
};

// Checks the options before a request is built: the output limit is absent, 400 or 600, and
// the context keeps its limits (profile scalars, number of references, reference scalars, UTF-8
// bytes of all texts, each counted untrimmed). Fails with `GenerationError::server()`.
std::expected<void, GenerationError> validateOptions(const GenerationOptions& options);

}  // namespace penwise

namespace penwise::json {

template <>
struct Decode<Recipient> {
    static Result<Recipient> from(const Json& j) {
        if (!j.is_string()) return std::unexpected(typeMismatch("a recipient string"));
        if (auto r = recipientFromRawValue(j.get_ref<const std::string&>())) return *r;
        return std::unexpected(DecodeError{"unknown recipient " + j.get<std::string>()});
    }
};

template <>
struct Decode<OutputLength> {
    static Result<OutputLength> from(const Json& j) {
        auto raw = Decode<long long>::from(j);
        if (!raw) return std::unexpected(raw.error());
        if (auto length = outputLengthFromRawValue(*raw)) return *length;
        return std::unexpected(DecodeError{"unknown output length"});
    }
};

inline Json toJson(Recipient recipient) { return std::string(rawValue(recipient)); }
inline Json toJson(OutputLength length) { return rawValue(length); }

}  // namespace penwise::json
