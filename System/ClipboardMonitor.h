#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Core/Async/Lifetime.h"
#include "Core/Foundation/Clock.h"
#include "System/CopiedText.h"
#include "System/MonotonicClock.h"

namespace penwise {

// The clipboard (the CLIPBOARD selection, never PRIMARY) as the monitor needs it.
class PasteboardAccess {
public:
    virtual ~PasteboardAccess() = default;
    // Grows by one with every change of the clipboard's owner or content.
    virtual std::int64_t changeCount() = 0;
    // MIME types the current content is offered as; protocol targets (TARGETS, MULTIPLE,
    // TIMESTAMP, ...) are left out. Empty when nothing is offered.
    virtual std::vector<std::string> types() = 0;
    // True when reading is refused to this process. X11 never refuses.
    virtual bool isAccessDenied() = 0;
    // The content as plain UTF-8 text, or nothing.
    virtual std::optional<std::string> readString() = 0;
    // The raw data of one offered type, or nothing.
    virtual std::optional<std::string> readData(const std::string& type) = 0;
    // Replaces the content with the given plain text and returns the change count after it.
    virtual std::int64_t writeString(const std::string& text) = 0;
    // `handler` runs on the main thread, from the event loop, after the change count moved; an
    // empty function ends the notices. A clipboard that cannot tell keeps quiet: a change is
    // then first seen by the request that finds it.
    virtual void setChangeHandler(std::function<void()> handler) { (void)handler; }
    // Whether the current content can be read now without waiting for its owner. When not, it
    // is being fetched meanwhile, and `whenReady` runs once on the main thread, from the event
    // loop, when it is in or the clipboard changed; ask again then. Content at hand (or a
    // clipboard whose reads never wait) is always ready.
    virtual bool contentReady(std::function<void()> whenReady) {
        (void)whenReady;
        return true;
    }
    // Starts fetching the current content as contentReady() would, so that it is in when it is
    // asked for, and tells nobody. An owner that lets this read run out before anyone asked is
    // asked again by the first request.
    virtual void fetchAhead() {}
};

// Decides which clipboard content counts as text the user has just copied: recent, copied
// after start(), not written by this process, not answered already, not marked secret or
// transient by its owner, not a copy of files, not blank. Main thread only.
class ClipboardMonitor {
public:
    // `wallClock` stamps `CopiedText::observedAt`; ages are measured on `monotonicClock`, so a
    // wall clock set back never keeps old text fresh. Changes are seen through the
    // pasteboard's notices; nothing runs while the clipboard stays as it is.
    ClipboardMonitor(PasteboardAccess& pasteboard, const Clock& wallClock, const MonotonicClock& monotonicClock);
    ~ClipboardMonitor();
    ClipboardMonitor(const ClipboardMonitor&) = delete;
    ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

    // Begins watching; content present now is never offered. Does nothing while started.
    void start();
    // Stops watching and forgets what was seen.
    void stop();
    bool isStarted() const { return baseline_.has_value(); }

    // The current clipboard text when it was first seen at most `maxAge` seconds ago. While its
    // owner has not handed it out yet, nothing; `whenRead` then runs once when it is in (on the
    // main thread, from the event loop, never after the monitor is gone), and a request then
    // finds it.
    CopiedTextResult takeFreshCopiedText(double maxAge, std::function<void()> whenRead = {});
    // While on, another application's new content is fetched as soon as its change is noticed,
    // so that it is in when a request comes. Off at first; for while copies are offered at all.
    void setReadsAhead(bool on) { readsAhead_ = on; }
    // That copy is never offered again (answered or dismissed).
    void markHandled(const CopiedText& copied);
    // Writes text for the rest of the desktop; it is never offered back, also when a
    // clipboard manager takes the clipboard over with the same text right afterwards.
    void copy(const std::string& text);

    // How long after our own write or a handled copy another owner with the same text counts
    // as a clipboard manager taking it over rather than the user copying the words again.
    static constexpr std::chrono::seconds takeoverWindow{5};

    // MIME types whose presence marks content as secret or transient.
    static const std::set<std::string>& ignoredPasteboardTypes();
    // Whether content offered as `types` is marked secret or transient, by one of those types or
    // by a password manager's hint; `read` gives the data of an offered type.
    static bool marksSecret(const std::vector<std::string>& types,
                            const std::function<std::optional<std::string>(const std::string&)>& read);

private:
    struct Seen {
        std::int64_t changeCount;
        Date at;
        MonotonicClock::TimePoint monotonicAt;
    };
    struct Read {
        std::int64_t changeCount;
        std::optional<std::string> text;
    };
    struct Remembered {
        std::int64_t changeCount;
        std::string text;
        MonotonicClock::TimePoint at;
    };

    void tick();
    bool isTakeover(const std::optional<Remembered>& remembered, std::int64_t changeCount, const std::string& text,
                    MonotonicClock::TimePoint seenAt) const;
    void recordSeen(std::int64_t changeCount, Date at, MonotonicClock::TimePoint monotonicAt);
    std::optional<std::string> readText(std::int64_t changeCount);
    bool carriesSecretMarker(const std::vector<std::string>& types);
    bool isFileCopy(const std::vector<std::string>& types);

    PasteboardAccess& pasteboard_;
    const Clock& wallClock_;
    const MonotonicClock& monotonicClock_;
    bool watching_ = false;
    bool readsAhead_ = false;
    std::optional<std::int64_t> baseline_;
    std::optional<Seen> lastSeen_;
    std::set<std::int64_t> ownChangeCounts_;
    std::set<std::int64_t> handledChangeCounts_;
    std::optional<Read> lastRead_;
    // Text of the last own write and of the last handled copy, for `takeoverWindow`: a
    // clipboard manager that takes the clipboard over makes a new change with the same text.
    std::optional<Remembered> lastOwnWrite_;
    std::optional<Remembered> lastHandled_;
    Lifetime lifetime_;
};

}  // namespace penwise
