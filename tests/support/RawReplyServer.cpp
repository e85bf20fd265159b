/*
 * Listens on a loopback port and serves one connection at a time on its own thread: it collects
 * the request head, records it, sends the fixed reply and closes. `mutex_` guards `heads_`, which
 * the test reads from another thread.
 */
#include "tests/support/RawReplyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace penwise::testing {

RawReplyServer::RawReplyServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address asks for port 0, so the kernel picks a free one and getsockname tells which;
    // `port_` stays 0 if a step fails.
    if (listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, 16) == 0 && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms limit lets the loop notice a stop request even when nobody connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Read the request head (up to the blank line), then answer and close.
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos && !stop.stop_requested()) {
                pollfd c{client, POLLIN, 0};
                if (::poll(&c, 1, 50) <= 0) continue;
                // A head may arrive in several pieces, so they are gathered until the blank line
                // shows up.
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            {
                // Recorded before the reply goes out, so a client that has its answer finds its
                // head in `heads()`.
                std::lock_guard lock(mutex_);
                heads_.push_back(head.substr(0, head.find("\r\n\r\n") + 4));
            }
            (void)::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    });
}

RawReplyServer::~RawReplyServer() {
    thread_.request_stop();
    // Joined before the listener closes, so the thread never polls a closed descriptor.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> RawReplyServer::heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

std::string RawReplyServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace penwise::testing
