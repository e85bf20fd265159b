#include "UI/QmlModules.h"

#include <QQmlEngine>

// Generated from the classes marked QML_ELEMENT (UI/CMakeLists.txt). The library is static: this
// reference also keeps the registrations in every program.
void qml_register_types_PenWise();

namespace penwise {

void useQmlModules(QQmlEngine& engine) {
    static const bool registered = [] {
        qml_register_types_PenWise();
        return true;
    }();
    (void)registered;
    const QString modules = QStringLiteral("qrc:/qt/qml");
    if (!engine.importPathList().contains(modules)) engine.addImportPath(modules);
}

}  // namespace penwise
