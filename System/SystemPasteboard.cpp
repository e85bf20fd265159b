#include "System/SystemPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>

#include <algorithm>
#include <array>

#include "System/X11.h"

namespace penwise {

namespace {
using ReaderClock = x11::SelectionReader::Clock;

// Protocol targets of the selection, not formats of the content.
bool isProtocolTarget(std::string_view target) {
    static constexpr std::array<std::string_view, 6> targets{"TARGETS",      "MULTIPLE", "TIMESTAMP",
                                                             "SAVE_TARGETS", "DELETE",   "INCR"};
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

// The X names of plain text, all offered to the monitor as "text/plain".
bool isTextTarget(std::string_view target) {
    return target == "UTF8_STRING" || target == "STRING" || target == "TEXT" || target == "COMPOUND_TEXT" ||
           target == "text/plain" || target == "text/plain;charset=utf-8";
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

SystemPasteboard::SystemPasteboard(QObject* parent)
    : QObject(parent), clipboard_(QGuiApplication::clipboard()), reader_(std::make_unique<x11::SelectionReader>()) {
    if (reader_->isOpen()) {
        // Qt Quick's text fields answer every change notice of QClipboard by asking the new
        // owner whether it has text (to update `canPaste`, which our views never use), with
        // Qt's wait of seconds per request: an owner that hangs would stop the main thread at
        // each copy. We watch the owner ourselves, so Qt's notices are silenced; pasting into
        // a field still reads the clipboard when the user asks.
        clipboard_->blockSignals(true);
        lastOwner_ = reader_->syncOwner();
        reader_->takeOwnerChanges();
        notifier_ = new QSocketNotifier(reader_->fileDescriptor(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { absorb(); });
        return;
    }
    // Without a connection of our own only Qt's notices remain.
    reader_.reset();
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard) return;
        ++changeCount_;
        notifyLater();
    });
}

SystemPasteboard::~SystemPasteboard() {
    // The notifier goes before the connection whose socket it watches.
    delete notifier_;
}

void SystemPasteboard::setChangeHandler(std::function<void()> handler) { handler_ = std::move(handler); }

void SystemPasteboard::notifyLater() {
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
    const int changes = reader_->takeOwnerChanges();
    if (changes == 0) return false;
    changeCount_ += changes;
    notifyLater();
    return true;
}

std::int64_t SystemPasteboard::changeCount() {
    if (!reader_) return changeCount_;
    const xcb_window_t owner = reader_->syncOwner();
    absorb();
    if (!reader_->hasOwnerNotices() && owner != lastOwner_) {
        ++changeCount_;
        notifyLater();
    }
    lastOwner_ = owner;
    return changeCount_;
}

bool SystemPasteboard::ownedByUs() {
    xcb_connection_t* qt = x11::connection();
    if (!reader_ || !qt) return true;
    const xcb_setup_t* setup = xcb_get_setup(qt);
    const xcb_window_t owner = reader_->syncOwner();
    absorb();
    return owner != XCB_WINDOW_NONE && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

std::optional<ReaderClock::time_point> SystemPasteboard::deadline() {
    if (budgetCount_ != changeCount_) {
        budgetCount_ = changeCount_;
        budgetLeft_ = readBudget;
    }
    if (budgetLeft_ <= std::chrono::nanoseconds::zero()) return std::nullopt;
    return ReaderClock::now() + budgetLeft_;
}

void SystemPasteboard::spend(ReaderClock::time_point started, x11::SelectionReader::Status status) {
    budgetLeft_ -= ReaderClock::now() - started;
    // An owner that let one read run out is not asked again until the clipboard changes.
    if (status == x11::SelectionReader::Status::timedOut) budgetLeft_ = std::chrono::nanoseconds::zero();
}

std::optional<std::string> SystemPasteboard::readTarget(const std::string& target) {
    const auto until = deadline();
    if (!until) return std::nullopt;
    const auto started = ReaderClock::now();
    auto data = reader_->read(target, *until, maxBytes);
    spend(started, data.status);
    absorb();
    if (data.status != x11::SelectionReader::Status::ok) return std::nullopt;
    return std::move(data.bytes);
}

std::vector<std::string> SystemPasteboard::types() {
    if (ownedByUs()) return formatsOf(clipboard_->mimeData(QClipboard::Clipboard));
    const auto until = deadline();
    if (!until) return {};
    const auto count = changeCount_;
    const auto started = ReaderClock::now();
    auto status = x11::SelectionReader::Status::failed;
    const auto targets = reader_->targets(*until, status);
    spend(started, status);
    absorb();
    std::vector<std::string> result;
    if (!targets) return result;
    offeredCount_ = count;
    offered_ = *targets;
    for (const auto& target : *targets) {
        if (isProtocolTarget(target)) continue;
        const std::string type = isTextTarget(target) ? "text/plain" : target;
        if (std::find(result.begin(), result.end(), type) == result.end()) result.push_back(type);
    }
    return result;
}

std::optional<std::string> SystemPasteboard::readString() {
    if (ownedByUs()) {
        const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }
    // UTF-8 under either of its names first, Latin-1 last, as far as the owner said what it
    // offers; one read only, so a refusal costs one answer.
    std::string target = "UTF8_STRING";
    if (offeredCount_ == changeCount_) {
        for (const char* candidate : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"}) {
            if (std::find(offered_.begin(), offered_.end(), candidate) != offered_.end()) {
                target = candidate;
                break;
            }
        }
    }
    auto bytes = readTarget(target);
    if (!bytes) return std::nullopt;
    if (target == "STRING") return QString::fromLatin1(bytes->data(), qsizetype(bytes->size())).toStdString();
    // Invalid sequences become replacement characters, as in any text from outside.
    return QString::fromUtf8(bytes->data(), qsizetype(bytes->size())).toStdString();
}

std::optional<std::string> SystemPasteboard::readData(const std::string& type) {
    if (ownedByUs()) {
        const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
        const QString format = QString::fromStdString(type);
        if (!data || !data->hasFormat(format)) return std::nullopt;
        const QByteArray bytes = data->data(format);
        return std::string(bytes.constData(), std::size_t(bytes.size()));
    }
    return readTarget(type);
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
