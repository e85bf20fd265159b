// The views bind to the model's properties from QML: reads, two-way writes and change signals.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include <memory>

#include "tests/UI/QuickBarHarness.h"

using namespace penwise;
using namespace penwise::testing;

namespace {

TEST(QuickBarQml, PropertiesBindBothWays) {
    // QCoreApplication keeps references to argc and argv for its whole life, so both are locals
    // declared ahead of it.
    int argc = 1;
    char name[] = "penwise_ui_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    QuickBarHarness h;
    QQmlEngine engine;
    // The engine does not own context properties. The harness is declared before the engine and so
    // outlives it, and both names are set before create(), because the bindings look them up then.
    engine.rootContext()->setContextProperty("bar", h.model.get());
    engine.rootContext()->setContextProperty("settings", h.settings.get());
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml
        QtObject {
            property string typed: "write to Anna"
            property bool sendable: bar.canSubmit
            property int phase: bar.phase
            property string draft: bar.draft
            property bool offer: settings.offerCopiedText
            function type() { bar.draft = typed }
            function stopOffering() { settings.offerCopiedText = false }
        }
    )",
                      QUrl());
    // create() hands the root object to the caller and gives null when the QML fails to load,
    // hence the check that prints the component's errors.
    std::unique_ptr<QObject> view(component.create());
    ASSERT_TRUE(view) << component.errorString().toStdString();
    EXPECT_FALSE(view->property("sendable").toBool());
    EXPECT_EQ(view->property("phase").toInt(), static_cast<int>(QuickBarModel::Phase::editing));

    // type() writes the model and not the view's own draft, so that property's binding stays in
    // place and must follow through the change signal. No event loop runs before the checks.
    QMetaObject::invokeMethod(view.get(), "type");
    EXPECT_EQ(h.model->draft(), "write to Anna");
    EXPECT_EQ(view->property("draft").toString(), "write to Anna");
    EXPECT_TRUE(view->property("sendable").toBool());

    QMetaObject::invokeMethod(view.get(), "stopOffering");
    EXPECT_FALSE(h.settings->offerCopiedText());
    EXPECT_FALSE(view->property("offer").toBool());

    // The reverse direction, a write from C++: an empty draft cannot be submitted, so sendable
    // falls back to false.
    h.model->setDraft("");
    EXPECT_FALSE(view->property("sendable").toBool());
}

}  // namespace
