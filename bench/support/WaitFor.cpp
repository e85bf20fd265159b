/*
 * Waits in a nested event loop that either a timer or the dispatcher's aboutToBlock signal quits.
 */
#include "bench/support/WaitFor.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

namespace penwise::bench {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) return true;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    // With loop as its context, this connection ends when the wait returns.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (done()) loop.quit();
    });
    bound.start(limit);
    loop.exec();
    // Either quit leads here, so the condition decides.
    return done();
}

}  // namespace penwise::bench
