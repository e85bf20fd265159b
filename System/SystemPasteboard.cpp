#include "System/SystemPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace penwise {

namespace {
// Protocol targets of the selection, not formats of the content.
bool isProtocolTarget(const QString& format) {
    static const QStringList targets{"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INCR"};
    return targets.contains(format);
}
}  // namespace

SystemPasteboard::SystemPasteboard(QObject* parent) : QObject(parent), clipboard_(QGuiApplication::clipboard()) {
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) ++changeCount_;
    });
}

std::vector<std::string> SystemPasteboard::types() {
    std::vector<std::string> result;
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data) return result;
    for (const QString& format : data->formats()) {
        if (!isProtocolTarget(format)) result.push_back(format.toStdString());
    }
    return result;
}

std::optional<std::string> SystemPasteboard::readString() {
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

std::optional<std::string> SystemPasteboard::readData(const std::string& type) {
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    const QString format = QString::fromStdString(type);
    if (!data || !data->hasFormat(format)) return std::nullopt;
    const QByteArray bytes = data->data(format);
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

std::int64_t SystemPasteboard::writeString(const std::string& text) {
    const auto before = changeCount_;
    clipboard_->setText(QString::fromStdString(text), QClipboard::Clipboard);
    // Qt reports our own write at once; count it ourselves if it did not.
    if (changeCount_ == before) ++changeCount_;
    return changeCount_;
}

}  // namespace penwise
