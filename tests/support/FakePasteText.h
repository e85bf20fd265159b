#pragma once
// The text a paste into our fields reads, without a desktop: the double of the UI and App tests
// (header only, since only tests that link penwise_system include it).

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "System/PasteTextSource.h"

namespace penwise::testing {

// Every read waits until the test answers it (`answer`, oldest first), as an owner that takes its
// time; `immediate` answers at once with the text set, as our own clipboard does.
class FakePasteText final : public PasteTextSource {
public:
    struct Read {
        Selection selection;
        std::function<void(std::optional<std::string>)> done;
    };

    void readText(Selection selection, std::function<void(std::optional<std::string>)> done) override {
        asked.push_back(selection);
        if (immediate) {
            done(*immediate);
            return;
        }
        waiting.push_back({selection, std::move(done)});
    }

    // Hands `text` (nothing: no text, a refusal or a read that ran out) to the oldest read still
    // waiting; false when none waits.
    bool answer(std::optional<std::string> text) {
        if (waiting.empty()) return false;
        auto read = std::move(waiting.front());
        waiting.erase(waiting.begin());
        read.done(std::move(text));
        return true;
    }

    std::vector<Selection> asked;  // every read, in order
    std::vector<Read> waiting;
    std::optional<std::optional<std::string>> immediate;
};

}  // namespace penwise::testing
