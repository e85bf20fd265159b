/*
 * Adapts the clipboard monitor and the voice controller to the interfaces the quick bar uses.
 * Calls are forwarded straight to the wrapped objects, which are held by reference and must
 * outlive the ports. Copied text is converted field by field between the two sides' types.
 */
#include "App/ServicePorts.h"

namespace penwise {

void ClipboardPort::markHandled(const quickbar::CopiedText& copied) {
    monitor_.markHandled(CopiedText{copied.text, copied.changeCount, copied.observedAt});
}

void ClipboardPort::copy(const std::string& text) { monitor_.copy(text); }

std::optional<quickbar::CopiedText> offeredCopy(const CopiedTextResult& result) {
    const auto& copied = result.copiedText();
    // Both the kind and the text itself are checked, so the dereference below always has a value.
    if (result.kind() != CopiedTextResult::Kind::text || !copied) return std::nullopt;
    return quickbar::CopiedText{copied->text, copied->changeCount, copied->observedAt};
}

DictationPort::DictationPort(VoiceController& voice, QObject* parent) : quickbar::Dictation(parent), voice_(voice) {
    connect(&voice_, &VoiceController::phaseChanged, this, &DictationPort::phaseChanged);
    // Three signals feed one meterChanged, so a listener reads levels, elapsed time and limit
    // again whichever of them changed.
    connect(&voice_, &VoiceController::levelsChanged, this, &DictationPort::meterChanged);
    connect(&voice_, &VoiceController::elapsedChanged, this, &DictationPort::meterChanged);
    connect(&voice_, &VoiceController::maxDurationChanged, this, &DictationPort::meterChanged);
}

VoicePhase DictationPort::phase() const { return voice_.phase(); }

void DictationPort::start(DictationLanguage language) { voice_.start(language); }
void DictationPort::stop() { voice_.stop(); }
void DictationPort::cancel() { voice_.cancel(); }
void DictationPort::reset() { voice_.reset(); }
std::vector<float> DictationPort::levels() const { return voice_.levels(); }
double DictationPort::elapsed() const { return voice_.elapsed(); }
double DictationPort::maxDuration() const { return voice_.maxDuration(); }

}  // namespace penwise
