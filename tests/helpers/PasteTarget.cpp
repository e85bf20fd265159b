// A window with a text field that reports what it receives: after it is shown and has the
// focus it prints "ready <window id>", then "text <hex of the UTF-8 text>" on every change.
// The WM_CLASS instance can be chosen with -name (Qt's own option).
#include <QApplication>
#include <QPlainTextEdit>
#include <QWindow>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit edit;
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
