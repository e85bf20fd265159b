#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace penwise {

// An absolute URL of the form scheme://host[:port][/path][?query][#fragment] (file:///path for
// local files). The text is kept as given; the parts are read by a strict parser of our own that
// takes only what a browser and libcurl read the same way, and refuses the rest:
// - the scheme is letters, digits, "+", "-" and "." after a letter, reported in lower case;
// - no user information, no IPv6 literal, no percent sign in the host; the host is labels of
//   letters, digits and inner hyphens, or an IPv4 address in its four-number form;
// - a port is 1 to 65535, written without leading zeros;
// - only printable ASCII that RFC 3986 allows, valid percent escapes, and no "." or ".."
//   path segment (written plainly or escaped);
// - nothing for http, https or any other scheme without a host; a file URL has no host, query
//   or fragment.
class Url {
public:
    using QueryItems = std::vector<std::pair<std::string, std::string>>;

    // Gives nothing for text that is not such a URL.
    static std::optional<Url> parse(std::string_view text);

    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }  // empty when there is none
    const std::string& path() const { return path_; }  // "/" when the URL has none
    std::optional<int> port() const { return port_; }

    // The same URL with another path (percent-encoded as needed) and query (none when empty);
    // nothing when the parts cannot be put together.
    std::optional<Url> withPathAndQuery(const std::string& path, const QueryItems& query) const;
    // The same URL with another path, taken as written; the query is kept. Nothing when the
    // result is not a URL.
    std::optional<Url> withPath(const std::string& path) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    // The URL put together from its parts with another path and query; nothing for a file URL
    // with a relative path or a query.
    std::optional<std::string> assembled(std::string_view path, std::string_view query) const;

    std::string text_, scheme_, host_, path_, query_, fragment_;
    std::optional<int> port_;
};

}  // namespace penwise
