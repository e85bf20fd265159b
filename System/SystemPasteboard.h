#pragma once

#include <QObject>

#include "System/ClipboardMonitor.h"

class QClipboard;

namespace penwise {

// The CLIPBOARD selection through QClipboard. Qt reports every change of owner (XFixes),
// which advances our own change counter.
class SystemPasteboard final : public QObject, public PasteboardAccess {
    Q_OBJECT
public:
    explicit SystemPasteboard(QObject* parent = nullptr);

    std::int64_t changeCount() override { return changeCount_; }
    std::vector<std::string> types() override;
    bool isAccessDenied() override { return false; }
    std::optional<std::string> readString() override;
    std::optional<std::string> readData(const std::string& type) override;
    std::int64_t writeString(const std::string& text) override;

private:
    QClipboard* clipboard_;
    std::int64_t changeCount_ = 0;
};

}  // namespace penwise
