#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace penwise {

// Where the quick panel appears.
enum class PanelPlacement { top, bottom, remembered };
// The application's appearance.
enum class AppearancePreference { system, light, dark };

std::string_view rawValue(PanelPlacement placement);
std::optional<PanelPlacement> panelPlacementFromRawValue(std::string_view raw);
std::string_view rawValue(AppearancePreference appearance);
std::optional<AppearancePreference> appearanceFromRawValue(std::string_view raw);

// The global shortcut as it is stored: a key code and the modifier bits (command 0x100,
// shift 0x200, option 0x800, control 0x1000), both unsigned 32-bit.
struct StoredShortcut {
    std::uint32_t keyCode = 49;
    std::uint32_t modifiers = 0x800;

    // Option+Space, the default.
    static constexpr StoredShortcut optionSpace() { return {49, 0x800}; }
    bool operator==(const StoredShortcut&) const = default;
};

// The panel's remembered anchor, in fractions of the screen's visible frame (x from the left,
// y from the bottom).
struct PanelPosition {
    double x = 0;
    double y = 0;
    bool operator==(const PanelPosition&) const = default;
};

// The user's preferences. Every preference is read once from the settings file when the object
// is made and written back, atomically, on every assignment (also of an equal value), so nothing
// needs saving at exit. An assignment of the value already held stores it and emits nothing.
// A missing, damaged or oddly typed value reads as its default and stays in the file until that
// preference is next assigned. A file that cannot be read at all (not a JSON object, or too large)
// gives every default and is moved aside to "<file>.damaged" before the first write replaces it.
// One running instance writes the file. Main thread only.
//
// The file is one JSON object keyed by "settings.shortcut", "settings.placement", ...; the
// shortcut and the remembered position keep their own JSON (an object, an array of two numbers)
// as the value of their key.
class AppSettings final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings are built by the application.")
    Q_PROPERTY(int shortcutKeyCode READ shortcutKeyCode NOTIFY shortcutChanged)
    Q_PROPERTY(int shortcutModifiers READ shortcutModifiers NOTIFY shortcutChanged)
    Q_PROPERTY(QString placement READ placementName WRITE setPlacementName NOTIFY placementChanged)
    Q_PROPERTY(QVariant rememberedPosition READ rememberedPositionValue WRITE setRememberedPositionValue NOTIFY
                   rememberedPositionChanged)
    Q_PROPERTY(QString appearance READ appearanceName WRITE setAppearanceName NOTIFY appearanceChanged)
    Q_PROPERTY(bool offerCopiedText READ offerCopiedText WRITE setOfferCopiedText NOTIFY offerCopiedTextChanged)
    Q_PROPERTY(bool closeAfterCopy READ closeAfterCopy WRITE setCloseAfterCopy NOTIFY closeAfterCopyChanged)
    Q_PROPERTY(bool pasteAfterCopy READ pasteAfterCopy WRITE setPasteAfterCopy NOTIFY pasteAfterCopyChanged)
    Q_PROPERTY(QString dictationLanguage READ dictationLanguageName WRITE setDictationLanguageName NOTIFY
                   dictationLanguageChanged)
    Q_PROPERTY(QString lastRecipient READ lastRecipientName WRITE setLastRecipientName NOTIFY lastRecipientChanged)

