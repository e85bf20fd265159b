#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace penwise {

// SIGTERM and SIGINT as an event of the main loop: the handler only writes a byte into a pipe,
// whose reading end wakes the loop, which then calls `onSignal` (once for the signals read together).
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    // Puts the default dispositions back.
    ~TerminationSignals() override;

    bool installed() const { return notifier_ != nullptr; }

private:
    void readable();

    std::function<void()> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace penwise
