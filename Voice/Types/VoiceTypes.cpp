/*
 * Gives the dictation types their text forms: names for errors and phases, stream output built on
 * those names, and the raw codes of the languages. Parsing a language goes back through the same
 * codes, so the two directions cannot drift apart.
 */
#include "Voice/Types/VoiceTypes.h"

namespace penwise {

// There is no default label, so a compiler with switch warnings can point out a new Kind that
// lacks a name.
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
    // A server error with code abc prints as server(abc); without a code only the name appears.
    if (error.code) out << "(" << *error.code << ")";
    return out;
}

std::string_view voicePhaseName(VoicePhase::Kind kind) {
    switch (kind) {
    case VoicePhase::Kind::idle:
        return "idle";
    case VoicePhase::Kind::requestingPermission:
        return "requestingPermission";
    case VoicePhase::Kind::recording:
        return "recording";
    case VoicePhase::Kind::transcribing:
        return "transcribing";
    case VoicePhase::Kind::finished:
        return "finished";
    case VoicePhase::Kind::failed:
        return "failed";
    }
    // A value outside the enum reads as idle here, not as "unknown" as it does for errors.
    return "idle";
}

std::ostream& operator<<(std::ostream& out, const VoicePhase& phase) {
    out << voicePhaseName(phase.kind);
    // Prints the whole transcript, unescaped, so streaming a finished phase to a log writes the
    // user's words there.
    if (phase.kind == VoicePhase::Kind::finished) out << "(\"" << phase.text << "\")";
    if (phase.kind == VoicePhase::Kind::failed) {
        out << "(";
        // A failure for lack of audio prints as failed(tooShort), and one with no error set as
        // failed().
        if (phase.error) out << *phase.error;
        out << ")";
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
    // Searches the listed languages only, so a new enum value must also join allDictationLanguages
    // to be recognised.
    for (auto language : allDictationLanguages)
        if (rawValue(language) == raw) return language;
    return std::nullopt;
}

}  // namespace penwise
