#include "System/SystemPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "Core/Foundation/Log.h"
#include "System/SelectionText.h"
#include "System/X11.h"

namespace penwise {

namespace {
const Logger logger("Clipboard");

// Protocol targets of the selection, not formats of the content.
bool isProtocolTarget(std::string_view target) {
    static constexpr std::array<std::string_view, 6> targets{"TARGETS",      "MULTIPLE", "TIMESTAMP",
                                                             "SAVE_TARGETS", "DELETE",   "INCR"};
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

// The monitor's types of an owner's targets: protocol targets left out, text under one name.
std::vector<std::string> typesOf(const std::vector<std::string>& targets) {
    std::vector<std::string> result;
    for (const auto& target : targets) {
        if (isProtocolTarget(target)) continue;
        const std::string type = x11::isTextTarget(target) ? "text/plain" : target;
        if (std::find(result.begin(), result.end(), type) == result.end()) result.push_back(type);
    }
    return result;
}

bool offers(const std::vector<std::string>& types, std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

std::vector<std::string> formatsOf(const QMimeData* data) {
    std::vector<std::string> result;
    if (!data) return result;
    for (const QString& format : data->formats()) {
        if (!isProtocolTarget(format.toStdString())) result.push_back(format.toStdString());
    }
    return result;
}
}  // namespace

SystemPasteboard::SystemPasteboard(Executor& executor, std::chrono::milliseconds budget, QObject* parent)
    : QObject(parent),
      executor_(executor),
      budget_(budget),
      clipboard_(QGuiApplication::clipboard()),
      reader_(std::make_unique<x11::SelectionReader>()) {
    // The application's stop waits for every worker: reads still serving their owners (draining
    // a transfer given up) let go soon after the event loop ends.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { leaving_.request_stop(); });
    if (reader_->isOpen()) {
        // Qt Quick's text fields answer every change notice of QClipboard by asking the new
        // owner whether it has text (to update `canPaste`, which our views never use), with
        // Qt's wait of seconds per request: an owner that hangs would stop the main thread at
        // each copy. We watch the owner ourselves, so Qt's notices are silenced; pasting into
        // a field still reads the clipboard when the user asks.
        clipboard_->blockSignals(true);
        lastOwner_ = reader_->syncOwner();
        reader_->takeOwnerChanges();
        watchOwner();
        return;
    }
    // Without a connection of our own only Qt's notices remain.
    reader_.reset();
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard) return;
        ++changeCount_;
        countMoved();
    });
}

SystemPasteboard::~SystemPasteboard() {
    leaving_.request_stop();
    reconnectTimer_.cancel();
    // The notifier goes before the connection whose socket it watches.
    delete notifier_;
}

void SystemPasteboard::watchOwner() {
    notifier_ = new QSocketNotifier(reader_->fileDescriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { absorb(); });
}

void SystemPasteboard::connectionBroke() {
    // Its socket stays readable for good: watched any longer, it would wake the loop at every turn.
    // It may be the one calling: it goes when the new connection comes.
    notifier_->setEnabled(false);
    reader_.reset();
    if (!reconnecting_) logger.error("the clipboard's X connection broke; connecting again");
    reconnecting_ = true;
    reconnectTimer_ = executor_.postAfter(reconnectDelay_, [this] { reconnect(); });
    reconnectDelay_ = std::min(reconnectDelay_ * 2, longestReconnectDelay);
}

void SystemPasteboard::reconnect() {
    delete std::exchange(notifier_, nullptr);
    auto reader = std::make_unique<x11::SelectionReader>();
    if (!reader->isOpen()) {
        reconnectTimer_ = executor_.postAfter(reconnectDelay_, [this] { reconnect(); });
        reconnectDelay_ = std::min(reconnectDelay_ * 2, longestReconnectDelay);
        return;
    }
    reader_ = std::move(reader);
    reconnecting_ = false;
    reconnectDelay_ = firstReconnectDelay;
    watchOwner();
    logger.notice("the clipboard's X connection is back");
    // A copy made while nobody watched counts now.
    const xcb_window_t owner = reader_->syncOwner();
    reader_->takeOwnerChanges();
    if (owner != lastOwner_) {
        ++changeCount_;
        countMoved();
    }
    lastOwner_ = owner;
}

