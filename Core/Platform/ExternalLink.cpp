/*
 * Decides which addresses may leave the application and starts the browser for them. open checks
 * isOpenable before it calls launch, so a subclass's launch receives only http or https addresses
 * with a host.
 */
#include "Core/Platform/ExternalLink.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace penwise {

bool ExternalLinkOpener::isOpenable(const Url& url) {
    return (url.scheme() == "https" || url.scheme() == "http") && !url.host().empty();
}

bool LinkRule::allows(const Url& url) const {
    if (!ExternalLinkOpener::isOpenable(url)) return false;
    if (url.scheme() == "https") return true;
    // Only http gets this far, so a service configured with https admits no http address at all.
    return url.scheme() == service_.scheme() && url.host() == service_.host() && url.port() == service_.port();
}

bool ExternalLinkOpener::open(const Url& url) { return isOpenable(url) && launch(url); }

bool XdgLinkOpener::launch(const Url& url) {
    // No shell: the address is one argument, whatever characters it holds.
    return QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{QString::fromStdString(url.text())});
}

}  // namespace penwise
