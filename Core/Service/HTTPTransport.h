#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace penwise {

// Header fields in the order they are sent or were received.
using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// One HTTP exchange as the service client hands it to a transport. Bodies are bytes held in a
// std::string.
struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    HTTPHeaders headers;
    std::optional<std::string> body;  // none: no body at all
    // Seconds the exchange may go without progress (connecting included) before it fails.
    double timeout = 30;
};

struct HTTPResponse {
    int status = 0;
    HTTPHeaders headers;
    std::string body;

    // The first header of that name, matched without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

struct TransportError {
    enum class Kind {
        cancelled,  // the caller's stop token was triggered
        failed,     // anything else: no connection, time-out, TLS, not an HTTP answer
    };
    Kind kind = Kind::failed;
    // A short description for diagnostics; never a header value or a body.
    std::string reason;
    bool operator==(const TransportError&) const = default;
};

// Sends one request and blocks until the answer, a failure, or the caller's stop request.
// Implementations are safe to call from several threads at once.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    virtual std::expected<HTTPResponse, TransportError> send(const HTTPRequest& request, std::stop_token stop) = 0;
};

// True when a header name or value may go on the wire: no CR, LF or NUL (no header injection),
// and a name is a non-empty token.
bool isSafeHeader(std::string_view name, std::string_view value);

}  // namespace penwise
