#pragma once

#include <optional>
#include <string>
#include <vector>

#include "System/ClipboardMonitor.h"
#include "System/CopiedText.h"
#include "UI/QuickBar/QuickBarPorts.h"
#include "Voice/VoiceController.h"

namespace penwise {

// The clipboard watcher as the quick bar sees it.
class ClipboardPort final : public quickbar::Clipboard {
public:
    explicit ClipboardPort(ClipboardMonitor& monitor) : monitor_(monitor) {}
    void markHandled(const quickbar::CopiedText& copied) override;
    void copy(const std::string& text) override;

private:
    ClipboardMonitor& monitor_;
};

// What the watcher found, as the quick bar takes it: text, or nothing for every other kind.
std::optional<quickbar::CopiedText> offeredCopy(const CopiedTextResult& result);

// The dictation controller as the quick bar sees it: its phases as they are, and the meter
// (levels, elapsed time, limit) announced as one change.
class DictationPort final : public quickbar::Dictation {
    Q_OBJECT

public:
    explicit DictationPort(VoiceController& voice, QObject* parent = nullptr);

    VoicePhase phase() const override;
    void start(DictationLanguage language) override;
    void stop() override;
    void cancel() override;
    void reset() override;
    std::vector<float> levels() const override;
    double elapsed() const override;
    double maxDuration() const override;

private:
    VoiceController& voice_;
};

}  // namespace penwise
