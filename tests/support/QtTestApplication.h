#pragma once

#include <QApplication>
#include <QByteArray>

#include <cerrno>

namespace penwise::testing {

// The process's QApplication for tests that need windows: created on first use on `platform`
// (kept as it is when QT_QPA_PLATFORM is set already and `platform` is empty), with Qt Quick's
// software renderer, and kept until the process ends, since Qt's own objects outlive every test.
// Header-only, so that only the programs that show windows link Qt Widgets.
inline void ensureQtApplication(const QByteArray& platform) {
    if (QCoreApplication::instance() != nullptr) return;
    if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform);
    qputenv("QT_QUICK_BACKEND", "software");
    // Named after the test program, as its windows' class is.
    static int argc = 1;
    static char* argv[] = {program_invocation_short_name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
}

}  // namespace penwise::testing
