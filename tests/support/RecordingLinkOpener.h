#pragma once
// The browser without a desktop: the link opener's double.

#include <string>
#include <vector>

#include "Core/Platform/ExternalLink.h"

namespace penwise::testing {

// Records each address it is handed to the desktop, in order, and says it opened.
class RecordingLinkOpener final : public ExternalLinkOpener {
public:
    std::vector<std::string> opened;

protected:
    bool launch(const Url& url) override {
        opened.push_back(url.text());
        return true;
    }
};

}  // namespace penwise::testing
