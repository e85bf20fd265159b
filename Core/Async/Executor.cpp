#include "Core/Async/Executor.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace penwise {

struct QtExecutor::Impl {
    QObject context;  // lives on the creating thread; queued calls run there
};

QtExecutor::QtExecutor() : impl_(std::make_unique<Impl>()) {}
QtExecutor::~QtExecutor() = default;

void QtExecutor::post(Task task) { QMetaObject::invokeMethod(&impl_->context, std::move(task), Qt::QueuedConnection); }

Executor::Handle QtExecutor::postAfter(Duration delay, Task task) {
    Handle handle = Handle::started();
    auto* context = &impl_->context;
    auto run = handle.bind(std::move(task));
    // QTimer must be started on the context's thread: at once when this is it, so that the
    // delay counts from now rather than from when the event loop next turns.
    if (QThread::currentThread() == context->thread()) {
        QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(run));
        return handle;
    }
    QMetaObject::invokeMethod(
        context,
        [context, delay, run = std::move(run)]() mutable {
            QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(run));
        },
        Qt::QueuedConnection);
    return handle;
}

}  // namespace penwise
