/*
 * Decodes the two answer shapes into one GenerationResult; both public functions share a single
 * decoder and differ only in the key that holds the text.
 */
#include "Core/Generation/GenerationAnswer.h"

#include <string_view>

namespace penwise {
namespace {

json::Result<GenerationResult> decodeAnswer(const json::Json& j, std::string_view textKey) {
    json::ObjectReader r(j);
    GenerationResult result;
    result.text = r.required<std::string>(textKey);
    result.language = r.optional<std::string>("detected_language");
    result.usage = r.optional<UsageDTO>("usage");
    // Field errors surface here, so the partly filled result must leave through finish.
    return r.finish(std::move(result));
}

}  // namespace

json::Result<GenerationResult> decodeReplyAnswer(const json::Json& j) { return decodeAnswer(j, "reply"); }
json::Result<GenerationResult> decodeComposeAnswer(const json::Json& j) { return decodeAnswer(j, "text"); }

}  // namespace penwise
