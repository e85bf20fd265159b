#include "App/ServicePorts.h"

namespace penwise {

void ClipboardPort::markHandled(const quickbar::CopiedText& copied) {
    monitor_.markHandled(CopiedText{copied.text, copied.changeCount, copied.observedAt});
}

void ClipboardPort::copy(const std::string& text) { monitor_.copy(text); }

std::optional<quickbar::CopiedText> offeredCopy(const CopiedTextResult& result) {
    const auto& copied = result.copiedText();
    if (result.kind() != CopiedTextResult::Kind::text || !copied) return std::nullopt;
    return quickbar::CopiedText{copied->text, copied->changeCount, copied->observedAt};
}

DictationPort::DictationPort(VoiceController& voice, QObject* parent) : quickbar::Dictation(parent), voice_(voice) {
    connect(&voice_, &VoiceController::phaseChanged, this, &DictationPort::phaseChanged);
    connect(&voice_, &VoiceController::levelsChanged, this, &DictationPort::meterChanged);
    connect(&voice_, &VoiceController::elapsedChanged, this, &DictationPort::meterChanged);
    connect(&voice_, &VoiceController::maxDurationChanged, this, &DictationPort::meterChanged);
}

quickbar::VoicePhase DictationPort::phase() const { return translated(voice_.phase()); }

void DictationPort::start(const std::string& language) {
    voice_.start(dictationLanguage(language).value_or(DictationLanguage::automatic));
}

void DictationPort::stop() { voice_.stop(); }
void DictationPort::cancel() { voice_.cancel(); }
void DictationPort::reset() { voice_.reset(); }
std::vector<float> DictationPort::levels() const { return voice_.levels(); }
double DictationPort::elapsed() const { return voice_.elapsed(); }
double DictationPort::maxDuration() const { return voice_.maxDuration(); }

quickbar::VoiceError DictationPort::translated(const VoiceError& error) {
    using K = quickbar::VoiceError::Kind;
    K kind = K::server;
    switch (error.kind) {
    case VoiceError::Kind::server:
        kind = K::server;
        break;
    case VoiceError::Kind::permissionDenied:
        kind = K::permissionDenied;
        break;
    case VoiceError::Kind::permissionRestricted:
        kind = K::permissionRestricted;
        break;
    case VoiceError::Kind::noInputDevice:
        kind = K::noInputDevice;
        break;
    case VoiceError::Kind::recordingFailed:
        kind = K::recordingFailed;
        break;
    case VoiceError::Kind::tooShort:
        kind = K::tooShort;
        break;
    case VoiceError::Kind::unavailable:
        kind = K::unavailable;
        break;
    case VoiceError::Kind::limitReached:
        kind = K::limitReached;
        break;
    case VoiceError::Kind::rateLimited:
        kind = K::rateLimited;
        break;
    case VoiceError::Kind::offline:
        kind = K::offline;
        break;
    }
    return {kind, kind == K::server ? error.code : std::nullopt};
}

quickbar::VoicePhase DictationPort::translated(const VoicePhase& phase) {
    using K = quickbar::VoicePhase::Kind;
    switch (phase.kind) {
    case VoicePhase::Kind::idle:
        return quickbar::VoicePhase::idle();
    case VoicePhase::Kind::requestingPermission:
        return quickbar::VoicePhase::of(K::requestingPermission);
    case VoicePhase::Kind::recording:
        return quickbar::VoicePhase::of(K::recording);
    case VoicePhase::Kind::transcribing:
        return quickbar::VoicePhase::of(K::transcribing);
    case VoicePhase::Kind::finished:
        return quickbar::VoicePhase::finished(phase.text);
    case VoicePhase::Kind::failed:
        return quickbar::VoicePhase::failed(translated(phase.error.value_or(VoiceError::recordingFailed())));
    }
    return quickbar::VoicePhase::idle();
}

}  // namespace penwise
