#pragma once
// The clipboard without a desktop: the double of the System and App tests (header only, since
// only tests that link penwise_system include it).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Async/Executor.h"
#include "System/ClipboardMonitor.h"

namespace penwise::testing {

// The clipboard as other applications fill it, changed by the test. Quiet at first, as a
// clipboard that cannot tell of changes is; given an executor, each change is told through it,
// as the X server's notice reaches the event loop. Content is at hand unless the test marks it
// `pending` (handOut() brings it in) or lets owners behave as on a desktop (behaveLive()).
class FakePasteboard final : public PasteboardAccess {
public:
    FakePasteboard() = default;
    explicit FakePasteboard(Executor& notices) : notices_(&notices) {}

    // Another application copies `value`, offered as plain text and `extraTypes`; `noticed`
    // false: the notice of the change has not arrived yet.
    void copyElsewhere(const std::string& value, std::vector<std::string> extraTypes = {}, bool noticed = true) {
        ++count;
        text = value;
        offered = {"text/plain"};
        offered.insert(offered.end(), extraTypes.begin(), extraTypes.end());
        data.clear();
        if (noticed) notice();
    }
    // The owner hands its content out now: what waited for it is told.
    void handOut() {
        pending = false;
        for (auto& waiter : std::exchange(waiting, {})) waiter();
    }
    // As on a desktop: each change is told through `executor` as the server's notice, and the
    // copying program hands its content out `delay` after it is first asked for it.
    void behaveLive(Executor& executor, std::chrono::milliseconds delay) {
        notices_ = &executor;
        live_ = true;
        handOutDelay_ = delay;
    }

    std::int64_t changeCount() override {
        ++asked;
        return count;
    }
    std::vector<std::string> types() override {
        ++asked;
        return offered;
    }
    bool isAccessDenied() override { return false; }
    std::optional<std::string> readString() override {
        ++asked;
        ++reads;
        auto result = text;
        if (duringRead) std::exchange(duringRead, nullptr)();
        if (afterRead) std::exchange(afterRead, nullptr)();
        return result;
    }
    std::optional<std::string> readData(const std::string& type) override {
        ++asked;
        auto it = data.find(type);
        if (it == data.end()) return std::nullopt;
        return it->second;
    }
    std::int64_t writeString(const std::string& value) override {
        writes.push_back(value);
        copyElsewhere(value);
        return count;
    }
    void setChangeHandler(std::function<void()> h) override { handler = std::move(h); }
    bool contentReady(std::function<void()> whenReady) override {
        ++asked;
        if (live_) {
            if (inCount_ == count) return true;
            if (whenReady) waiting.push_back(std::move(whenReady));
            ask();
            return false;
        }
        if (pending) waiting.push_back(std::move(whenReady));
        return !pending;
    }
    void fetchAhead() override {
        ++asked;
        fetchedAhead.push_back(count);
        if (live_ && inCount_ != count) ask();
    }

    std::function<void()> handler;
    std::int64_t count = 1;
    std::vector<std::string> offered;
    std::optional<std::string> text;
    std::map<std::string, std::string> data;
    int reads = 0;
    int asked = 0;                     // questions about the content or its count, reads included
    std::function<void()> duringRead;  // runs inside readString (a change while reading)
    std::function<void()> afterRead;
    std::vector<std::string> writes;
    // The owner has not handed the content out yet; handOut() brings it in.
    bool pending = false;
    std::vector<std::function<void()>> waiting;
    // The change counts whose content was fetched before anyone asked.
    std::vector<std::int64_t> fetchedAhead;

private:
    void notice() {
        if (!notices_) return;
        notices_->post([this] {
            if (handler) handler();
        });
    }
    // The owner is asked for the content of this change once and hands it out after the delay,
    // unless the clipboard changed meanwhile.
    void ask() {
        if (askedCount_ == count) return;
        askedCount_ = count;
        notices_->postAfter(handOutDelay_, [this, asked = count] {
            if (count != asked) return;
            inCount_ = asked;
            handOut();
        });
    }

    Executor* notices_ = nullptr;
    bool live_ = false;
    std::chrono::milliseconds handOutDelay_{};
    std::int64_t inCount_ = -1;
    std::int64_t askedCount_ = -1;
};

}  // namespace penwise::testing
