/*
 * Builds the quick bar's QML tree and links it to the C++ side. Heights reported by the root item
 * go out through a callback, document picker requests go from the context editor to a chooser and
 * back, and key presses in the attached window become named shortcuts that the root item may
 * handle. The theme and the chooser are children of the view, while the item, the window and the
 * engine are held by guarded pointers because they can be destroyed first.
 */
#include "UI/QuickBar/QuickBarView.h"

#include <QColor>
#include <QFile>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "UI/DocumentChooser.h"
#include "UI/QmlModules.h"
#include "UI/QuickBar/QuickBarModel.h"
#include "UI/QuickBar/QuickBarPresentation.h"
#include "UI/QuickBar/QuickBarTexts.h"
#include "UI/QuickBar/QuickBarTheme.h"
#include "UI/QuickBar/TextFieldSupport.h"
#include "UI/QuickPanel.h"
#include "UI/Shared/Icons.h"

namespace penwise {

QVariantMap QuickBarView::colors(bool dark, bool translucent) { return QuickBarTheme::colorMap(dark, translucent); }

QuickBarView::QuickBarView(QQmlEngine& engine, QuickBarModel& model, QuickBarPresentation& presentation,
                           PasteTextSource& pasteText, Options options, std::function<void(double)> onHeightChange,
                           QObject* parent)
    : QObject(parent), engine_(&engine), theme_(new QuickBarTheme(options.dark, options.translucent, this)),
      onHeightChange_(std::move(onHeightChange)) {
    useQmlModules(engine);
    TextFieldSupport::usePasteSource(engine, &pasteText);
    // The engine takes ownership of the provider. One already registered under this name stays, so
    // building another view on the same engine does not replace it.
    if (!engine.imageProvider(QStringLiteral("penwise")))
        engine.addImageProvider(QStringLiteral("penwise"), new QuickBarIconProvider);

    chooser_ = new DocumentChooser(this);
    // Guarded, because the user's answer can come after the editor has been destroyed; it is then
    // dropped.
    QPointer<ContextEditor> editor(&model.editor());
    connect(editor, &ContextEditor::documentPickerRequested, this, [this, editor](const QStringList& types) {
        chooser_->open(types, qtTrId("bar.context.formats"), window_,
                       [editor](std::optional<std::filesystem::path> file) {
                           if (editor) editor->documentChosen(file);
                       });
    });
    connect(editor, &ContextEditor::documentPickerDismissed, chooser_, &DocumentChooser::dismiss);

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/PenWise/QuickBar/QuickBarView.qml")));
    // Initial properties are set before creation completes, so the first bindings already see the
    // model and the theme. A null result leaves item() null and the reason in errors().
    QObject* object = component.createWithInitialProperties({{QStringLiteral("barModel"), QVariant::fromValue(&model)},
                                                             {QStringLiteral("barInfo"), QVariant::fromValue(&presentation)},
                                                             {QStringLiteral("theme"), QVariant::fromValue(theme_)},
                                                             {QStringLiteral("reduceMotion"), options.reduceMotion},
                                                             {QStringLiteral("barView"), QVariant::fromValue(this)}});
    if (!object) {
        errors_ = component.errorString();
        return;
    }
    item_ = qobject_cast<QQuickItem*>(object);
    // A root object of another type has no place in a window's content, so it is deleted here and
    // the view counts as not built.
    if (!item_) {
        delete object;
        errors_ = QStringLiteral("the root view is no item");
        return;
    }
    // The signal is declared in QML and has no C++ member pointer, hence the connection by name.
    connect(item_, SIGNAL(heightReported(double)), this, SLOT(deliverHeight(double)));
    // Asked for only after connecting, so that the first height is not missed. The height callback
    // can therefore run before the constructor returns, and must not rely on the caller already
    // holding the view.
    QMetaObject::invokeMethod(item_, "reportHeight");
}

QuickBarView::~QuickBarView() {
    if (window_) window_->removeEventFilter(this);
    // The item's bindings read this view and its colours: an item still shown (the panel's
    // content) goes before they do.
    if (item_) {
        // Disconnected first, so that a height reported while the item is torn down no longer
        // reaches the callback.
        item_->disconnect(this);
        delete item_.data();
    }
    // The engine may outlive this view, so it must not keep the pointer to the paste source it was
    // given.
    if (engine_) TextFieldSupport::usePasteSource(*engine_, nullptr);
}

void QuickBarView::deliverHeight(double height) {
    if (onHeightChange_) onHeightChange_(height);
}

void QuickBarView::setReduceMotion(bool reduce) {
    if (item_) item_->setProperty("reduceMotion", reduce);
}

void QuickBarView::setDarkAppearance(bool dark) { theme_->setDark(dark); }

bool QuickBarView::darkAppearance() const { return theme_->dark(); }

// Does nothing when every block already has this spacing. With three blocks of which only the last
// lacks it, the loop stops there with `done` false and the whole document is formatted. Without
// the check, applying the spacing on each text change would itself cause the next change.
void QuickBarView::setLineSpacing(QQuickTextDocument* document, double spacing) {
    QTextDocument* text = document ? document->textDocument() : nullptr;
    if (!text) return;
    // A change of format reads as a change of text: leave a document that has it alone.
    bool done = true;
    for (QTextBlock block = text->begin(); block.isValid() && done; block = block.next()) {
        const QTextBlockFormat has = block.blockFormat();
        done = has.lineHeightType() == QTextBlockFormat::LineDistanceHeight && has.lineHeight() == spacing;
    }
    if (done) return;
    QTextBlockFormat format;
    format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(text);
    cursor.select(QTextCursor::Document);
    // Merging sets the line height alone and keeps the blocks' other formatting, such as
    // alignment.
    cursor.mergeBlockFormat(format);
}

// Can be called again for another window, or with null to stop watching. The old window's filter
// and compositor connection go first, so that one window at a time drives the shortcuts and the
// colours.
void QuickBarView::attach(QQuickWindow* window) {
    if (window_) window_->removeEventFilter(this);
    disconnect(followsWindow_);
    window_ = window;
    if (window_) window_->installEventFilter(this);
    // A window that is not a quick panel, such as a plain test window, leaves the card's
    // translucency as it was.
    if (auto* panel = qobject_cast<QuickPanel*>(window)) {
        theme_->setTranslucent(panel->translucent());
        followsWindow_ = connect(panel, &QuickPanel::translucentChanged, theme_,
                                 [this, panel] { theme_->setTranslucent(panel->translucent()); });
    }
}

// Sees the window's key presses before the window handles them. Returning true consumes the key;
// returning false lets it travel on to the focused item, so ordinary typing passes through.
bool QuickBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || !item_ || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QString name;
    // The names below are the contract with the QML function handleShortcut: a new shortcut needs
    // its case here and its name there.
    switch (quickbar::shortcutFor(key->key(), key->nativeScanCode(), key->modifiers())) {
    case quickbar::Shortcut::none:
        return false;
    case quickbar::Shortcut::reply1:
        name = QStringLiteral("reply1");
        break;
    case quickbar::Shortcut::reply2:
        name = QStringLiteral("reply2");
        break;
    case quickbar::Shortcut::reply3:
        name = QStringLiteral("reply3");
        break;
    case quickbar::Shortcut::reply4:
        name = QStringLiteral("reply4");
        break;
    case quickbar::Shortcut::dictation:
        name = QStringLiteral("dictation");
        break;
    case quickbar::Shortcut::regenerate:
        name = QStringLiteral("regenerate");
        break;
    case quickbar::Shortcut::copy:
        name = QStringLiteral("copy");
        break;
    case quickbar::Shortcut::stop:
        name = QStringLiteral("stop");
        break;
    }
    // Starts as false, so if the call fails the key is not swallowed. The item decides whether a
    // shortcut applies: when it answers false for "copy", the key press still reaches the focused
    // field.
    QVariant handled = false;
    QMetaObject::invokeMethod(item_, "handleShortcut", Q_RETURN_ARG(QVariant, handled), Q_ARG(QVariant, name));
    return handled.toBool();
}

}  // namespace penwise
