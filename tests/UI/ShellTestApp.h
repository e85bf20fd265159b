#pragma once

namespace penwise::testing {

// The process's QApplication for the panel and menu tests: created on first use on the offscreen
// platform (unless the process already has one) with Qt Quick's software renderer, and kept until
// the process ends.
void ensureOffscreenApp();

}  // namespace penwise::testing
