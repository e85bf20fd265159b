#pragma once

class QQmlEngine;

namespace penwise {

// Makes the QML modules of the views known to `engine`: PenWise (the C++ types the views are
// given: the models, their presentations, the settings, the colours) and the views' own modules
// PenWise.QuickBar and PenWise.Settings, which the program carries as resources under
// qrc:/qt/qml. Safe to call for any number of engines, any number of times.
void useQmlModules(QQmlEngine& engine);

}  // namespace penwise
