#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/Service/APIError.h"
#include "Voice/Types/VoiceTypes.h"

namespace penwise {

class APIClient;

// The live transcription: uploads the recording to POST "/api/v1/ai/transcribe" as a multipart
// form (request_id, duration_ms, languages, purpose, audio) and gives back the service's text
// as it came, or one VoiceError.
class ServerTranscriber final : public Transcribing {
public:
    // Called on the main thread before each upload: the language codes to expect, most likely first.
    using LanguageHints = std::function<std::vector<std::string>()>;

    ServerTranscriber(std::shared_ptr<APIClient> client, LanguageHints languageHints);

    // The language argument is not used: the hints come from `languageHints`.
    Upload transcribe(const RecordedAudio& recording, DictationLanguage language) override;

    // Uploads longer than this many milliseconds are announced as this long.
    static constexpr long long maxDurationMs = 40500;
    static constexpr long long minDurationMs = 300;

private:
    std::shared_ptr<APIClient> client_;
    LanguageHints languageHints_;
};

// The hints for a dictation: the chosen language, then the keyboard's language when it is one of
// kk, ru, en, then ru, kk, en; without repeats, at most three.
std::vector<std::string> dictationLanguageHints(DictationLanguage language,
                                                const std::optional<std::string>& keyboardLanguage);

// How the service's failures read for dictation.
VoiceError voiceError(const APIError& error);

}  // namespace penwise
