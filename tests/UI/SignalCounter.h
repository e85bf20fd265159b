/*
 * Connects a lambda to a signal and counts its calls; the connection's context is the counter's
 * own object, so it ends with the counter.
 */
#pragma once

#include <QObject>

#include <memory>

namespace penwise::testing {

// Counts the emissions of one signal.
class SignalCounter {
public:
    template <class Object, class Signal>
    SignalCounter(Object* object, Signal signal) {
        QObject::connect(object, signal, &context_, [count = count_] { ++*count; });
    }
    int count() const { return *count_; }

private:
    QObject context_;
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

}  // namespace penwise::testing
