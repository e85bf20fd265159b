#pragma once

#include <functional>
#include <optional>
#include <string>

namespace penwise {

// Where a paste into one of our own text fields takes its text: the clipboard (the paste keys),
// or the last selection (X11's PRIMARY, which the middle button and Ctrl+Shift+Insert paste).
// Main thread.
class PasteTextSource {
public:
    enum class Selection { clipboard, primary };

    virtual ~PasteTextSource() = default;

    // Reads the text of `selection` and hands it to `done` once, on the main thread; nothing when
    // the owner offers no text, refuses it or runs out of time. The calling thread never waits
    // for another program; text we own ourselves is at hand and may come before the call returns.
    virtual void readText(Selection selection, std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace penwise
