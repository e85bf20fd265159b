#include "UI/QuickBar/TextFieldSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace penwise {

namespace {

// Hangs on a QML engine: where the fields of its views take the text they paste.
class PasteSourceLink final : public QObject {
public:
    explicit PasteSourceLink(QQmlEngine& engine) : QObject(&engine) {}
    PasteTextSource* source = nullptr;
};

PasteSourceLink* linkOf(const QQmlEngine& engine) {
    for (QObject* child : engine.children()) {
        if (auto* link = dynamic_cast<PasteSourceLink*>(child)) return link;
    }
    return nullptr;
}

// The run between the common start and the common end of two texts, never splitting a
// surrogate pair: `from[start, fromEnd)` became `to[start, toEnd)`. The field's caret follows a
// rewrite of its text by it (caretAfterRewrite), and so does the place a paste lands.
struct Change {
    qsizetype start = 0;
    qsizetype fromEnd = 0;
    qsizetype toEnd = 0;
};

Change changeBetween(const QString& from, const QString& to) {
    qsizetype start = 0;
    while (start < from.size() && start < to.size() && from[start] == to[start]) ++start;
    if (start > 0 &&
        ((start < from.size() && from[start].isLowSurrogate()) || (start < to.size() && to[start].isLowSurrogate())))
        --start;
    qsizetype end = 0;
    while (end < from.size() - start && end < to.size() - start &&
           from[from.size() - 1 - end] == to[to.size() - 1 - end])
        ++end;
    if (end > 0 && from[from.size() - end].isLowSurrogate()) --end;
    return {start, from.size() - end, to.size() - end};
}

// Where a place in the text before `change` is after it: before the run it stays (so text typed
// right there comes after it), after the run it keeps its distance from the end, and inside the
// run it goes to the run's end.
int placeAfter(int position, const Change& change) {
    if (position <= change.start) return position;
    if (position >= change.fromEnd) return int(position + (change.toEnd - change.fromEnd));
    return int(change.toEnd);
}

}  // namespace

TextFieldSupport::TextFieldSupport(QObject* parent) : QObject(parent) {}

TextFieldSupport::~TextFieldSupport() {
    if (field_) field_->removeEventFilter(this);
}

void TextFieldSupport::usePasteSource(QQmlEngine& engine, PasteTextSource* source) {
    PasteSourceLink* link = linkOf(engine);
    if (!link) link = new PasteSourceLink(engine);
    link->source = source;
}

void TextFieldSupport::setField(QQuickItem* field) {
    if (field == field_) return;
    if (field_) field_->removeEventFilter(this);
    if (document_) document_->disconnect(this);
    // A paste on its way belongs to the field it was asked in.
    lifetime_ = Lifetime();
    const bool wasPasting = std::exchange(pending_, std::nullopt).has_value();
    middlePressed_ = false;
    field_ = field;
    auto* textDocument = field ? field->property("textDocument").value<QQuickTextDocument*>() : nullptr;
    document_ = textDocument ? textDocument->textDocument() : nullptr;
    if (field_) field_->installEventFilter(this);
    if (document_) connect(document_, &QTextDocument::contentsChanged, this, &TextFieldSupport::follow);
    emit fieldChanged();
    if (wasPasting) emit pastingChanged();
}

QString TextFieldSupport::text() const {
    if (!document_) return field_ ? field_->property("text").toString() : QString();
    QString text = document_->toRawText();
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == QChar(0xfdd0) || c == QChar(0xfdd1))
            c = u'\n';
    }
    return text;
}

int TextFieldSupport::caretAfterRewrite(const QString& from, const QString& to, int caret) const {
    const Change change = changeBetween(from, to);
    if (caret >= change.fromEnd) return int(caret + (change.toEnd - change.fromEnd));
    if (caret >= change.start) return int(change.toEnd);
    return caret;
}

bool TextFieldSupport::editable() const {
    return field_ && field_->isEnabled() && !field_->property("readOnly").toBool();
}

bool TextFieldSupport::shown() const {
    return field_ && field_->isVisible() && field_->window() && field_->window()->isVisible();
}

bool TextFieldSupport::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_) return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->matches(QKeySequence::Paste) || !editable()) return false;
        // As the text edit reads them: Ctrl+Shift+Insert pastes the last selection where the
        // desktop keeps one.
        const bool selection = QGuiApplication::clipboard()->supportsSelection() && key->key() == Qt::Key_Insert &&
                               key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
        paste(selection ? PasteTextSource::Selection::primary : PasteTextSource::Selection::clipboard);
        key->accept();
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        // The middle button pastes the last selection at the place it is released over, as the
        // text edit does where it accepts that button (on X11).
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton || !editable()) return false;
        mouse->accept();
        if (event->type() != QEvent::MouseButtonRelease) {
            middlePressed_ = true;
            field_->forceActiveFocus(Qt::MouseFocusReason);
            return true;
        }
        if (!std::exchange(middlePressed_, false)) return true;
        int position = -1;
        QMetaObject::invokeMethod(field_, "positionAt", Q_RETURN_ARG(int, position),
                                  Q_ARG(qreal, mouse->position().x()), Q_ARG(qreal, mouse->position().y()));
        if (position >= 0) field_->setProperty("cursorPosition", position);
        paste(PasteTextSource::Selection::primary);
        return true;
    }
    default:
        return false;
    }
}

void TextFieldSupport::paste(PasteTextSource::Selection selection) {
    if (pending_ || !document_) return;
    QQmlEngine* engine = qmlEngine(this);
    PasteSourceLink* link = engine ? linkOf(*engine) : nullptr;
    if (!link || !link->source) return;
    const int start = field_->property("selectionStart").toInt();
    const int end = field_->property("selectionEnd").toInt();
    pending_ = Pending{start, end, text()};
    emit pastingChanged();
    // Our own text may come back at once, before this returns.
    link->source->readText(selection,
                           lifetime_.bind([this](std::optional<std::string> text) { arrived(std::move(text)); }));
}

void TextFieldSupport::follow() {
    if (!pending_) return;
    const QString now = text();
    if (now == pending_->seen) return;
    const Change change = changeBetween(pending_->seen, now);
    // An edit within the selection (typing over it, say) leaves it to the user: the paste then
    // replaces nothing.
    if (change.start < pending_->end && change.fromEnd > pending_->start) pending_->end = pending_->start;
    pending_->start = placeAfter(pending_->start, change);
    pending_->end = std::max(pending_->start, placeAfter(pending_->end, change));
    pending_->seen = now;
}

void TextFieldSupport::arrived(std::optional<std::string> text) {
    const auto pending = std::exchange(pending_, std::nullopt);
    if (pending && text && !text->empty() && document_ && editable() && shown()) {
        const int last = document_->characterCount() - 1;
        QTextCursor cursor(document_);
        cursor.setPosition(std::clamp(pending->start, 0, last));
        cursor.setPosition(std::clamp(pending->end, 0, last), QTextCursor::KeepAnchor);
        // One step of the undo history, apart from the typing before it, as the edit's own paste is.
        cursor.beginEditBlock();
        cursor.insertText(QString::fromStdString(*text));
        cursor.endEditBlock();
    }
    emit pastingChanged();
}

}  // namespace penwise
