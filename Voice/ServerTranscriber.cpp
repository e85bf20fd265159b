/*
 * Uploads a finished recording and turns the service's answer into text, in two stages. The
 * transcribe call collects the hints and packs what the upload needs into a closure; running the
 * closure later reads the file, checks the length, builds the form and blocks on the request.
 * Failures leave it as a VoiceError, with API errors translated by voiceError. The preference list
 * of language codes is built apart from this, by dictationLanguageHints, which touches no shared
 * state.
 */
#include "Voice/ServerTranscriber.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "Core/Foundation/Json.h"
#include "Core/Foundation/Uuid.h"
#include "Core/Service/APIClient.h"

namespace penwise {

namespace {

// The service's answer: {"text": "..."}; the key is required.
struct TranscriptionAnswer {
    std::string text;
    static json::Result<TranscriptionAnswer> fromJson(const json::Json& j) {
        auto text = json::requiredField<std::string>(j, "text");
        if (!text) return std::unexpected(text.error());
        return TranscriptionAnswer{std::move(*text)};
    }
};

// An empty file gives an empty string rather than nullopt, so the caller has to check for both.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string withoutDashes(std::string text) {
    std::erase(text, '-');
    return text;
}

}  // namespace

ServerTranscriber::ServerTranscriber(std::shared_ptr<APIClient> client, LanguageHints languageHints)
    : client_(std::move(client)), languageHints_(std::move(languageHints)) {}

Transcribing::Upload ServerTranscriber::transcribe(const RecordedAudio& recording, DictationLanguage) {
    // The hints read the preferences and the keyboard: main-thread state, read here.
    auto hints = languageHints_ ? languageHints_() : std::vector<std::string>{};
    // Captures the client and the recording by value and not this, so the upload can outlive the
    // transcriber.
    return [client = client_, recording, hints = std::move(hints)](std::stop_token stop) -> TranscriptionOutcome {
        auto bytes = readWholeFile(recording.filePath);
        if (!bytes || bytes->empty()) return std::unexpected(VoiceError::recordingFailed());

        const double ms = recording.duration * 1000.0;
        // Written as a negated comparison so that a NaN duration is refused too, before it reaches
        // llround. The half millisecond admits what rounds up to the minimum: 299.6 ms passes and
        // becomes 300, while 299 ms is too short.
        if (!(ms >= double(minDurationMs) - 0.5)) return std::unexpected(VoiceError::tooShort());
        // Capped before rounding, so even an infinite duration gives a valid integer: 41.2 s is
        // announced as 40500.
        const long long milliseconds = std::llround(std::min(ms, double(maxDurationMs)));
        if (milliseconds < minDurationMs) return std::unexpected(VoiceError::tooShort());

        MultipartForm form("PenWise-" + withoutDashes(makeUuid()));
        // Made inside the closure, so running the same upload twice sends two different ids.
        form.add("request_id", makeUuid());
        form.add("duration_ms", std::to_string(milliseconds));
        if (!hints.empty()) {
            std::string joined;
            for (const auto& code : hints) joined += (joined.empty() ? "" : ",") + code;
            form.add("languages", joined);
        }
        form.add("purpose", "instruction");
        form.addFile("audio", recording.fileName, recording.contentType, std::move(*bytes));

        APIRequest request("POST", "/api/v1/ai/transcribe", std::move(form), true, std::nullopt, 75.0);
        auto answer = client->send<TranscriptionAnswer>(request, stop);
        if (!answer) return std::unexpected(voiceError(answer.error()));
        return std::move(answer->text);
    };
}

std::vector<std::string> dictationLanguageHints(DictationLanguage language,
                                                const std::optional<std::string>& keyboardLanguage) {
    std::vector<std::string> codes;
    if (language != DictationLanguage::automatic) codes.emplace_back(rawValue(language));
    if (keyboardLanguage && (*keyboardLanguage == "kk" || *keyboardLanguage == "ru" || *keyboardLanguage == "en"))
        codes.push_back(*keyboardLanguage);
    // These defaults keep the result from ever being empty. With automatic and a "kk" keyboard the
    // codes are kk, ru, kk, en, which become kk, ru, en.
    for (const char* code : {"ru", "kk", "en"}) codes.emplace_back(code);
    std::vector<std::string> unique;
    // Keeps the first occurrence of each code, so the order of preference survives; sorting to
    // find repeats would lose it.
    for (auto& code : codes)
        if (std::find(unique.begin(), unique.end(), code) == unique.end()) unique.push_back(std::move(code));
    if (unique.size() > 3) unique.resize(3);
    return unique;
}

VoiceError voiceError(const APIError& error) {
    switch (error.kind()) {
    case APIError::Kind::server: {
        const auto* server = error.serverError();
        const std::string& code = server->code;
        // Both conditions count: a 404 with a different code goes on to the checks below and may
        // end as a server error that keeps its code.
        if (server->status == 404 && code == APIErrorCode::notFound) return VoiceError::unavailable();
        if (code == APIErrorCode::voiceLimit) return VoiceError::limitReached();
        if (code == APIErrorCode::rateLimited) return VoiceError::rateLimited();
        if (code == APIErrorCode::invalidRequest) {
            auto reason = error.detail("reason");
            if (reason && reason->stringValue() == std::optional<std::string>("too_short"))
                return VoiceError::tooShort();
        }
        // Also reached by an invalid request whose reason is absent or is not "too_short".
        return VoiceError::server(code);
    }
    case APIError::Kind::invalidResponse:
        return VoiceError::server();
    case APIError::Kind::offline:
    case APIError::Kind::cancelled:
        return VoiceError::offline();
    // Reported as a server error with the unauthorized code, so only the code tells a missing
    // session from other refusals.
    case APIError::Kind::signedOut:
        return VoiceError::server(std::string(APIErrorCode::unauthorized));
    }
    return VoiceError::server();
}

}  // namespace penwise
