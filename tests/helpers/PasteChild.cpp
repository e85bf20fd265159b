// Pastes as the application does, from a process of its own that a test can kill:
//   paste-child <text>
// copies <text>, pastes it into the active window with the live paste system, prints
// "pasted 1" (or "pasted 0" when nothing was posted) and serves the clipboard until stdin
// closes or it is killed.
#include <unistd.h>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdio>

#include "Core/Async/Executor.h"
#include "System/ActiveWindowTracker.h"
#include "System/LivePasteSystem.h"
#include "System/PasteService.h"
#include "System/SystemPasteboard.h"

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    QGuiApplication app(argc, argv);
    penwise::QtExecutor executor;
    penwise::SystemPasteboard pasteboard(executor);
    pasteboard.writeString(argv[1]);
    penwise::LivePasteSystem system;
    penwise::PasteService service(system, executor);
    service.paste(penwise::ActiveWindowTracker::activeWindow(), [](bool posted) {
        std::printf("pasted %d\n", posted ? 1 : 0);
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) QCoreApplication::quit();
    });
    return app.exec();
}
