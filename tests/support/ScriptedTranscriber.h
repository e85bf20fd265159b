#pragma once
// The transcription service without the network: the transcriber double of the Voice tests
// (header only, since only tests that link penwise_voice include it).

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "Voice/Types/VoiceTypes.h"

namespace penwise::testing {

// Answers when the test says so; a stop request ends a waiting upload as the live one does.
class ScriptedTranscriber final : public Transcribing {
public:
    struct Call {
        RecordedAudio recording;
        DictationLanguage language;
    };

    Upload transcribe(const RecordedAudio& recording, DictationLanguage language) override {
        calls.push_back({recording, language});
        return [this, recording](std::stop_token stop) -> TranscriptionOutcome {
            std::unique_lock lock(mutex);
            changed.wait(lock, stop, [&] { return answer.has_value(); });
            fileSeen = std::filesystem::exists(recording.filePath);
            if (!answer) return std::unexpected(VoiceError::offline());
            return *answer;
        };
    }
    void respond(TranscriptionOutcome outcome) {
        std::lock_guard lock(mutex);
        answer = std::move(outcome);
        changed.notify_all();
    }

    std::vector<Call> calls;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<TranscriptionOutcome> answer;
    bool fileSeen = false;
};

}  // namespace penwise::testing
