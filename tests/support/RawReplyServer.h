#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace penwise::testing {

// A TCP server on 127.0.0.1 that answers each connection with fixed bytes (after reading the
// request head) and closes it: for answers that are not HTTP at all, and to see the exact bytes
// of a request head (httplib drops headers with empty values, for one).
class RawReplyServer {
public:
    explicit RawReplyServer(std::string reply);
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    int port() const { return port_; }
    std::string baseURL() const;
    // The request heads received so far, as raw text up to and including the blank line.
    std::vector<std::string> heads() const;

private:
    std::string reply_;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    int listener_ = -1;
    int port_ = 0;
    std::jthread thread_;
};

}  // namespace penwise::testing
