/*
 * Supplies the quick bar's light and dark colour sets and keeps one theme object's current set in
 * step with its two switches. Each setter ignores an unchanged value, otherwise stores it,
 * rebuilds the whole set and emits the one signal that the colour properties share. The static
 * functions give the same sets without an object.
 */
#include "UI/QuickBar/QuickBarTheme.h"

namespace penwise {

QuickBarTheme::Colors QuickBarTheme::colors(bool dark, bool translucent) {
    // Works on its own copy of the colour. Alpha 236 of 255 leaves the card about 93% opaque;
    // without translucency it keeps QColor's default of 255.
    const auto card = [translucent](QColor color) {
        if (translucent) color.setAlpha(236);
        return color;
    };
    // Designated initialisers must follow the member order of Colors, in both sets.
    if (dark)
        return {.primary = QColor(0xf2, 0xf2, 0xf7),
                .secondary = QColor(0x9d, 0x9d, 0xa4),
                .accent = QColor(0x3b, 0x82, 0xf6),
                .onAccent = QColor(0xff, 0xff, 0xff),
                .orange = QColor(0xff, 0x9f, 0x0a),
                .red = QColor(0xff, 0x6b, 0x61),
                .card = card(QColor(0x26, 0x26, 0x28)),
                .field = QColor(0x1c, 0x1c, 0x1e),
                .control = QColor(0x3a, 0x3a, 0x3c),
                .controlPressed = QColor(0x4a, 0x4a, 0x4d),
                .edge = QColor(0xff, 0xff, 0xff),
                .shadow = QColor(0x00, 0x00, 0x00),
                .shadowOpacity = 0.4};
    return {.primary = QColor(0x1d, 0x1d, 0x1f),
            .secondary = QColor(0x6b, 0x6b, 0x72),
            .accent = QColor(0x25, 0x63, 0xeb),
            .onAccent = QColor(0xff, 0xff, 0xff),
            .orange = QColor(0xc9, 0x5f, 0x00),
            .red = QColor(0xd9, 0x30, 0x25),
            .card = card(QColor(250, 250, 251)),
            .field = QColor(0xff, 0xff, 0xff),
            .control = QColor(0xff, 0xff, 0xff),
            .controlPressed = QColor(0xe4, 0xe4, 0xe7),
            .edge = QColor(0x00, 0x00, 0x00),
            .shadow = QColor(0x00, 0x00, 0x00),
            .shadowOpacity = 0.18};
}

// The keys repeat the property names, so a colour added to Colors has to be added here by hand as
// well.
QVariantMap QuickBarTheme::colorMap(bool dark, bool translucent) {
    const Colors set = colors(dark, translucent);
    return {{QStringLiteral("primary"), set.primary},
            {QStringLiteral("secondary"), set.secondary},
            {QStringLiteral("accent"), set.accent},
            {QStringLiteral("onAccent"), set.onAccent},
            {QStringLiteral("orange"), set.orange},
            {QStringLiteral("red"), set.red},
            {QStringLiteral("card"), set.card},
            {QStringLiteral("field"), set.field},
            {QStringLiteral("control"), set.control},
            {QStringLiteral("controlPressed"), set.controlPressed},
            {QStringLiteral("edge"), set.edge},
            {QStringLiteral("shadow"), set.shadow},
            {QStringLiteral("shadowOpacity"), set.shadowOpacity}};
}

QuickBarTheme::QuickBarTheme(bool dark, bool translucent, QObject* parent)
    : QObject(parent), dark_(dark), translucent_(translucent), colors_(colors(dark, translucent)) {}

void QuickBarTheme::setDark(bool dark) {
    if (dark == dark_) return;
    dark_ = dark;
    // The new set is in place before the signal, because bindings read the getters again while it
    // is emitted.
    colors_ = colors(dark_, translucent_);
    emit changed();
}

void QuickBarTheme::setTranslucent(bool translucent) {
    if (translucent == translucent_) return;
    translucent_ = translucent;
    // Only the card's alpha differs afterwards.
    colors_ = colors(dark_, translucent_);
    emit changed();
}

}  // namespace penwise
