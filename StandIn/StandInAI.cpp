// Replies, new messages and transcripts, made from the request. Called under the state's lock.
#include <algorithm>
#include <array>
#include <charconv>

#include "StandIn/Multipart.h"
#include "StandIn/Replies.h"
#include "StandIn/StandInState.h"

namespace penwise::standin {
namespace {

constexpr std::array<std::string_view, 4> templates = {"friend", "client", "work", "business"};

// Builds the 400 that generate and transcribe share. The details name the field at fault, and
// max_characters joins them just when a limit is passed in, so a client can tell a text that is
// too long from one that is missing or malformed.
StubResponse invalid(std::string_view field, std::optional<std::int64_t> maxCharacters = std::nullopt) {
    Json details{{"field", field}};
    if (maxCharacters) details["max_characters"] = *maxCharacters;
    return failure(400, "INVALID_REQUEST", "The request is not valid.", details);
}

// The match is exact, case included: "work" is known, "Work" is not.
bool knownTemplate(const std::string& id) {
    for (auto known : templates)
        if (known == id) return true;
    return false;
}

// How long an upload lasts: the announced milliseconds, else its size at 32 kbit/s.
std::int64_t durationMs(const std::vector<FormPart>& parts, const FormPart& audio) {
    // A duration_ms part counts just when its whole body is a number. "1200" gives 1200, while
    // "1200ms", " 1200" and a value too large for 64 bits are passed over and the size decides
    // instead.
    for (const auto& part : parts) {
        if (part.name != "duration_ms") continue;
        std::int64_t ms = 0;
        const auto [end, error] = std::from_chars(part.body.data(), part.body.data() + part.body.size(), ms);
        if (error == std::errc() && end == part.body.data() + part.body.size()) return ms;
    }
    // 32 kbit/s is 4000 bytes a second, or 4 bytes a millisecond, so 1200 bytes make 300 ms.
    return static_cast<std::int64_t>(audio.body.size()) / 4;
}

}  // namespace

// Serves both reply and compose. The checks of the body all come before the allowance is touched,
// so a refused request costs the account nothing.
StubResponse Service::State::generate(const RecordedRequest& request, bool compose) {
    auto caller = authenticate(request);
    if (!caller) return caller.error();
    Account& account = *caller->account;
    if (!account.consented) return failure(403, "CONSENT_REQUIRED", "Accept the terms first.");

    // The same request sent again (same idempotency key) gets the same answer and is not counted twice.
    const auto key = request.header("Idempotency-Key");
    // The path is part of the key, so one idempotency key used for a reply and for a compose names
    // two separate answers.
    const std::string replayKey = request.path + " " + key.value_or("");
    if (key) {
        // This comes before the body is read: a repeated key returns the stored answer whatever
        // the new body holds.
        if (auto it = account.replayed.find(replayKey); it != account.replayed.end()) return it->second;
    }

    const auto body = objectBody(request);
    if (!body) return failure(400, "INVALID_REQUEST", "The body is not a JSON object.");
    GenerationRequest generation;
    generation.compose = compose;
    generation.language = languageFrom(stringMember(*body, "language").value_or("en"));
    // A value that is not a boolean counts as false and is not refused.
    if (const auto regenerate = body->find("regenerate"); regenerate != body->end())
        generation.regenerate = regenerate->is_boolean() && regenerate->get<bool>();

    if (auto instruction = stringMember(*body, "instruction")) {
        const auto text = trimmed(*instruction);
        // Length is counted after trimming and in scalars, not bytes. An instruction of exactly
        // 1000 scalars passes and one of 1001 is refused.
        if (static_cast<std::int64_t>(scalarCount(text)) > maxInstructionLength)
            return invalid("instruction", maxInstructionLength);
        // A blank instruction is left unset. A reply goes on without it, while compose refuses it
        // just below.
        if (!text.empty()) generation.instruction = std::string(text);
    }
    if (compose) {
        if (!generation.instruction) return invalid("instruction");
    } else {
        const std::string source = stringMember(*body, "source_text").value_or("");
        const auto text = trimmed(source);
        if (text.empty()) return invalid("source_text");
        if (static_cast<std::int64_t>(scalarCount(text)) > maxSourceCharacters)
            return invalid("source_text", maxSourceCharacters);
        generation.source = std::string(text);
    }
    // A reply must name a template. Compose may leave the member out, but once it is there, even
    // as null, it has to be a known one.
    if (body->contains("template_id") || !compose) {
        const auto id = stringMember(*body, "template_id");
        if (!id || !knownTemplate(*id)) return invalid("template_id");
        generation.templateID = *id;
    }
    if (const auto context = body->find("context"); context != body->end() && !context->is_null()) {
        // For a context that is not an object the end iterator is a mere placeholder: the next
        // line tests is_object first and never compares it.
        const auto references = context->is_object() ? context->find("references") : context->end();
        if (!context->is_object() || references == context->end() || !references->is_array()) return invalid("context");
        // What goes into the generation is the number of references and whether a profile text is
        // there, not what they say. An empty list is accepted and gives 0 passages.
        generation.passages = references->size();
        generation.profile = !stringMember(*context, "profile").value_or("").empty();
    }
    std::optional<std::size_t> outputLimit;
    if (const auto limit = body->find("output_char_limit"); limit != body->end()) {
        // A null or a fraction is refused like any other number: the member is either absent, 400
        // or 600.
        if (!limit->is_number_integer() || (*limit != 400 && *limit != 600)) return invalid("output_char_limit");
        outputLimit = limit->get<std::size_t>();
    }

    // One message of the day's allowance, else one credit.
    if (remainingToday(account) > 0) {
        ++account.usedToday;
    } else if (account.credits > 0) {
        --account.credits;
    } else {
        return failure(429, "DAILY_LIMIT_REACHED", "Today's messages are used up.",
                       Json{{"resets_at", usage(account)["resets_at"]}});
    }

    std::string text = generatedText(generation);
    if (outputLimit) text = firstScalars(text, *outputLimit);
    // The usage is read after the charge, so the answer already counts this message. Compose can
    // dereference the instruction because it was refused earlier when unset.
    const StubResponse response =
        answer(200, Json{{compose ? "text" : "reply", text},
                         {"detected_language", detectLanguage(compose ? *generation.instruction : generation.source)},
                         {"usage", usage(account)}});
    // Just successful answers are kept. A request that failed, say on the daily limit, can be sent
    // again with the same key and is worked out afresh.
    if (key) {
        account.replayed[replayKey] = response;
        account.replayOrder.push_back(replayKey);
        // A key is added once, since a known one returns early, so the map and the order list hold
        // the same keys. The oldest leaves both together, and if it comes back later it is a new
        // request and is charged again.
        if (account.replayOrder.size() > replaysKept) {
            account.replayed.erase(account.replayOrder.front());
            account.replayOrder.pop_front();
        }
    }
    return response;
}

// Needs a signed-in caller who has accepted the terms, as generate does, but takes nothing from
// the daily allowance or the credits.
StubResponse Service::State::transcribe(const RecordedRequest& request) {
    auto caller = authenticate(request);
    if (!caller) return caller.error();
    if (!caller->account->consented) return failure(403, "CONSENT_REQUIRED", "Accept the terms first.");

    const auto parts = parseMultipart(request.body, request.header("Content-Type").value_or(""));
    if (!parts) return failure(400, "INVALID_REQUEST", "The body is not a multipart form.");
    // The first part named "audio" is used, and an empty one is refused like a missing one.
    const auto audio = std::find_if(parts->begin(), parts->end(), [](const FormPart& p) { return p.name == "audio"; });
    if (audio == parts->end() || audio->body.empty()) return invalid("audio");

    const std::int64_t ms = durationMs(*parts, *audio);
    // 300 ms is the shortest recording accepted. Without a usable duration_ms, 1199 bytes come to
    // 299 ms and are refused.
    if (ms < 300) return failure(400, "INVALID_REQUEST", "The recording is too short.", Json{{"reason", "too_short"}});
    Language language = Language::ru;
    // The first entry of the comma-separated list decides: "kk,ru" passes on "kk". Without a comma
    // the search gives npos and substr takes the whole body. If the part is repeated, the last one
    // wins.
    for (const auto& part : *parts)
        if (part.name == "languages") language = languageFrom(part.body.substr(0, part.body.find(',')));
    return answer(200, Json{{"text", transcriptText(language, static_cast<double>(ms) / 1000.0)}});
}

}  // namespace penwise::standin
