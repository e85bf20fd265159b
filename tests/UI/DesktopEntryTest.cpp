// The launcher entry and the application icon the build installs: the entry passes the desktop's
// own validator, names an icon that exists and draws, and the autostart entry names the same icon.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSvgRenderer>

#include <map>

#include "AppDriver/Subprocess.h"
#include "System/LoginItem.h"
#include "UI/AppIdentity.h"
#include "tests/UI/ShellTestApp.h"

namespace penwise {
namespace {

const QString dataFolder = QStringLiteral(PENWISE_SOURCE_DIR "/data");

// The keys of the entry's main group.
std::map<QString, QString> entryKeys(const QString& text) {
    std::map<QString, QString> keys;
    for (const QString& line : text.split(u'\n')) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && !line.startsWith(u'#')) keys[line.left(equals)] = line.mid(equals + 1);
    }
    return keys;
}

TEST(DesktopEntry, PassesTheValidator) {
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("desktop-file-validate"),
                    {dataFolder + QStringLiteral("/kz.penwise.desktop.desktop")});
    if (!validator.waitForStarted())
        PENWISE_SESSION_MISSING("desktop-file-validate did not start (desktop-file-utils)");
    ASSERT_TRUE(validator.waitForFinished());
    // Hints and warnings are printed with a zero exit status: none is acceptable either.
    EXPECT_EQ(validator.exitCode(), 0);
    EXPECT_EQ(validator.readAll().toStdString(), "");
}

TEST(DesktopEntry, NamesTheApplicationInEachLanguageAndItsIcon) {
    QFile file(dataFolder + QStringLiteral("/kz.penwise.desktop.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto keys = entryKeys(QString::fromUtf8(file.readAll()));
    EXPECT_EQ(keys.at(QStringLiteral("Name")), QStringLiteral("Pen Wise"));
    EXPECT_EQ(keys.at(QStringLiteral("Exec")), QStringLiteral("penwise"));
    for (const char* comment : {"Comment", "Comment[ru]", "Comment[kk]"})
        EXPECT_FALSE(keys.at(QString::fromLatin1(comment)).trimmed().isEmpty()) << comment;

    // The icon is found by the name the entry gives, and it draws something opaque in its middle.
    const QString icon = keys.at(QStringLiteral("Icon"));
    testing::ensureOffscreenApp();
    QSvgRenderer svg(dataFolder + QStringLiteral("/icons/") + icon + QStringLiteral(".svg"));
    ASSERT_TRUE(svg.isValid()) << icon.toStdString();
    for (const int side : {16, 256}) {
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        painter.end();
        EXPECT_EQ(qAlpha(image.pixel(side / 2, side / 2)), 255) << side;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << side;  // the tile's corner is rounded off
    }

    // The autostart entry shows the same icon.
    EXPECT_EQ(entryKeys(QString::fromStdString(LoginItem::desktopEntry("/usr/bin/penwise"))).at(QStringLiteral("Icon")),
              icon);
}

// The desktop matches the application's windows to the installed entry by the name the
// application gives, and the windows (and the About pane) show the entry's icon.
TEST(DesktopEntry, TheApplicationNamesItsEntryAndShowsItsIcon) {
    testing::ensureOffscreenApp();
    applyApplicationIdentity();
    EXPECT_TRUE(QFile::exists(dataFolder + u'/' + QGuiApplication::desktopFileName() + QStringLiteral(".desktop")))
        << QGuiApplication::desktopFileName().toStdString();
    QFile file(dataFolder + QStringLiteral("/kz.penwise.desktop.desktop"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(entryKeys(QString::fromUtf8(file.readAll())).at(QStringLiteral("Icon")),
              QGuiApplication::desktopFileName());
    const QIcon icon = QGuiApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(QSize(56, 56)).toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(qAlpha(image.pixel(28, 28)), 255);
}

}  // namespace
}  // namespace penwise
