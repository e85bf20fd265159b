#pragma once

#include <memory>

#include "Foundation/Url.h"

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

// Opens addresses with xdg-open, started detached with the address as its only argument.
class XdgLinkOpener final : public ExternalLinkOpener {
protected:
    bool launch(const Url& url) override;
};

}  // namespace penwise
