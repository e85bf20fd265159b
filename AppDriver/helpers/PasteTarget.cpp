// A window with a text field that reports what it receives: after it is shown and has the
// focus it prints "ready <window id>", then "text <hex of the UTF-8 text>" on every change and
// "key <key sequence>" (as Qt names it, e.g. "Ctrl+Shift+V") for every key pressed in it.
// The WM_CLASS instance can be chosen with -name (Qt's own option).
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QWindow>

#include <cstdio>

namespace {

class KeyReporter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QString name = QKeySequence(key->keyCombination()).toString(QKeySequence::PortableText);
            std::printf("key %s\n", name.toUtf8().constData());
            std::fflush(stdout);
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit edit;
    KeyReporter reporter;
    edit.installEventFilter(&reporter);
    edit.setWindowTitle("paste target");
    edit.resize(400, 200);
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&] {
        std::printf("text %s\n", edit.toPlainText().toUtf8().toHex().constData());
        std::fflush(stdout);
    });
    bool announced = false;
    QObject::connect(&app, &QGuiApplication::focusWindowChanged, [&](QWindow* window) {
        if (window && !announced) {
            announced = true;
            std::printf("ready %llu\n", static_cast<unsigned long long>(edit.winId()));
            std::fflush(stdout);
        }
    });
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    return app.exec();
}
