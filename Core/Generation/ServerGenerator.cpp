/*
 * Sends reply and compose requests to the service as JSON and returns the generated text or a
 * GenerationError. The overloads with options validate them first; all four public calls then meet
 * in sendReply or sendCompose, which receive the options as a pointer that is null when none were
 * given. These build a body from the arguments, the client's language and the configuration, and
 * pass it to post. That helper sends it, has the answer decoded by the type it is given, and
 * translates any failure.
 */
#include "Core/Generation/ServerGenerator.h"

#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Core/Foundation/Text.h"
#include "Core/Generation/GenerationAnswer.h"
#include "Core/Generation/TextMetrics.h"

namespace penwise {
namespace {

constexpr std::string_view replyPath = "/api/v1/ai/reply";
constexpr std::string_view composePath = "/api/v1/ai/compose";

// The fields that every request carries after its own: where it comes from and what travels
// with it. Absent optional fields are left out, never written as null.
struct CommonFields {
    std::string platform;
    std::string appVersion;
    std::optional<DesktopGenerationContext> context;
    std::optional<int> outputCharLimit;

    // Appends to an object the body has already begun, so these keys come after the body's own.
    void write(json::OrderedJson& j) const {
        j["platform"] = platform;
        j["app_version"] = appVersion;
        // Presence alone decides: a context without a profile or references is still written, as
        // an object with an empty "references" list.
        if (context) j["context"] = context->toJson();
        if (outputCharLimit) j["output_char_limit"] = *outputCharLimit;
    }
};

// Null options leave both optional fields out. The recipient is not copied here, since it belongs
// to the template field that each body fills for itself.
CommonFields commonFields(const AppConfiguration& configuration, const GenerationOptions* options) {
    CommonFields fields{configuration.platform, configuration.appVersion, std::nullopt, std::nullopt};
    if (options) {
        fields.context = options->context;
        fields.outputCharLimit = options->outputCharacterLimit;
    }
    return fields;
}

// The body of a reply. Its template is required, because the recipient is a plain argument of
// every reply call.
struct ReplyBody {
    std::string sourceText;
    std::optional<std::string> instruction;
    std::string language;
    std::optional<std::string> inputLanguage;
    std::string templateID;
    CommonFields common;

    json::OrderedJson toJson() const {
        json::OrderedJson j = json::OrderedJson::object();
        j["source_text"] = sourceText;
        if (instruction) j["instruction"] = *instruction;
        j["language"] = language;
        if (inputLanguage) j["input_language"] = *inputLanguage;
        j["template_id"] = templateID;
        common.write(j);
        return j;
    }
};

// The body of a compose request. Unlike a reply it may have no template, while "regenerate" is
// written even when false.
struct ComposeBody {
    std::string instruction;
    std::string language;
    bool regenerate = false;
    std::optional<std::string> templateID;
    std::optional<std::string> inputLanguage;
    CommonFields common;