void SystemPasteboard::setChangeHandler(std::function<void()> handler) { handler_ = std::move(handler); }

void SystemPasteboard::countMoved() {
    // What the owner before handed out is kept no longer than its content lasts.
    if (contentCount_ != changeCount_) {
        contentCount_ = -1;
        content_ = {};
    }
    askedAt_.reset();
    // A read of the content before is of no use any more; who waited for it asks again.
    if (fetchingCount_ >= 0 && fetchingCount_ != changeCount_) {
        fetching_.cancel();
        fetchingCount_ = -1;
        if (!waiting_.empty()) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    for (auto& waiter : std::exchange(waiting_, {})) waiter();
                },
                Qt::QueuedConnection);
        }
    }
    if (!handler_ || notifyQueued_) return;
    notifyQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            notifyQueued_ = false;
            if (handler_) handler_();
        },
        Qt::QueuedConnection);
}

bool SystemPasteboard::absorb() {
    if (!reader_) return false;
    int changes = reader_->takeOwnerChanges();
    if (changes > 0 && !reader_->hasFailed()) {
        // The owner these changes led to, to compare with once a broken connection is back.
        lastOwner_ = reader_->syncOwner();
        changes += reader_->takeOwnerChanges();
    }
    if (reader_->hasFailed()) connectionBroke();
    if (changes == 0) return false;
    changeCount_ += changes;
    countMoved();
    return true;
}

std::int64_t SystemPasteboard::changeCount() {
    if (!reader_) return changeCount_;
    const xcb_window_t owner = reader_->syncOwner();
    if (absorb() || !reader_) return changeCount_;
    if (!reader_->hasOwnerNotices() && owner != lastOwner_) {
        ++changeCount_;
        countMoved();
    }
    lastOwner_ = owner;
    return changeCount_;
}

bool SystemPasteboard::ownedByUs() {
    xcb_connection_t* qt = x11::connection();
    if (!watchesOwner() || !qt) return true;
    xcb_window_t owner = XCB_WINDOW_NONE;
    if (reader_) {
        owner = reader_->syncOwner();
        absorb();
    }
    // Until our connection is back, Qt's answers (one round trip).
    if (!reader_) owner = x11::selectionOwner(qt, x11::atom(qt, "CLIPBOARD"));
    return x11::isOwnWindow(qt, owner);
}

const SystemPasteboard::Content* SystemPasteboard::current() const {
    return contentCount_ == changeCount_ ? &content_ : nullptr;
}

bool SystemPasteboard::contentReady(std::function<void()> whenReady) {
    if (ownedByUs() || current()) return true;
    if (whenReady) waiting_.push_back(std::move(whenReady));
    // The owner's time runs from the first request for its content.
    if (!askedAt_) askedAt_ = ReaderClock::now();
    if (fetchingCount_ != changeCount_) startFetch(*askedAt_ + budget_);
    return false;
}

void SystemPasteboard::fetchAhead() {
    if (fetchingCount_ == changeCount_ || ownedByUs() || current()) return;
    startFetch(ReaderClock::now() + budget_);
}

void SystemPasteboard::startFetch(ReaderClock::time_point deadline) {
    // A read for an older content is dropped; its owner's answer no longer matters.
    const auto count = fetchingCount_ = changeCount_;
    fetching_ = BackgroundTask::start(
        executor_,
        [deadline, leaving = leaving_.get_token()](std::stop_token stop) { return fetch(stop, leaving, deadline); },
        [this, count](Content content) { fetched(count, std::move(content)); });
}

