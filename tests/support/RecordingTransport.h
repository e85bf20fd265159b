#pragma once
// The service's exchanges without the network: the transport double of the tests that do not
// talk to the stand-in server (StubServer) over the real one, or that watch what reaches it.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Service/HTTPTransport.h"

namespace penwise::testing {

// Records every request it is handed, then answers as scripted, or passes the exchange on to a
// real transport. Its switches: exchanges to one address are held until the test lets them go,
// and exchanges can go unanswered until their time-out passes on a clock the test moves.
class RecordingTransport final : public HTTPTransport {
public:
    using Reply = std::function<std::expected<HTTPResponse, TransportError>(const HTTPRequest&, std::stop_token)>;

    explicit RecordingTransport(Reply reply) : reply_(std::move(reply)) {}
    explicit RecordingTransport(std::shared_ptr<HTTPTransport> inner) : inner_(std::move(inner)) {}
    // Answers every exchange with `status` and `body`.
    static std::shared_ptr<RecordingTransport> answering(int status, std::string body = {});
    // Answers nothing: an exchange fails once its request's own time-out has passed on the test's
    // clock (advance()), as libcurl's does in real time; a stop ends it as cancelled.
    static std::shared_ptr<RecordingTransport> unanswered();

    std::expected<HTTPResponse, TransportError> send(const HTTPRequest& request, std::stop_token stop) override;

    // What it was handed, in order, and each request's time-out.
    std::vector<HTTPRequest> sent() const;
    std::vector<double> timeouts() const;

    // Exchanges whose address ends with `suffix` wait, stop or not (as a server's answer may come
    // just as the transfer is being aborted), until release().
    void hold(std::string suffix);
    // Waits (20 s at most) until an exchange is held.
    bool waitForHeld();
    void release();

    // Moves the clock of unanswered exchanges and returns once a waiting one has looked at it:
    // whether one still waits.
    bool advance(double seconds);
    // Waits (10 s at most) until an unanswered exchange waits.
    bool waitUntilWaiting();

private:
    RecordingTransport() = default;

    Reply reply_;
    std::shared_ptr<HTTPTransport> inner_;
    bool unanswered_ = false;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<HTTPRequest> sent_;
    std::string held_;  // the suffix; empty: nothing is held
    int holding_ = 0;
    bool released_ = false;
    double now_ = 0;
    int waiting_ = 0;
    int evaluations_ = 0;
};

}  // namespace penwise::testing
