#include "System/SystemPasteText.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <utility>

#include "System/SelectionText.h"
#include "System/X11.h"

namespace penwise {

namespace {

QClipboard::Mode modeOf(PasteTextSource::Selection selection) {
    return selection == PasteTextSource::Selection::primary ? QClipboard::Selection : QClipboard::Clipboard;
}

// Whether Qt holds `selection` for this application: the server names a window of Qt's connection
// as its owner (a round trip to the server, never to an owner), and Qt still has its content.
// Without an X connection Qt's clipboard is the process's own.
bool heldByQt(PasteTextSource::Selection selection) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    xcb_connection_t* qt = x11::connection();
    if (!qt) return true;
    const bool primary = selection == PasteTextSource::Selection::primary;
    const xcb_atom_t name = primary ? xcb_atom_t(XCB_ATOM_PRIMARY) : x11::atom(qt, "CLIPBOARD");
    return x11::isOwnWindow(qt, x11::selectionOwner(qt, name)) &&
           (primary ? clipboard->ownsSelection() : clipboard->ownsClipboard());
}

}  // namespace

SystemPasteText::SystemPasteText(Executor& executor, std::chrono::milliseconds budget)
    : executor_(executor), budget_(budget) {
    // The application's stop waits for every worker: reads still serving their owners let go
    // soon after the event loop ends.
    if (auto* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, &quitWatch_, [this] { leaving_.request_stop(); });
}

SystemPasteText::~SystemPasteText() { leaving_.request_stop(); }

void SystemPasteText::readText(Selection selection, std::function<void(std::optional<std::string>)> done) {
    if (heldByQt(selection)) {
        const QString text = QGuiApplication::clipboard()->text(modeOf(selection));
        done(text.isEmpty() ? std::nullopt : std::optional(text.toStdString()));
        return;
    }
    const std::uint64_t id = nextRead_++;
    const auto deadline = ReaderClock::now() + budget_;
    reads_[id] = BackgroundTask::start(
        executor_,
        [selection, deadline, leaving = leaving_.get_token()](std::stop_token stop) {
            return fetch(selection, stop, leaving, deadline);
        },
        [this, id, done = std::move(done)](std::optional<std::string> text) {
            reads_.erase(id);
            done(std::move(text));
        });
}

std::optional<std::string> SystemPasteText::fetch(Selection selection, const std::stop_token& stop,
                                                  const std::stop_token& leaving, ReaderClock::time_point deadline) {
    if (stop.stop_requested() || leaving.stop_requested()) return std::nullopt;
    x11::SelectionReader reader;
    if (!reader.isOpen()) return std::nullopt;
    if (selection == Selection::primary) reader.readFrom("PRIMARY");
    const std::stop_callback interrupt(stop, [&reader] { reader.interrupt(); });
    const std::stop_callback leave(leaving, [&reader] { reader.leave(); });
    auto status = x11::SelectionReader::Status::failed;
    const auto targets = reader.targets(deadline, status);
    // An owner that lets the question run out is not asked again; one that cannot list its
    // targets may still give text.
    if (status == x11::SelectionReader::Status::timedOut || stop.stop_requested() || leaving.stop_requested())
        return std::nullopt;
    if (targets && std::none_of(targets->begin(), targets->end(),
                                [](const std::string& target) { return x11::isTextTarget(target); }))
        return std::nullopt;
    const std::string target = x11::textTargetOf(targets.value_or(std::vector<std::string>{}));
    const auto data = reader.read(target, deadline, SystemPasteboard::maxBytes);
    if (data.status != x11::SelectionReader::Status::ok) return std::nullopt;
    return x11::textOf(target, data.type, data.bytes);
}

}  // namespace penwise
