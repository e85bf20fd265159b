#include "ShellTestApp.h"

#include <QApplication>

namespace penwise::testing {

void ensureOffscreenApp() {
    if (QCoreApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    static int argc = 1;
    static char name[] = "penwise_ui_tests";
    static char* argv[] = {name, nullptr};
    // Reachable for the whole process; Qt's own objects outlive every test.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

}  // namespace penwise::testing
