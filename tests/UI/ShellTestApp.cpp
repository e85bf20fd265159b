#include "tests/UI/ShellTestApp.h"

#include "tests/support/QtTestApplication.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryFile>

namespace penwise::testing {

void ensureOffscreenApp() {
    if (QCoreApplication::instance() != nullptr) return;
    // Two screens side by side, the second one smaller and lower; and a small netbook screen
    // (1024x600) further right, for the views that must fit a low screen.
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/penwise-screens-XXXXXX.json"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && config.open()) {
        config.write(R"({"screens": [
            {"name": "left", "x": 0, "y": 0, "width": 1440, "height": 900, "logicalDpi": 96, "logicalBpp": 32, "dpr": 1},
            {"name": "right", "x": 1440, "y": 100, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBpp": 32, "dpr": 1},
            {"name": "small", "x": 2720, "y": 0, "width": 1024, "height": 600, "logicalDpi": 96, "logicalBpp": 32, "dpr": 1}
        ]})");
        config.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    }
    ensureQtApplication({});
}

}  // namespace penwise::testing