    json::OrderedJson toJson() const {
        json::OrderedJson j = json::OrderedJson::object();
        j["instruction"] = instruction;
        j["language"] = language;
        j["regenerate"] = regenerate;
        if (templateID) j["template_id"] = *templateID;
        if (inputLanguage) j["input_language"] = *inputLanguage;
        common.write(j);
        return j;
    }
};

// Both answers decode to the same GenerationResult, so that type alone could not tell which key
// holds the text. This wrapper and ComposeAnswer give each decoder a type of its own, which post
// takes as its template argument.
struct ReplyAnswer {
    GenerationResult result;
    static json::Result<ReplyAnswer> fromJson(const json::Json& j) {
        auto result = decodeReplyAnswer(j);
        if (!result) return std::unexpected(result.error());
        return ReplyAnswer{std::move(*result)};
    }
};

struct ComposeAnswer {
    GenerationResult result;
    static json::Result<ComposeAnswer> fromJson(const json::Json& j) {
        auto result = decodeComposeAnswer(j);
        if (!result) return std::unexpected(result.error());
        return ComposeAnswer{std::move(*result)};
    }
};

// The first two user-perceived characters, lower-cased, when they name a language the service
// takes hints for.
std::optional<std::string> inputLanguageCode(std::optional<std::string_view> inputLanguage) {
    if (!inputLanguage) return std::nullopt;
    // Only the start of the tag counts: "RU-ru" is cut to "RU" and becomes "ru", while "de-DE"
    // becomes "de", matches nothing and gives no hint.
    const auto prefix = text::prefixGraphemes(*inputLanguage, 2);
    auto lower = icu::UnicodeString::fromUTF8(icu::StringPiece(prefix.data(), static_cast<int32_t>(prefix.size())));
    lower.toLower(icu::Locale::getRoot());
    std::string code;
    lower.toUTF8String(code);
    for (std::string_view known : {"kk", "ru", "en"})
        if (code == known) return code;
    return std::nullopt;
}

// A reply's instruction trimmed of white space and newlines; none when nothing is left.
std::optional<std::string> trimmedInstruction(std::optional<std::string_view> instruction) {
    if (!instruction) return std::nullopt;
    const auto trimmed = TextMetrics::trimWhiteSpaceAndNewlines(*instruction);
    // An instruction of blanks alone counts as none, so the "instruction" key is left out of the
    // body instead of being sent empty.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Body must be something APIRequest::json can encode, and Answer must hold a `result` member. The
// path and key are copied into strings of their own, so the caller's views need to stay valid only
// for this call.
template <class Answer, class Body>
GenerationOutcome post(APIClient& client, std::string_view path, const Body& body, std::string_view idempotencyKey,
                       std::stop_token stop) {
    const auto request = APIRequest::json("POST", std::string(path), body, true, std::string(idempotencyKey),
                                          ServerGenerator::requestTimeout);
    auto answer = client.send<Answer>(request, std::move(stop));
    // Every failure that send reports passes through this one translation, which keeps APIError
    // from reaching callers of the generator.
    if (!answer) return std::unexpected(GenerationError::fromAPIError(answer.error()));
    return std::move(answer->result);
}

}  // namespace

// Shares ownership of the client, which therefore lives at least as long as the generator. The
// pointer must not be null, as each request dereferences it.
ServerGenerator::ServerGenerator(std::shared_ptr<APIClient> client, AppConfiguration configuration)
    : client_(std::move(client)), configuration_(std::move(configuration)) {}

GenerationOutcome ServerGenerator::reply(std::string_view source, Recipient recipient,
                                         std::optional<std::string_view> instruction,
                                         std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                                         std::stop_token stop) {
    // Null means a request without options: nothing to validate, and neither "context" nor
    // "output_char_limit" in the body.
    return sendReply(source, recipient, instruction, inputLanguage, idempotencyKey, nullptr, std::move(stop));
}

GenerationOutcome ServerGenerator::compose(std::string_view instruction, bool regenerate,
                                           std::optional<std::string_view> inputLanguage,
                                           std::string_view idempotencyKey, std::stop_token stop) {
    return sendCompose(instruction, regenerate, inputLanguage, idempotencyKey, nullptr, std::move(stop));
}

GenerationOutcome ServerGenerator::reply(std::string_view source, Recipient recipient,
                                         std::optional<std::string_view> instruction,
                                         std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                                         const GenerationOptions& options, std::stop_token stop) {
    // Runs before the body is built, so options outside the limits return an error without a
    // network call.
    if (auto valid = validateOptions(options); !valid) return std::unexpected(valid.error());
    // Passing the address is enough because the call is synchronous and sendReply copies the
    // fields it needs into the body.
    return sendReply(source, recipient, instruction, inputLanguage, idempotencyKey, &options, std::move(stop));
}

GenerationOutcome ServerGenerator::compose(std::string_view instruction, bool regenerate,
                                           std::optional<std::string_view> inputLanguage,
                                           std::string_view idempotencyKey, const GenerationOptions& options,
                                           std::stop_token stop) {
    // The same check as for a reply, again ahead of any request; an output limit of 500 ends here
    // with server().
    if (auto valid = validateOptions(options); !valid) return std::unexpected(valid.error());
    return sendCompose(instruction, regenerate, inputLanguage, idempotencyKey, &options, std::move(stop));
}

GenerationOutcome ServerGenerator::sendReply(std::string_view source, Recipient recipient,
                                             std::optional<std::string_view> instruction,
                                             std::optional<std::string_view> inputLanguage,
                                             std::string_view idempotencyKey, const GenerationOptions* options,
                                             std::stop_token stop) {
    // Designated initialisers must follow the order in which ReplyBody declares its members, so
    // reordering one means reordering the other. The source text goes out untrimmed, and a
    // recipient set in the options is not used: the argument decides the template.
    ReplyBody body{
        .sourceText = std::string(source),
        .instruction = trimmedInstruction(instruction),
        .language = client_->languageCode(),
        .inputLanguage = inputLanguageCode(inputLanguage),
        .templateID = std::string(rawValue(recipient)),
        .common = commonFields(configuration_, options),
    };
    return post<ReplyAnswer>(*client_, replyPath, body, idempotencyKey, std::move(stop));
}

GenerationOutcome ServerGenerator::sendCompose(std::string_view instruction, bool regenerate,
                                               std::optional<std::string_view> inputLanguage,
                                               std::string_view idempotencyKey, const GenerationOptions* options,
                                               std::stop_token stop) {
    std::optional<std::string> templateID;
    // Here the options' recipient does count: Recipient::client sends "template_id" as "client",
    // and without options or a recipient the key is omitted.
    if (options && options->recipient) templateID = std::string(rawValue(*options->recipient));
    // The instruction is sent exactly as given, whereas a reply trims its own. The language is
    // asked of the client anew for each request.
    ComposeBody body{
        .instruction = std::string(instruction),
        .language = client_->languageCode(),
        .regenerate = regenerate,
        .templateID = std::move(templateID),
        .inputLanguage = inputLanguageCode(inputLanguage),
        .common = commonFields(configuration_, options),
    };
    // The idempotency key is passed on unchanged; none is made here, so whether two calls share a
    // key is up to the caller.
    return post<ComposeAnswer>(*client_, composePath, body, idempotencyKey, std::move(stop));
}

}  // namespace penwise
