/*
 * Keeps the application's preferences in memory and mirrors them in one JSON file. Reading happens
 * once, at construction, and fills both the typed fields and the whole parsed document. Each
 * setter updates its field, puts the value into that document, rewrites the file and then emits
 * its signal if the value changed. Because the document is kept whole, keys this code does not
 * know survive a rewrite. A file that cannot be parsed is moved aside before the first write
 * replaces it.
 */
#include "UI/Shared/AppSettings.h"

#include "Voice/Types/VoiceTypes.h"

#include <QByteArray>
#include <QPointF>
#include <QSaveFile>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "Core/Foundation/Json.h"
#include "Core/Foundation/Log.h"

namespace penwise {

namespace {

const Logger& logger() {
    static const Logger log("settings");
    return log;
}

bool isDictationLanguage(std::string_view value) { return dictationLanguage(value).has_value(); }

// Both numbers or nothing: an object with a `keyCode` but no `modifiers` gives no shortcut, and
// the caller then uses the default combination.
std::optional<StoredShortcut> shortcutFromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto keyCode = j.find("keyCode");
    const auto modifiers = j.find("modifiers");
    if (keyCode == j.end() || modifiers == j.end()) return std::nullopt;
    auto key = json::Decode<std::uint32_t>::from(*keyCode);
    auto mods = json::Decode<std::uint32_t>::from(*modifiers);
    if (!key || !mods) return std::nullopt;
    return StoredShortcut{*key, *mods};
}

std::optional<PanelPosition> positionFromJson(const nlohmann::json& j) {
    // Exactly two numbers are accepted, whole or fractional: [120, 40.5] gives x 120 and y 40.5,
    // while [120] gives no position.
    if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number()) return std::nullopt;
    return PanelPosition{j[0].get<double>(), j[1].get<double>()};
}

