#include "UI/StringTable.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <string>

// The compiled tables sit in a static library; this reference keeps them in every program.
static void initStringTableResources() { Q_INIT_RESOURCE(penwise_ui_translations); }

namespace penwise {

std::unique_ptr<QTranslator> loadStringTable(std::string_view language) {
    initStringTableResources();
    const std::string code = (language == "ru" || language == "kk") ? std::string(language) : std::string("en");
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QString::fromStdString(":/i18n/penwise_" + code + ".qm"))) return nullptr;
    return translator;
}

QString countedText(const char* id, std::int64_t n) {
    return qtTrId(id, static_cast<int>(std::clamp<std::int64_t>(n, INT_MIN, INT_MAX)));
}

}  // namespace penwise
