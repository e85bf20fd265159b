#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <map>
#include <stop_token>

#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "System/PasteTextSource.h"
#include "System/SystemPasteboard.h"
#include "System/X11Selection.h"

namespace penwise {

// The selections of the X server as pastes read them. Another program's text is read on a worker
// thread with an X connection of its own (x11::SelectionReader), bounded like every read of the
// clipboard: `budget` of waiting for the owner's targets and text together, and no more than
// SystemPasteboard::maxBytes. Text the application owns itself comes from QClipboard at once,
// since the owner that would answer is our own main thread. When the application is about to quit,
// or the source goes, reads still running leave as the pasteboard's do. Main thread.
class SystemPasteText final : public PasteTextSource {
public:
    explicit SystemPasteText(Executor& executor, std::chrono::milliseconds budget = SystemPasteboard::readBudget);
    // Reads still under way are dropped: their `done` never runs.
    ~SystemPasteText() override;

    void readText(Selection selection, std::function<void(std::optional<std::string>)> done) override;

private:
    using ReaderClock = x11::SelectionReader::Clock;
    // `stop` gives the read up; `leaving` ends what it still serves the owner too, after a moment.
    static std::optional<std::string> fetch(Selection selection, const std::stop_token& stop,
                                            const std::stop_token& leaving, ReaderClock::time_point deadline);

    Executor& executor_;
    std::chrono::milliseconds budget_;
    std::map<std::uint64_t, BackgroundTask> reads_;
    std::uint64_t nextRead_ = 0;
    // Stopped when the application is about to quit or the source goes; every read holds its token.
    std::stop_source leaving_;
    QObject quitWatch_;  // the receiver of the application's aboutToQuit
};

}  // namespace penwise
