#include "UI/AppIdentity.h"

#include <QGuiApplication>

// The icon sits in a static library; this reference keeps it in every program.
static void initIdentityResources() { Q_INIT_RESOURCE(penwise_identity); }

namespace penwise {

QIcon applicationIcon() {
    initIdentityResources();
    return QIcon(QStringLiteral(":/penwise/identity/%1.svg").arg(QLatin1String(desktopEntryName)));
}

void applyApplicationIdentity() {
    QGuiApplication::setDesktopFileName(QLatin1String(desktopEntryName));
    QGuiApplication::setWindowIcon(applicationIcon());
}

}  // namespace penwise