public:
    static constexpr std::string_view shortcutKey = "settings.shortcut";
    static constexpr std::string_view placementKey = "settings.placement";
    static constexpr std::string_view rememberedPositionKey = "settings.rememberedPosition";
    static constexpr std::string_view appearanceKey = "settings.appearance";
    static constexpr std::string_view offerCopiedTextKey = "settings.offerCopiedText";
    static constexpr std::string_view closeAfterCopyKey = "settings.closeAfterCopy";
    static constexpr std::string_view pasteAfterCopyKey = "settings.pasteAfterCopy";
    static constexpr std::string_view dictationLanguageKey = "settings.dictationLanguage";
    static constexpr std::string_view lastRecipientKey = "settings.lastRecipient";

    // A settings file larger than this is not read (all defaults).
    static constexpr std::uintmax_t maximumFileBytes = 1 << 20;

    // Reads `file`; writes nothing.
    explicit AppSettings(std::filesystem::path file, QObject* parent = nullptr);

    // $XDG_CONFIG_HOME/PenWise/settings.json (~/.config when the variable is unset or not absolute).
    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const { return file_; }
    // Where a file that could not be read is kept: the file's name with ".damaged" added.
    std::filesystem::path damagedFile() const;

    StoredShortcut shortcut() const { return shortcut_; }
    PanelPlacement placement() const { return placement_; }
    std::optional<PanelPosition> rememberedPosition() const { return rememberedPosition_; }
    AppearancePreference appearance() const { return appearance_; }
    bool offerCopiedText() const { return offerCopiedText_; }
    bool closeAfterCopy() const { return closeAfterCopy_; }
    bool pasteAfterCopy() const { return pasteAfterCopy_; }
    // "auto", "ru", "kk" or "en".
    const std::string& dictationLanguage() const { return dictationLanguage_; }
    // Whatever was stored, unchecked; "client" when nothing was.
    const std::string& lastRecipient() const { return lastRecipient_; }

    void setShortcut(StoredShortcut value);
    void setPlacement(PanelPlacement value);
    void setRememberedPosition(std::optional<PanelPosition> value);
    // Where the user dragged the panel, and the placement that uses it from now on: one write.
    void rememberPosition(PanelPosition value);
    void setAppearance(AppearancePreference value);
    void setOfferCopiedText(bool value);
    void setCloseAfterCopy(bool value);
    void setPasteAfterCopy(bool value);
    // Other values than the four language codes are ignored.
    void setDictationLanguage(std::string_view value);
    void setLastRecipient(std::string value);

    // The same for the views.
    int shortcutKeyCode() const { return static_cast<int>(shortcut_.keyCode); }
    int shortcutModifiers() const { return static_cast<int>(shortcut_.modifiers); }
    Q_INVOKABLE void setShortcutKeys(uint keyCode, uint modifiers) { setShortcut({keyCode, modifiers}); }
    QString placementName() const;
    void setPlacementName(const QString& value);
    // A QPointF, or null for none.
    QVariant rememberedPositionValue() const;
    void setRememberedPositionValue(const QVariant& value);
    QString appearanceName() const;
    void setAppearanceName(const QString& value);
    QString dictationLanguageName() const { return QString::fromStdString(dictationLanguage_); }
    void setDictationLanguageName(const QString& value) { setDictationLanguage(value.toStdString()); }
    QString lastRecipientName() const { return QString::fromStdString(lastRecipient_); }
    void setLastRecipientName(const QString& value) { setLastRecipient(value.toStdString()); }

signals:
    void shortcutChanged();
    void placementChanged();
    void rememberedPositionChanged();
    void appearanceChanged();
    void offerCopiedTextChanged();
    void closeAfterCopyChanged();
    void pasteAfterCopyChanged();
    void dictationLanguageChanged();
    void lastRecipientChanged();

private:
    void read();
    // Puts `value` under `key` (none removes the key) and writes the whole file.
    void persist(std::string_view key, std::optional<nlohmann::json> value);
    void write();
    // Moves a file that could not be read aside, so that the first write keeps a copy of it.
    void keepDamagedFile();

    std::filesystem::path file_;
    bool damaged_ = false;  // the file on disk could not be read and is not kept aside yet
    nlohmann::json stored_ = nlohmann::json::object();

    StoredShortcut shortcut_ = StoredShortcut::optionSpace();
    PanelPlacement placement_ = PanelPlacement::top;
    std::optional<PanelPosition> rememberedPosition_;
    AppearancePreference appearance_ = AppearancePreference::system;
    bool offerCopiedText_ = true;
    bool closeAfterCopy_ = true;
    bool pasteAfterCopy_ = false;
    std::string dictationLanguage_ = "auto";
    std::string lastRecipient_ = "client";
};

}  // namespace penwise
