#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "System/PasteTextSource.h"

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace penwise {

class DocumentChooser;
class QuickBarModel;
class QuickBarPresentation;
class QuickBarTheme;

// The quick bar's view tree, built once and kept for the life of the process: the QML root view
// (PenWise.QuickBar's QuickBarView.qml) given the model, its presentation, the colours, the
// reduced-motion switch and this object as its required properties. Its item goes into the quick
// panel; `attach` gives it the window whose keys it watches for the bar's shortcuts. Its text fields
// paste the text `pasteText` reads.
class QuickBarView final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quick bar's view is built in C++ and hands itself to its QML.")

public:
    struct Options {
        bool translucent = false;   // a compositor draws what lies behind the window
        bool reduceMotion = false;  // the desktop asks for no animations
        bool dark = false;          // light text on dark cards
    };

    // `onHeightChange` receives every new measured height of the view (its content plus the
    // margins), in points, the first one while the view is built.
    QuickBarView(QQmlEngine& engine, QuickBarModel& model, QuickBarPresentation& presentation,
                 PasteTextSource& pasteText, Options options, std::function<void(double)> onHeightChange,
                 QObject* parent = nullptr);
    ~QuickBarView() override;

    // The root item; null when the view could not be built (errors() says why). The caller
    // shows it (the panel's content, or a test window's); the view deletes it when it goes.
    QQuickItem* item() const { return item_; }
    QString errors() const { return errors_; }

    // Watches `window`'s key presses for the shortcuts, which match physical keys. A quick panel's
    // see-through, which changes as compositors come and go, is followed by the colours.
    void attach(QQuickWindow* window);

    void setReduceMotion(bool reduce);

    // The document picker the model asks for. It lives with the view, not with the context
    // editor: unloading the editor neither closes it nor loses its answer.
    DocumentChooser& documentChooser() { return *chooser_; }

    // The colours the QML reads from its `theme`, by name; the card is see-through only where a
    // compositor blends it (`translucent`).
    static QVariantMap colors(bool dark, bool translucent);

    // Switches the colours the QML reads from its `theme` between the light and the dark set.
    void setDarkAppearance(bool dark);
    bool darkAppearance() const;

    // Extra space between the lines of a text edit's document, in points; applied again by the
    // view whenever the text changes (a new text comes without it).
    Q_INVOKABLE static void setLineSpacing(QQuickTextDocument* document, double spacing);

private slots:
    void deliverHeight(double height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QQmlEngine> engine_;
    QuickBarTheme* theme_ = nullptr;
    QPointer<QQuickItem> item_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection followsWindow_;
    DocumentChooser* chooser_ = nullptr;
    QString errors_;
    std::function<void(double)> onHeightChange_;
};

}  // namespace penwise
