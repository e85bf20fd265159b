/*
 * Converts the generation options between their enum or struct form and the raw values and JSON
 * used outside. Both parsers search the list of known values through rawValue, so the two
 * directions cannot disagree.
 */
#include "GenerationOptions.h"

namespace penwise {

std::string_view rawValue(Recipient recipient) {
    switch (recipient) {
        case Recipient::friend_: return "friend";
        case Recipient::client: return "client";
        case Recipient::work: return "work";
        case Recipient::business: return "business";
    }
    // Reached only by a value outside the enumerators, for example one made by a cast.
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
    // An absent profile leaves its key out altogether, whereas "references" is written even when
    // the list is empty.
    if (profile) j["profile"] = *profile;
    j["references"] = references;
    return j;
}

json::Result<DesktopGenerationContext> DesktopGenerationContext::fromJson(const json::Json& j) {
    json::ObjectReader r(j);
    // Braced initializers run left to right, so "profile" is read before "references".
    DesktopGenerationContext context{r.optional<std::string>("profile"),
                                     r.required<std::vector<std::string>>("references")};
    return r.finish(std::move(context));
}

}  // namespace penwise
