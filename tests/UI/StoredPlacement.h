#pragma once

#include <optional>
#include <vector>

#include "UI/QuickPanelController.h"
#include "UI/QuickPanelGeometry.h"

namespace penwise::testing {

// The placement preference as the settings would hold it, with every write recorded.
struct StoredPlacement {
    panelgeometry::Placement placement = panelgeometry::Placement::top;
    std::optional<panelgeometry::Fractions> remembered;
    std::vector<panelgeometry::Fractions> writes;

    QuickPanelController::Preferences preferences() {
        return {[this] { return placement; }, [this] { return remembered; },
                [this](panelgeometry::Fractions f) {
                    remembered = f;
                    placement = panelgeometry::Placement::remembered;
                    writes.push_back(f);
                }};
    }
};

}  // namespace penwise::testing
