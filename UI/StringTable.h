#pragma once

#include <QTranslator>

#include <memory>
#include <string_view>

namespace penwise {

// The application's texts in `language` ("en", "ru" or "kk"; any other gives English), ready for
// QCoreApplication::installTranslator. Texts are looked up by id with qtTrId / qsTrId.
std::unique_ptr<QTranslator> loadStringTable(std::string_view language);

}  // namespace penwise
