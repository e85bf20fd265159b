#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <string>

#include "Core/Async/Lifetime.h"
#include "System/PasteTextSource.h"

class QQmlEngine;
class QQuickItem;
class QTextDocument;

namespace penwise {

// The C++ side of a TextBox's text edit (`field`, a plain-text TextEdit).
//
// `text()` is what the field holds as its document keeps it: a no-break space stays one (the
// edit's own `text` turns it into a plain space) and every line or paragraph break is a line feed.
//
// Pastes never wait on the main thread. The text edit would read the clipboard there, waiting
// seconds for an owner that hangs; so the paste keys (Ctrl+V, Shift+Insert and the others of
// QKeySequence::Paste) and the middle button are taken from it, and the text is read by the
// PasteTextSource of the field's QML engine. It lands where the caret was when the paste was asked:
// text typed meanwhile follows it, and the selection of that moment is replaced unless it was
// edited meanwhile. The paste is one step of the field's undo history and reaches the owner as
// typing does (the field's `textChanged`). A paste that finds no text changes nothing, and one
// that comes back after the field was hidden, disabled or made read-only is dropped. A paste asked
// while another is on its way is taken for the same one.
class TextFieldSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* field READ field WRITE setField NOTIFY fieldChanged)
    Q_PROPERTY(bool pasting READ pasting NOTIFY pastingChanged)

public:
    explicit TextFieldSupport(QObject* parent = nullptr);
    ~TextFieldSupport() override;

    // Where the fields of the views that `engine` makes take the text they paste; null: nowhere,
    // and pastes insert nothing. The source must outlive that use.
    static void usePasteSource(QQmlEngine& engine, PasteTextSource* source);

    QQuickItem* field() const { return field_; }
    void setField(QQuickItem* field);
    // A paste was asked and its text has not come back yet.
    bool pasting() const { return pending_.has_value(); }

    Q_INVOKABLE QString text() const;
    // Where a caret at `caret` in `from` stands once the field's text is rewritten to `to`: the run
    // between their common start and their common end (never splitting a surrogate pair) is what
    // changed; a caret before that run stays, one after it keeps its distance from the end, and one
    // inside it, or at its start, ends after the new run.
    Q_INVOKABLE int caretAfterRewrite(const QString& from, const QString& to, int caret) const;

signals:
    void fieldChanged();
    void pastingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the paste on its way lands, followed through every change of the field since it was
    // asked: the run from `start` to `end` (the selection then) is replaced, or, once that run was
    // edited, the text goes in at `start`.
    struct Pending {
        int start = 0;
        int end = 0;
        QString seen;  // the field's text as of the last change followed
    };

    void paste(PasteTextSource::Selection selection);
    void follow();
    void arrived(std::optional<std::string> text);
    bool editable() const;
    bool shown() const;

    QPointer<QQuickItem> field_;
    QPointer<QTextDocument> document_;
    std::optional<Pending> pending_;
    bool middlePressed_ = false;
    Lifetime lifetime_;
};

}  // namespace penwise
