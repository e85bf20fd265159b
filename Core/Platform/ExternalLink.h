#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "Core/Foundation/Url.h"

namespace penwise {

// Hands a web address to the desktop (the user's browser). Only http and https addresses
// with a host are ever handed over; anything else is refused and nothing is opened.
class ExternalLinkOpener {
public:
    virtual ~ExternalLinkOpener() = default;
    // True when the address was handed to the desktop.
    bool open(const Url& url);

    static bool isOpenable(const Url& url);

protected:
    virtual bool launch(const Url& url) = 0;
};

// The one rule for the addresses this application shows as links and opens: https with a host,
// or an address on the service's own origin (the scheme, host and port of its configured base
// address, which may be a local stand-in over plain http). A link is shown exactly when it would
// open.
class LinkRule {
public:
    explicit LinkRule(Url service) : service_(std::move(service)) {}
    bool allows(const Url& url) const;
    bool allows(const std::optional<Url>& url) const { return url && allows(*url); }

private:
    Url service_;
};

// Opens addresses with xdg-open, started detached with the address as its only argument.
class XdgLinkOpener final : public ExternalLinkOpener {
protected:
    bool launch(const Url& url) override;
};

}  // namespace penwise
