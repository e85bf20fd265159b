#include "VoiceTypes.h"

namespace penwise {

std::string_view voiceErrorName(VoiceError::Kind kind) {
    switch (kind) {
    case VoiceError::Kind::server:
        return "server";
    case VoiceError::Kind::permissionDenied:
        return "permissionDenied";
    case VoiceError::Kind::permissionRestricted:
        return "permissionRestricted";
    case VoiceError::Kind::noInputDevice:
        return "noInputDevice";
    case VoiceError::Kind::recordingFailed:
        return "recordingFailed";
    case VoiceError::Kind::tooShort:
        return "tooShort";
    case VoiceError::Kind::unavailable:
        return "unavailable";
    case VoiceError::Kind::limitReached:
        return "limitReached";
    case VoiceError::Kind::rateLimited:
        return "rateLimited";
    case VoiceError::Kind::offline:
        return "offline";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, const VoiceError& error) {
    out << voiceErrorName(error.kind);
    if (error.code) out << "(" << *error.code << ")";
    return out;
}

std::ostream& operator<<(std::ostream& out, const VoicePhase& phase) {
    switch (phase.kind) {
    case VoicePhase::Kind::idle:
        return out << "idle";
    case VoicePhase::Kind::requestingPermission:
        return out << "requestingPermission";
    case VoicePhase::Kind::recording:
        return out << "recording";
    case VoicePhase::Kind::transcribing:
        return out << "transcribing";
    case VoicePhase::Kind::finished:
        return out << "finished(\"" << phase.text << "\")";
    case VoicePhase::Kind::failed:
        out << "failed(";
        if (phase.error) out << *phase.error;
        return out << ")";
    }
    return out;
}

std::string_view rawValue(DictationLanguage language) {
    switch (language) {
    case DictationLanguage::automatic:
        return "auto";
    case DictationLanguage::ru:
        return "ru";
    case DictationLanguage::kk:
        return "kk";
    case DictationLanguage::en:
        return "en";
    }
    return "auto";
}

std::optional<DictationLanguage> dictationLanguage(std::string_view raw) {
    for (auto language : allDictationLanguages)
        if (rawValue(language) == raw) return language;
    return std::nullopt;
}

}  // namespace penwise
