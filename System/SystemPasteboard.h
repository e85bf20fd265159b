#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

#include "System/ClipboardMonitor.h"
#include "System/X11Selection.h"

class QClipboard;
class QSocketNotifier;

namespace penwise {

// The CLIPBOARD selection. The change counter moves with every new owner the X server reports
// (XFixes) on a connection of our own, whose socket wakes the event loop only then. Content of
// other owners is read on that connection, each change of owner given at most `readBudget` of
// waiting and no read more than `maxBytes`; our own content comes from QClipboard. Main thread.
class SystemPasteboard final : public QObject, public PasteboardAccess {
    Q_OBJECT
public:
    // The longest text read. The service takes copied text of a few thousand characters at
    // most; anything beyond this is not worth reading and is treated as no text at all.
    static constexpr std::size_t maxBytes = 256 * 1024;
    // The longest an owner may keep us waiting for one clipboard content, all reads together.
    static constexpr std::chrono::milliseconds readBudget{300};

    explicit SystemPasteboard(QObject* parent = nullptr);
    ~SystemPasteboard() override;

    // Asks the X server first, so a change of owner that happened a moment ago counts already.
    std::int64_t changeCount() override;
    // Asks the owner afresh each time (TARGETS), never a cached list.
    std::vector<std::string> types() override;
    bool isAccessDenied() override { return false; }
    std::optional<std::string> readString() override;
    std::optional<std::string> readData(const std::string& type) override;
    std::int64_t writeString(const std::string& text) override;
    void setChangeHandler(std::function<void()> handler) override;

private:
    // Takes in the owner changes the reader noticed; true when the count moved.
    bool absorb();
    bool ownedByUs();
    // The deadline of the next read of the current content; nothing once its budget is spent.
    std::optional<x11::SelectionReader::Clock::time_point> deadline();
    std::optional<std::string> readTarget(const std::string& target);
    void spend(x11::SelectionReader::Clock::time_point started, x11::SelectionReader::Status status);
    void notifyLater();

    QClipboard* clipboard_;
    std::unique_ptr<x11::SelectionReader> reader_;
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> handler_;
    bool notifyQueued_ = false;
    std::int64_t changeCount_ = 0;
    xcb_window_t lastOwner_ = XCB_WINDOW_NONE;
    // The targets the owner of `offeredCount_` named last.
    std::int64_t offeredCount_ = -1;
    std::vector<std::string> offered_;
    std::int64_t budgetCount_ = -1;
    std::chrono::nanoseconds budgetLeft_{0};
};

}  // namespace penwise
