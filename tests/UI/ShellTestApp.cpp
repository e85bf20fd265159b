#include "ShellTestApp.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryFile>

namespace penwise::testing {

void ensureOffscreenApp() {
    if (QCoreApplication::instance() != nullptr) return;
    // Two screens side by side, the second one smaller and lower.
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/penwise-screens-XXXXXX.json"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && config.open()) {
        config.write(R"({"screens": [
            {"name": "left", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96, "logicalBpp": 32, "dpr": 1},
            {"name": "right", "x": 1440, "y": 100, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBpp": 32, "dpr": 1}
        ]})");
        config.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    }
    qputenv("QT_QUICK_BACKEND", "software");
    static int argc = 1;
    static char name[] = "penwise_ui_tests";
    static char* argv[] = {name, nullptr};
    // Reachable for the whole process; Qt's own objects outlive every test.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

}  // namespace penwise::testing
