#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Core/Async/BackgroundTask.h"
#include "Core/Async/Executor.h"
#include "System/ClipboardMonitor.h"
#include "System/X11Selection.h"

class QClipboard;
class QSocketNotifier;

namespace penwise {

// The CLIPBOARD selection. The change counter moves with every new owner the X server reports
// (XFixes) on a connection of our own, whose socket wakes the event loop only then. Content of
// other owners is read on a worker thread with a connection of its own, so that the main thread
// never waits for an owner: each change of owner is given at most `readBudget` of waiting for
// all its reads together, counted from the first request (a read begun ahead that runs out
// sooner is begun again), and no read more than `maxBytes`. Until that content is in, reads
// give nothing and `contentReady()` says so. Our own content comes from QClipboard. When the
// connection that watches the owner breaks, it is closed and a new one is tried, at growing
// intervals up to `longestReconnectDelay`; a change of owner meanwhile counts once it is back.
// When the application is about to quit, or the pasteboard goes, every read still running (one
// given up but still serving its owner included) is told to leave: quitting waits for no owner
// longer than `x11::SelectionReader::leaveGrace`. Main thread.
class SystemPasteboard final : public QObject, public PasteboardAccess {
    Q_OBJECT
public:
    // The longest text read. The service takes copied text of a few thousand characters at
    // most; anything beyond this is not worth reading and is treated as no text at all.
    static constexpr std::size_t maxBytes = 256 * 1024;
    // The longest an owner may take to hand out one clipboard content, all reads together:
    // how late copied text may still appear in a panel that opened without it.
    static constexpr std::chrono::milliseconds readBudget{1000};
    // The first wait before connecting again after the connection broke, and the longest.
    static constexpr std::chrono::milliseconds firstReconnectDelay{100};
    static constexpr std::chrono::milliseconds longestReconnectDelay{5000};

    // `executor` brings what the worker read back to the main thread.
    explicit SystemPasteboard(Executor& executor, std::chrono::milliseconds budget = readBudget,
                              QObject* parent = nullptr);
    ~SystemPasteboard() override;

    // Asks the X server first, so a change of owner that happened a moment ago counts already.
    std::int64_t changeCount() override;
    // What the owner offered when its content was read (TARGETS, asked afresh after the text).
    std::vector<std::string> types() override;
    bool isAccessDenied() override { return false; }
    std::optional<std::string> readString() override;
    std::optional<std::string> readData(const std::string& type) override;
    std::int64_t writeString(const std::string& text) override;
    void setChangeHandler(std::function<void()> handler) override;
    // Starts reading another owner's content when it is not in yet.
    bool contentReady(std::function<void()> whenReady) override;
    void fetchAhead() override;

private:
    // What the owner of one content handed out, read in the order the monitor asks for it:
    // its targets, a password manager's hint and a list of URIs when offered, then the text
    // unless the content is marked secret, then the targets again.
    struct Content {
        std::optional<std::vector<std::string>> targets;  // the owner's last answer
        std::map<std::string, std::string> data;          // by target, the reads that succeeded
        std::optional<std::string> text;                  // as UTF-8
        bool ranOut = false;                              // the owner let a read run out
    };
    using ReaderClock = x11::SelectionReader::Clock;
    // `stop` gives the read up; `leaving` ends what it still serves the owner too, after a moment.
    static Content fetch(const std::stop_token& stop, const std::stop_token& leaving, ReaderClock::time_point deadline);
    void startFetch(ReaderClock::time_point deadline);
    void fetched(std::int64_t count, Content content);
    // Takes in the owner changes the reader noticed; true when the count moved.
    bool absorb();
    // Watches the owner on `reader_`'s connection.
    void watchOwner();
    // The watching connection broke: it is closed and a new one is tried later.
    void connectionBroke();
    void reconnect();
    // Whether the owner is watched on a connection of our own, or will be again.
    bool watchesOwner() const { return reader_ || reconnecting_; }
    bool ownedByUs();
    // The content read for the current change count, if it is in.
    const Content* current() const;
    // The count moved: tells the handler (from the event loop) and drops a read of the content
    // before, waking who waited for it.
    void countMoved();

    Executor& executor_;
    std::chrono::milliseconds budget_;
    QClipboard* clipboard_;
    std::unique_ptr<x11::SelectionReader> reader_;
    QSocketNotifier* notifier_ = nullptr;
    bool reconnecting_ = false;
    std::chrono::milliseconds reconnectDelay_ = firstReconnectDelay;
    Executor::Handle reconnectTimer_;
    std::function<void()> handler_;
    bool notifyQueued_ = false;
    std::int64_t changeCount_ = 0;
    xcb_window_t lastOwner_ = XCB_WINDOW_NONE;
    std::int64_t contentCount_ = -1;
    Content content_;
    std::int64_t fetchingCount_ = -1;
    BackgroundTask fetching_;
    // Stopped when the application is about to quit or the pasteboard goes; every read started
    // holds its token.
    std::stop_source leaving_;
    // When the current content was first asked for; its owner's time runs from then.
    std::optional<ReaderClock::time_point> askedAt_;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace penwise
