// The coordinator's members go in the reverse order of their declaration: views before the
// features they show, features (which cancel their background work) before the workers are
// waited for, and the workers before the client they use.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

#include "Core/Async/BackgroundTask.h"
#include "UI/QuickBar/QuickBarView.h"
#include "UI/QuickPanelController.h"
#include "tests/App/CoordinatorHarness.h"

namespace penwise::testing {
namespace {

// Every message Qt and QML print while it lives (warnings of bindings that lost their objects
// among them).
class QtMessages {
public:
    QtMessages() {
        current() = this;
        previous_ = qInstallMessageHandler(&QtMessages::record);
    }
    ~QtMessages() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static QtMessages*& current() {
        static QtMessages* instance = nullptr;
        return instance;
    }
    static void record(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        if (QtMessages* self = current()) {
            std::lock_guard lock(self->mutex_);
            self->lines_.push_back(message.toStdString());
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    QtMessageHandler previous_ = nullptr;
};

// Requests still waiting for the service when the coordinator goes: the stores that started
// them stop them, their workers are waited for before the client goes (a worker left running
// would use the freed client), and nothing waits for an answer that never comes.
TEST(AppCoordinatorTeardown, RequestsInFlightAreStoppedAndWaitedForBeforeTheClientGoes) {
    CoordinatorHarness h({.signedIn = true});
    const auto gate = std::make_shared<StubGate>();  // never opened while the coordinator lives
    h.server.on("GET", "/api/v1/config", StubResponse::json(200, "{}").heldBy(gate));
    h.server.on("GET", "/api/v1/me", StubResponse::json(200, accountRecord()).heldBy(gate));
    h.app->start();
    h.app->account().refreshMe(0);
    ASSERT_TRUE(h.server.waitForRequests("GET", "/api/v1/config", 1));
    ASSERT_TRUE(h.server.waitForRequests("GET", "/api/v1/me", 1));
    ASSERT_GE(BackgroundTask::runningCount(), 2u);

    h.app.reset();
    EXPECT_EQ(BackgroundTask::runningCount(), 0u);
    EXPECT_FALSE(gate->isOpen());
}

// The panel shown, the bar bound to the model and its presentation: the coordinator goes
// without a binding ever reading an object that is gone, and the panel is left without the
// bar's item.
TEST(AppCoordinatorTeardown, TheViewsGoBeforeWhatTheyShow) {
    CoordinatorHarness h({.signedIn = true});
    h.answerConfig();
    h.answerAccount();
    h.app->start();
    h.settle();
    h.app->showPanel();
    h.app->model().setDraft(QStringLiteral("Write to the team"));
    h.settle();
    ASSERT_NE(h.app->quickBarView(), nullptr);
    ASSERT_NE(h.app->quickBarView()->item(), nullptr);
    QPointer<QQuickItem> item = h.app->quickBarView()->item();
    ASSERT_EQ(h.app->panel().panel().content(), item.data());

    QtMessages messages;
    h.app.reset();
    EXPECT_TRUE(item.isNull());
    EXPECT_EQ(messages.lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace penwise::testing
