/*
 * Maps recipients and output lengths to and from their wire values, encodes and decodes the
 * request context, and checks options against their limits. Both reverse lookups search the lists
 * of known values through rawValue, so a new value must be added to its list to be recognised.
 */
#include "Core/Generation/GenerationOptions.h"

#include "Core/Foundation/Text.h"

namespace penwise {

std::string_view rawValue(Recipient recipient) {
    switch (recipient) {
    case Recipient::friend_:
        return "friend";
    case Recipient::client:
        return "client";
    case Recipient::work:
        return "work";
    case Recipient::business:
        return "business";
    }
    return "friend";
}

std::optional<Recipient> recipientFromRawValue(std::string_view raw) {
    for (auto r : allRecipients)
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

std::optional<OutputLength> outputLengthFromRawValue(long long raw) {
    for (auto length : allOutputLengths)
        if (rawValue(length) == raw) return length;
    return std::nullopt;
}

json::OrderedJson DesktopGenerationContext::toJson() const {
    json::OrderedJson j = json::OrderedJson::object();
    if (profile) j["profile"] = *profile;
    j["references"] = references;
    return j;
}

json::Result<DesktopGenerationContext> DesktopGenerationContext::fromJson(const json::Json& j) {
    json::ObjectReader r(j);
    DesktopGenerationContext context{r.optional<std::string>("profile"),
                                     r.required<std::vector<std::string>>("references")};
    return r.finish(std::move(context));
}

std::expected<void, GenerationError> validateOptions(const GenerationOptions& options) {
    using Limits = DesktopGenerationContext;
    // Every broken limit gives this same error, so callers cannot tell which one it was.
    const auto fail = std::unexpected(GenerationError::server());

    // An absent limit passes; 0 or 500 is refused because no OutputLength has that value.
    if (options.outputCharacterLimit && !outputLengthFromRawValue(*options.outputCharacterLimit)) return fail;
    if (!options.context) return {};
    const auto& context = *options.context;

    std::size_t bytes = 0;
    if (context.profile) {
        if (text::scalarCount(*context.profile) > Limits::maximumProfileScalars) return fail;
        bytes = context.profile->size();
    }
    if (context.references.size() > Limits::maximumReferences) return fail;
    std::size_t referenceScalars = 0;
    for (const auto& reference : context.references) {
        referenceScalars += text::scalarCount(reference);
        bytes += reference.size();
    }
    if (referenceScalars > Limits::maximumReferenceScalars) return fail;
    // Bytes are checked apart from scalars because UTF-8 needs up to four per scalar: a profile of
    // 1500 two-byte letters passes its own limit but takes 3000 bytes, leaving 1096 for the
    // references.
    if (bytes > Limits::maximumBytes) return fail;
    return {};
}

}  // namespace penwise
