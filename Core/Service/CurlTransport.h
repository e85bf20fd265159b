#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "Core/Service/HTTPTransport.h"

namespace penwise {

// The live transport, over libcurl, as an ephemeral session: no cookies, no
// cache, TLS peer and host verification on, redirects never followed (a bearer token never
// leaves for another host), only http and https.
//
// Time-outs: each request's own `timeout` is the longest it may go without progress
// (connecting included); the whole exchange is capped at three times the transport's time-out
// (the resource time-out: 90 s for the 30 s the composition root passes), whatever longer
// time-out a request asks for. The caller's stop token aborts a transfer at once.
//
// An answer's body (after decompression) is kept up to `maximumBodyBytes`; a longer one
// aborts the transfer and fails (reason "answer too large"), so that no answer, however long
// or endless, can fill the memory.
class CurlTransport final : public HTTPTransport {
public:
    // More than the service's largest answer: its answers are JSON of a few kilobytes.
    static constexpr std::size_t defaultMaximumBodyBytes = 8 * 1024 * 1024;

    explicit CurlTransport(double timeout = 30, std::size_t maximumBodyBytes = defaultMaximumBodyBytes);
    ~CurlTransport() override;

    double timeout() const { return timeout_; }
    double resourceTimeout() const { return timeout_ * 3; }
    std::size_t maximumBodyBytes() const { return maximumBodyBytes_; }

    std::expected<HTTPResponse, TransportError> send(const HTTPRequest& request, std::stop_token stop) override;

private:
    struct Shared;
    double timeout_;
    std::size_t maximumBodyBytes_;
    std::once_flag sharedOnce_;
    std::unique_ptr<Shared> shared_;  // made with the first request
};

}  // namespace penwise
