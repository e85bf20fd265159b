#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <QGuiApplication>

#include "AppDriver/DesktopSession.h"

namespace penwise::bench {

// A private X desktop of the benchmark program's own (Xvfb and openbox), with the program's Qt
// application on it: started on first use and kept for the program's life. `session` is null, with
// `error` saying why, when it could not start.
struct GuiDesktop {
    std::unique_ptr<testing::DesktopSession> session;
    std::string error;
};

inline GuiDesktop& guiDesktop(const char* program) {
    static GuiDesktop desktop = [program] {
        GuiDesktop d;
        d.session = testing::DesktopSession::start({}, d.error);
        if (!d.session) return d;
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static std::string name = program;
        static int argc = 1;
        static char* argv[] = {name.data(), nullptr};
        new QGuiApplication(argc, argv);
        return d;
    }();
    return desktop;
}

}  // namespace penwise::bench
