#include "UI/QuickBar/QuickBarView.h"

#include <QColor>
#include <QFile>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "UI/DocumentChooser.h"
#include "UI/QuickBar/QuickBarModel.h"
#include "UI/QuickBar/QuickBarPresentation.h"
#include "UI/QuickBar/QuickBarTexts.h"
#include "UI/Shared/Icons.h"

// The views sit in a static library; this reference keeps them in every program.
static void initQuickBarResources() { Q_INIT_RESOURCE(penwise_quickbar); }

namespace penwise {

// Borders ("edge") and hover fills are drawn from a colour at a low opacity, so that they read
// on either card.
QVariantMap QuickBarView::colors(bool dark, bool translucent) {
    const auto card = [translucent](QColor color) {
        if (translucent) color.setAlpha(236);
        return color;
    };
    if (dark)
        return {{QStringLiteral("primary"), QColor(0xf2, 0xf2, 0xf7)},
                {QStringLiteral("secondary"), QColor(0x9d, 0x9d, 0xa4)},
                {QStringLiteral("accent"), QColor(0x3b, 0x82, 0xf6)},
                {QStringLiteral("onAccent"), QColor(0xff, 0xff, 0xff)},
                {QStringLiteral("orange"), QColor(0xff, 0x9f, 0x0a)},
                {QStringLiteral("red"), QColor(0xff, 0x6b, 0x61)},
                {QStringLiteral("card"), card(QColor(0x26, 0x26, 0x28))},
                {QStringLiteral("field"), QColor(0x1c, 0x1c, 0x1e)},
                {QStringLiteral("control"), QColor(0x3a, 0x3a, 0x3c)},
                {QStringLiteral("controlPressed"), QColor(0x4a, 0x4a, 0x4d)},
                {QStringLiteral("edge"), QColor(0xff, 0xff, 0xff)},
                {QStringLiteral("shadow"), QColor(0x00, 0x00, 0x00)},
                {QStringLiteral("shadowOpacity"), 0.4}};
    return {{QStringLiteral("primary"), QColor(0x1d, 0x1d, 0x1f)},
            {QStringLiteral("secondary"), QColor(0x6b, 0x6b, 0x72)},
            {QStringLiteral("accent"), QColor(0x25, 0x63, 0xeb)},
            {QStringLiteral("onAccent"), QColor(0xff, 0xff, 0xff)},
            {QStringLiteral("orange"), QColor(0xc9, 0x5f, 0x00)},
            {QStringLiteral("red"), QColor(0xd9, 0x30, 0x25)},
            {QStringLiteral("card"), card(QColor(250, 250, 251))},
            {QStringLiteral("field"), QColor(0xff, 0xff, 0xff)},
            {QStringLiteral("control"), QColor(0xff, 0xff, 0xff)},
            {QStringLiteral("controlPressed"), QColor(0xe4, 0xe4, 0xe7)},
            {QStringLiteral("edge"), QColor(0x00, 0x00, 0x00)},
            {QStringLiteral("shadow"), QColor(0x00, 0x00, 0x00)},
            {QStringLiteral("shadowOpacity"), 0.18}};
}

QuickBarView::QuickBarView(QQmlEngine& engine, QuickBarModel& model, QuickBarPresentation& presentation,
                           Options options, std::function<void(double)> onHeightChange, QObject* parent)
    : QObject(parent),
      translucent_(options.translucent),
      dark_(options.dark),
      onHeightChange_(std::move(onHeightChange)) {
    initQuickBarResources();
    if (!engine.imageProvider(QStringLiteral("penwise")))
        engine.addImageProvider(QStringLiteral("penwise"), new QuickBarIconProvider);
    context_ = new QQmlContext(&engine, this);
    context_->setContextProperty(QStringLiteral("barModel"), &model);
    context_->setContextProperty(QStringLiteral("barInfo"), &presentation);
    context_->setContextProperty(QStringLiteral("theme"), colors(dark_, translucent_));
    context_->setContextProperty(QStringLiteral("reduceMotion"), options.reduceMotion);
    context_->setContextProperty(QStringLiteral("barView"), this);

    chooser_ = new DocumentChooser(this);
    QPointer<ContextEditor> editor(&model.editor());
    connect(editor, &ContextEditor::documentPickerRequested, this, [this, editor](const QStringList& types) {
        chooser_->open(types, qtTrId("bar.context.formats"), window_,
                       [editor](std::optional<std::filesystem::path> file) {
                           if (editor) editor->documentChosen(file);
                       });
    });
    connect(editor, &ContextEditor::documentPickerDismissed, chooser_, &DocumentChooser::dismiss);

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/penwise/quickbar/qml/QuickBarView.qml")));
    QObject* object = component.create(context_);
    if (!object) {
        errors_ = component.errorString();
        return;
    }
    item_ = qobject_cast<QQuickItem*>(object);
    if (!item_) {
        delete object;
        errors_ = QStringLiteral("the root view is no item");
        return;
    }
    connect(item_, SIGNAL(heightReported(double)), this, SLOT(deliverHeight(double)));
    QMetaObject::invokeMethod(item_, "reportHeight");
}

QuickBarView::~QuickBarView() {
    if (window_) window_->removeEventFilter(this);
    // The item's bindings live in this view's context: an item still shown (the panel's content)
    // goes before the context does.
    if (item_) {
        item_->disconnect(this);
        delete item_.data();
    }
}

void QuickBarView::deliverHeight(double height) {
    if (onHeightChange_) onHeightChange_(height);
}

void QuickBarView::setReduceMotion(bool reduce) {
    context_->setContextProperty(QStringLiteral("reduceMotion"), reduce);
}

void QuickBarView::setDarkAppearance(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    context_->setContextProperty(QStringLiteral("theme"), colors(dark_, translucent_));
}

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
    cursor.mergeBlockFormat(format);
}

void QuickBarView::attach(QQuickWindow* window) {
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (window_) window_->installEventFilter(this);
}

bool QuickBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || !item_ || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QString name;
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
    QVariant handled = false;
    QMetaObject::invokeMethod(item_, "handleShortcut", Q_RETURN_ARG(QVariant, handled), Q_ARG(QVariant, name));
    return handled.toBool();
}

}  // namespace penwise
