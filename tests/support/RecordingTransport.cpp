/*
 * Keeps one mutex and one condition variable behind each wait, so a test thread and the threads
 * inside send() can step each other along. An exchange is recorded first, then may be held, then
 * either waits on the test's clock or goes to the scripted reply or the inner transport.
 */
#include "tests/support/RecordingTransport.h"

#include <chrono>

namespace penwise::testing {

std::shared_ptr<RecordingTransport> RecordingTransport::answering(int status, std::string body) {
    return std::make_shared<RecordingTransport>([=](const HTTPRequest&, std::stop_token) {
        return std::expected<HTTPResponse, TransportError>(HTTPResponse{status, {}, body});
    });
}

std::shared_ptr<RecordingTransport> RecordingTransport::unanswered() {
    // make_shared can't reach the private default constructor, hence the plain new.
    std::shared_ptr<RecordingTransport> transport(new RecordingTransport());
    transport->unanswered_ = true;
    return transport;
}

std::expected<HTTPResponse, TransportError> RecordingTransport::send(const HTTPRequest& request, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    sent_.push_back(request);
    // The empty check matters because every address ends with an empty suffix.
    if (!held_.empty() && request.url.ends_with(held_)) {
        ++holding_;
        changed_.notify_all();
        // released_ is never reset, so after release() a later matching exchange passes straight
        // through.
        changed_.wait(lock, [&] { return released_; });
    }
    if (unanswered_) {
        const double started = now_;
        ++waiting_;
        changed_.notify_all();
        // Each look at the clock is counted and announced for advance(). Started at 10 with a
        // time-out of 30, the wait ends once now_ reaches 40.
        const bool passed = changed_.wait(lock, stop, [&] {
            ++evaluations_;
            changed_.notify_all();
            return now_ - started >= request.timeout;
        });
        --waiting_;
        if (!passed) return std::unexpected(TransportError{TransportError::Kind::cancelled, "stopped"});
        return std::unexpected(TransportError{TransportError::Kind::failed, "timed out"});
    }
    // The answer is made without the lock, so a slow one doesn't block other exchanges or the
    // test's calls.
    lock.unlock();
    if (reply_) return reply_(request, std::move(stop));
    return inner_->send(request, std::move(stop));
}

std::vector<HTTPRequest> RecordingTransport::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<double> RecordingTransport::timeouts() const {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (const auto& request : sent_) out.push_back(request.timeout);
    return out;
}

void RecordingTransport::hold(std::string suffix) {
    std::lock_guard lock(mutex_);
    held_ = std::move(suffix);
}

bool RecordingTransport::waitForHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return holding_ > 0; });
}

void RecordingTransport::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

bool RecordingTransport::advance(double seconds) {
    std::unique_lock lock(mutex_);
    now_ += seconds;
    // Taken under the lock before waking anyone, so a higher count proves that a waiter saw the
    // new time.
    const int seen = evaluations_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return evaluations_ > seen || waiting_ == 0; });
    return waiting_ > 0;
}

bool RecordingTransport::waitUntilWaiting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ > 0; });
}

}  // namespace penwise::testing