void SystemPasteboard::fetched(std::int64_t count, Content content) {
    fetchingCount_ = -1;
    const bool unchanged = changeCount() == count;
    if (unchanged && content.ranOut) {
        // A read begun ahead, before anyone asked, does not use up the time of the first
        // request: the owner is asked again until that time is up, or when someone asks.
        if (!askedAt_) return;
        if (ReaderClock::now() < *askedAt_ + budget_) {
            startFetch(*askedAt_ + budget_);
            return;
        }
    }
    // Kept only while the clipboard is still as it was when the read began.
    if (unchanged) {
        contentCount_ = count;
        content_ = std::move(content);
    }
    for (auto& waiter : std::exchange(waiting_, {})) waiter();
}

SystemPasteboard::Content SystemPasteboard::fetch(const std::stop_token& stop, const std::stop_token& leaving,
                                                  ReaderClock::time_point deadline) {
    Content content;
    if (stop.stop_requested() || leaving.stop_requested()) return content;
    x11::SelectionReader reader;
    if (!reader.isOpen()) return content;
    const std::stop_callback interrupt(stop, [&reader] { reader.interrupt(); });
    const std::stop_callback leave(leaving, [&reader] { reader.leave(); });
    // An owner that let one read run out is not asked again.
    const auto asking = [&] { return !content.ranOut && !stop.stop_requested() && !leaving.stop_requested(); };
    const auto readTargets = [&] {
        if (!asking()) return false;
        auto status = x11::SelectionReader::Status::failed;
        auto targets = reader.targets(deadline, status);
        content.ranOut = status == x11::SelectionReader::Status::timedOut;
        if (!targets) return false;
        content.targets = std::move(*targets);
        return true;
    };
    std::map<std::string, std::string> answeredTypes;  // by target, the type of the answer
    const auto read = [&](const std::string& target) -> std::optional<std::string> {
        if (auto it = content.data.find(target); it != content.data.end()) return it->second;
        if (!asking()) return std::nullopt;
        auto data = reader.read(target, deadline, maxBytes);
        content.ranOut = data.status == x11::SelectionReader::Status::timedOut;
        if (data.status != x11::SelectionReader::Status::ok) return std::nullopt;
        answeredTypes[target] = std::move(data.type);
        return content.data[target] = std::move(data.bytes);
    };

    if (!readTargets()) return content;
    const auto types = typesOf(*content.targets);
    // Secret content is never read.
    if (ClipboardMonitor::marksSecret(types, read)) return content;
    if (offers(types, "text/uri-list")) read("text/uri-list");
    if (!offers(types, "text/plain")) return content;
    const std::string target = x11::textTargetOf(*content.targets);
    const auto bytes = read(target);
    if (!bytes) return content;
    content.text = x11::textOf(target, answeredTypes[target], *bytes);
    content.data.erase(target);
    // A marker offered together with the text, or since: the monitor asks again after reading.
    if (readTargets()) ClipboardMonitor::marksSecret(typesOf(*content.targets), read);
    return content;
}

std::vector<std::string> SystemPasteboard::types() {
    if (ownedByUs()) return formatsOf(clipboard_->mimeData(QClipboard::Clipboard));
    const Content* content = current();
    if (!content || !content->targets) return {};
    return typesOf(*content->targets);
}

std::optional<std::string> SystemPasteboard::readString() {
    if (ownedByUs()) {
        const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }
    const Content* content = current();
    return content ? content->text : std::nullopt;
}

std::optional<std::string> SystemPasteboard::readData(const std::string& type) {
    if (ownedByUs()) {
        const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
        const QString format = QString::fromStdString(type);
        if (!data || !data->hasFormat(format)) return std::nullopt;
        const QByteArray bytes = data->data(format);
        return std::string(bytes.constData(), std::size_t(bytes.size()));
    }
    const Content* content = current();
    if (!content) return std::nullopt;
    if (auto it = content->data.find(type); it != content->data.end()) return it->second;
    return std::nullopt;
}

std::int64_t SystemPasteboard::writeString(const std::string& text) {
    const auto before = changeCount_;
    clipboard_->setText(QString::fromStdString(text), QClipboard::Clipboard);
    // Qt has made sure of its ownership with a round trip, so the notice of it is on its way
    // to our connection and the next question to the server brings it in.
    changeCount();
    if (changeCount_ == before) ++changeCount_;
    return changeCount_;
}

}  // namespace penwise
