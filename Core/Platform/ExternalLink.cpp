#include "Platform/ExternalLink.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace penwise {

bool ExternalLinkOpener::isOpenable(const Url& url) {
    return (url.scheme() == "https" || url.scheme() == "http") && !url.host().empty();
}

bool ExternalLinkOpener::open(const Url& url) { return isOpenable(url) && launch(url); }

bool XdgLinkOpener::launch(const Url& url) {
    // No shell: the address is one argument, whatever characters it holds.
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{QString::fromStdString(url.text())});
}

}  // namespace penwise
