#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace penwise {

// An absolute URL. The text is kept as given; the parts are read through libcurl's parser.
class Url {
public:
    using QueryItems = std::vector<std::pair<std::string, std::string>>;

    // Gives nothing for text that is not an absolute URL with a scheme.
    static std::optional<Url> parse(std::string_view text);

    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }  // empty when there is none
    const std::string& path() const { return path_; }
    std::optional<int> port() const { return port_; }

    // The same URL with another path (percent-encoded as needed) and query (none when empty);
    // nothing when the parts cannot be put together.
    std::optional<Url> withPathAndQuery(const std::string& path, const QueryItems& query) const;
    // The same URL with another path, taken as written; the query is kept. Nothing when the
    // result is not a URL.
    std::optional<Url> withPath(const std::string& path) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    std::string text_, scheme_, host_, path_;
    std::optional<int> port_;
};

}  // namespace penwise
