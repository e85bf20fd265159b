#pragma once

#include <QString>
#include <QTranslator>

#include <cstdint>
#include <memory>
#include <string_view>

namespace penwise {

// The application's texts in `language` ("en", "ru" or "kk"; any other gives English), ready for
// QCoreApplication::installTranslator. Texts are looked up by id with qtTrId / qsTrId.
std::unique_ptr<QTranslator> loadStringTable(std::string_view language);

// The text `id` in the plural form for `n` (a count beyond int's range takes the form of its end).
QString countedText(const char* id, std::int64_t n);

}  // namespace penwise
