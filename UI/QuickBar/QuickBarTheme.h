#pragma once

#include <QColor>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace penwise {

// The quick bar's colours, as the views read them through their `theme` property. One object
// per view; switching between the light and the dark set changes its colours in place, so every
// binding that reads them follows. The card is see-through only where a compositor blends it.
class QuickBarTheme final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The quick bar's view gives its colours to its items.")
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY changed)
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor card READ card NOTIFY changed)
    Q_PROPERTY(QColor field READ field NOTIFY changed)
    Q_PROPERTY(QColor control READ control NOTIFY changed)
    Q_PROPERTY(QColor controlPressed READ controlPressed NOTIFY changed)
    // Borders and hover fills are drawn from these at a low opacity, so that they read on either card.
    Q_PROPERTY(QColor edge READ edge NOTIFY changed)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY changed)
    Q_PROPERTY(double shadowOpacity READ shadowOpacity NOTIFY changed)

public:
    struct Colors {
        QColor primary, secondary, accent, onAccent, orange, red, card, field, control, controlPressed, edge, shadow;
        double shadowOpacity = 0;
    };

    // The light or the dark set; the card is see-through (`translucent`) only where a compositor
    // draws what lies behind the window.
    static Colors colors(bool dark, bool translucent);
    // The same set by name, as the tests compare them.
    static QVariantMap colorMap(bool dark, bool translucent);

    QuickBarTheme(bool dark, bool translucent, QObject* parent = nullptr);

    void setDark(bool dark);
    bool dark() const { return dark_; }
    // The window's compositor came or went (the card's see-through follows it).
    void setTranslucent(bool translucent);
    bool translucent() const { return translucent_; }

    QColor primary() const { return colors_.primary; }
    QColor secondary() const { return colors_.secondary; }
    QColor accent() const { return colors_.accent; }
    QColor onAccent() const { return colors_.onAccent; }
    QColor orange() const { return colors_.orange; }
    QColor red() const { return colors_.red; }
    QColor card() const { return colors_.card; }
    QColor field() const { return colors_.field; }
    QColor control() const { return colors_.control; }
    QColor controlPressed() const { return colors_.controlPressed; }
    QColor edge() const { return colors_.edge; }
    QColor shadow() const { return colors_.shadow; }
    double shadowOpacity() const { return colors_.shadowOpacity; }

signals:
    void changed();

private:
    bool dark_;
    bool translucent_;
    Colors colors_;
};

}  // namespace penwise