// The string under `key`, when it is one.
const std::string* storedString(const nlohmann::json& stored, std::string_view key) {
    // The result points into the document, so it holds only until that entry is changed or
    // removed; callers use or copy it at once.
    const auto it = stored.find(key);
    if (it == stored.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

bool storedBool(const nlohmann::json& stored, std::string_view key, bool fallback) {
    const auto it = stored.find(key);
    // Only a real JSON boolean counts; 1 or "true" gives the fallback.
    if (it == stored.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

}  // namespace

// These names are what the file holds, so renaming one makes stored choices fall back to the
// default. They must stay string literals, because `placementName` reads them up to the
// terminating zero.
std::string_view rawValue(PanelPlacement placement) {
    switch (placement) {
    case PanelPlacement::top:
        return "top";
    case PanelPlacement::bottom:
        return "bottom";
    case PanelPlacement::remembered:
        return "remembered";
    }
    return "top";
}

std::optional<PanelPlacement> panelPlacementFromRawValue(std::string_view raw) {
    // Searching through `rawValue` keeps both directions in step, but a new enumerator has to be
    // added to this list or it can never be read back. The comparison is exact: "Top" is not
    // found.
    for (auto p : {PanelPlacement::top, PanelPlacement::bottom, PanelPlacement::remembered})
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

std::string_view rawValue(AppearancePreference appearance) {
    switch (appearance) {
    case AppearancePreference::system:
        return "system";
    case AppearancePreference::light:
        return "light";
    case AppearancePreference::dark:
        return "dark";
    }
    return "system";
}

// Works as the placement lookup does, and the settings pane's choice passes through it too, so an
// unlisted name cannot be chosen.
std::optional<AppearancePreference> appearanceFromRawValue(std::string_view raw) {
    for (auto a : {AppearancePreference::system, AppearancePreference::light, AppearancePreference::dark})
        if (rawValue(a) == raw) return a;
    return std::nullopt;
}

AppSettings::AppSettings(std::filesystem::path file, QObject* parent) : QObject(parent), file_(std::move(file)) {
    read();
}

std::filesystem::path AppSettings::defaultFile() {
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is ignored and HOME is tried next. With HOME at /home/user the
    // result is /home/user/.config/PenWise/settings.json.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "PenWise" / "settings.json";
}

// Emits no signals, since it runs in the constructor before anyone can be connected. One bad value
// does not make the file damaged: that setting alone falls back, and its stored entry stays until
// its setter replaces it.
void AppSettings::read() {
    std::error_code error;
    const auto size = std::filesystem::file_size(file_, error);
    if (error) return;  // no file yet: every default
    // Only marks the file. It is moved at the first write, so a run that changes no setting leaves
    // it where it is.
    const auto damaged = [this](std::string_view why) {
        damaged_ = true;
        logger().error("settings file " + std::string(why) + "; using defaults, the file is kept as " +
                       damagedFile().filename().string());
    };
    // Checked before reading, so an oversized file is never loaded into memory.
    if (size > maximumFileBytes) {
        damaged("too large");
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object()) {
        damaged("unreadable");
        return;
    }
    stored_ = std::move(*parsed);

    // A missing key leaves the member's initial value; a key with an unusable value gives the
    // default combination.
    if (auto it = stored_.find(shortcutKey); it != stored_.end())
        shortcut_ = shortcutFromJson(*it).value_or(StoredShortcut::optionSpace());
    if (auto s = storedString(stored_, placementKey))
        placement_ = panelPlacementFromRawValue(*s).value_or(PanelPlacement::top);
    if (auto it = stored_.find(rememberedPositionKey); it != stored_.end()) rememberedPosition_ = positionFromJson(*it);
    if (auto s = storedString(stored_, appearanceKey))
        appearance_ = appearanceFromRawValue(*s).value_or(AppearancePreference::system);
    offerCopiedText_ = storedBool(stored_, offerCopiedTextKey, true);
    closeAfterCopy_ = storedBool(stored_, closeAfterCopyKey, true);
    pasteAfterCopy_ = storedBool(stored_, pasteAfterCopyKey, false);
    // An unknown language is passed over and the member keeps its initial value.
    if (auto s = storedString(stored_, dictationLanguageKey); s && isDictationLanguage(*s)) dictationLanguage_ = *s;
    if (auto s = storedString(stored_, lastRecipientKey)) lastRecipient_ = *s;
}

// No value means the key is removed, so the next start finds it absent. Every call rewrites the
// whole file.
void AppSettings::persist(std::string_view key, std::optional<nlohmann::json> value) {
    if (value)
        stored_[std::string(key)] = std::move(*value);
    else
        stored_.erase(std::string(key));
    write();
}

std::filesystem::path AppSettings::damagedFile() const {
    auto kept = file_;
    // Appended to the full name without a separator: settings.json becomes settings.json.damaged.
    kept += ".damaged";
    return kept;
}

void AppSettings::keepDamagedFile() {
    if (!damaged_) return;
    // Cleared before the rename, so the move is tried once and later writes cannot push a good
    // file over the kept copy.
    damaged_ = false;
    std::error_code error;
    std::filesystem::rename(file_, damagedFile(), error);
    if (error) logger().error("damaged settings file could not be kept: " + error.message());
}

void AppSettings::write() {
    // Has to come before the save, whose commit would replace the damaged file.
    keepDamagedFile();
    std::error_code error;
    const auto folder = file_.parent_path();
    // Only a folder created here is restricted to its owner; the permissions of an existing one
    // are left alone.
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (!error)
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
    }
    // Written to a temporary file beside it and renamed over it: a crash leaves the old file or
    // the new one, never half of either.
    QSaveFile out(QString::fromStdString(file_.string()));
    const std::string text = stored_.dump(2) + "\n";
    // The steps stop at the first failure, so a short write is never committed and the old file
    // stays. The failure is only logged: memory keeps the new value, and the next successful write
    // includes it because the whole document is written.
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !out.commit()) {
        logger().error("settings file could not be written");
    }
}

// The pattern of the setters: compare, assign, persist, then emit, so listeners already find the
// new value in memory. An equal value is still written, which puts a default into the file
// explicitly, but emits nothing.
void AppSettings::setShortcut(StoredShortcut value) {
    const bool changed = value != shortcut_;
    shortcut_ = value;
    persist(shortcutKey, nlohmann::json{{"keyCode", value.keyCode}, {"modifiers", value.modifiers}});
    if (changed) emit shortcutChanged();
}

void AppSettings::setPlacement(PanelPlacement value) {
    const bool changed = value != placement_;
    placement_ = value;
    persist(placementKey, std::string(rawValue(value)));
    if (changed) emit placementChanged();
}

void AppSettings::setRememberedPosition(std::optional<PanelPosition> value) {
    const bool changed = value != rememberedPosition_;
    rememberedPosition_ = value;
    if (value)
        persist(rememberedPositionKey, nlohmann::json::array({value->x, value->y}));
    else
        persist(rememberedPositionKey, std::nullopt);
    if (changed) emit rememberedPositionChanged();
}

// Sets position and placement together with a single write. Both fields are updated before either
// signal, so a listener to one never sees the other's old value.
void AppSettings::rememberPosition(PanelPosition value) {
    // An empty remembered position counts as different from any value.
    const bool positionChanged = value != rememberedPosition_;
    const bool placementChanged = placement_ != PanelPlacement::remembered;
    rememberedPosition_ = value;
    placement_ = PanelPlacement::remembered;
    stored_[std::string(rememberedPositionKey)] = nlohmann::json::array({value.x, value.y});
    stored_[std::string(placementKey)] = std::string(rawValue(placement_));
    write();
    if (positionChanged) emit rememberedPositionChanged();
    // The local flag hides the signal of the same name, hence the explicit `this`.
    if (placementChanged) emit this->placementChanged();
}

void AppSettings::setAppearance(AppearancePreference value) {
    const bool changed = value != appearance_;
    appearance_ = value;
    persist(appearanceKey, std::string(rawValue(value)));
    if (changed) emit appearanceChanged();
}

void AppSettings::setOfferCopiedText(bool value) {
    const bool changed = value != offerCopiedText_;
    offerCopiedText_ = value;
    persist(offerCopiedTextKey, value);
    if (changed) emit offerCopiedTextChanged();
}

void AppSettings::setCloseAfterCopy(bool value) {
    const bool changed = value != closeAfterCopy_;
    closeAfterCopy_ = value;
    persist(closeAfterCopyKey, value);
    if (changed) emit closeAfterCopyChanged();
}

void AppSettings::setPasteAfterCopy(bool value) {
    const bool changed = value != pasteAfterCopy_;
    pasteAfterCopy_ = value;
    persist(pasteAfterCopyKey, value);
    if (changed) emit pasteAfterCopyChanged();
}

void AppSettings::setDictationLanguage(std::string_view value) {
    // An unsupported language changes nothing, neither memory nor file.
    if (!isDictationLanguage(value)) return;
    const bool changed = value != dictationLanguage_;
    dictationLanguage_ = std::string(value);
    persist(dictationLanguageKey, dictationLanguage_);
    if (changed) emit dictationLanguageChanged();
}

void AppSettings::setLastRecipient(std::string value) {
    const bool changed = value != lastRecipient_;
    lastRecipient_ = std::move(value);
    persist(lastRecipientKey, lastRecipient_);
    if (changed) emit lastRecipientChanged();
}

QString AppSettings::placementName() const { return QString::fromUtf8(rawValue(placement_).data()); }

void AppSettings::setPlacementName(const QString& value) {
    // A name that matches no placement is ignored and the current one stays.
    if (auto p = panelPlacementFromRawValue(value.toStdString())) setPlacement(*p);
}

QVariant AppSettings::rememberedPositionValue() const {
    // An invalid variant reaches QML as undefined, which tells "no position" apart from the point
    // (0, 0).
    if (!rememberedPosition_) return {};
    return QPointF(rememberedPosition_->x, rememberedPosition_->y);
}

void AppSettings::setRememberedPositionValue(const QVariant& value) {
    // Undefined and null from QML both clear the position. Any other value that cannot become a
    // point is ignored, so a wrong type does not erase what was remembered.
    if (!value.isValid() || value.isNull()) {
        setRememberedPosition(std::nullopt);
        return;
    }
    if (!value.canConvert<QPointF>()) return;
    const auto point = value.toPointF();
    setRememberedPosition(PanelPosition{point.x(), point.y()});
}

QString AppSettings::appearanceName() const { return QString::fromUtf8(rawValue(appearance_).data()); }

void AppSettings::setAppearanceName(const QString& value) {
    // Stores the choice and announces it, but does not call the host to restyle windows as
    // `chooseAppearance` in the presentation does.
    if (auto a = appearanceFromRawValue(value.toStdString())) setAppearance(*a);
}

}  // namespace penwise
