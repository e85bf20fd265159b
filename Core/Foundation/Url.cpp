/*
 * Splits a URL into checked parts and builds changed URLs from them. Parsing peels the text from
 * the left for scheme and authority, then cuts fragment and query off the end, leaving the path;
 * the first part that breaks a rule ends it without a result. The character and host helpers hold
 * those rules. Both functions that change a URL assemble new text and send it through the same
 * parser, so a changed URL meets the same rules as a parsed one.
 */
#include "Core/Foundation/Url.h"

#include <charconv>

namespace penwise {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Path, query and fragment text: RFC 3986's characters with valid percent escapes. `extra` are
// the delimiters the part may hold besides ":" and "@".
bool isPartText(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two characters must follow the percent sign: "%4" fails because 0 + 2 reaches its
            // size of 2, while "%41" passes.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && c != ':' && c != '@' &&
                   extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// "." and "..", also escaped ("%2e", "%2E"): a browser drops or climbs them where libcurl may not.
bool isDotSegment(std::string_view segment) {
    // Counts dots, each plain or escaped, so ".%2e" counts two and is a dot segment. "..." counts
    // three and an empty segment none, so both are allowed.
    std::size_t dots = 0;
    for (std::size_t i = 0; i < segment.size(); ++dots) {
        if (segment[i] == '.') {
            ++i;
        } else if (segment.substr(i, 3) == "%2e" || segment.substr(i, 3) == "%2E") {
            i += 3;
        } else {
            return false;
        }
    }
    return dots == 1 || dots == 2;
}

bool isPath(std::string_view path) {
    if (path.empty()) return true;
    if (path.front() != '/' || !isPartText(path, "/")) return false;
    // `<=` also visits the empty segment after a final slash, and std::min turns "no further
    // slash" into the end of the text.
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (isDotSegment(path.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// An IPv4 address as four decimal numbers 0 to 255 without leading zeros.
bool isDottedQuad(std::string_view host) {
    // Relies on isHost having refused labels with a leading hyphen: from_chars would read "-1" as
    // a number, and only the upper bound is tested here.
    int parts = 0;
    for (std::size_t start = 0; start <= host.size(); ++parts) {
        const std::size_t end = std::min(host.find('.', start), host.size());
        const std::string_view part = host.substr(start, end - start);
        int value = -1;
        // from_chars must stop exactly at the part's end, which refuses trailing letters as in
        // "1a". At most three digits cannot overflow an int.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0') ||
            std::from_chars(part.data(), part.data() + part.size(), value).ptr != part.data() + part.size() ||
            value > 255)
            return false;
        start = end + 1;
    }
    return parts == 4;
}

// Labels of letters, digits and inner hyphens. A host whose last label starts with a digit is
// read as a number by browsers (and libcurl turns "127.1" or "0x7f.1" into "127.0.0.1"), so it
// must be a plain dotted quad.
bool isHost(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    std::string_view last;
    for (std::size_t start = 0; start <= host.size();) {
        const std::size_t end = std::min(host.find('.', start), host.size());
        const std::string_view label = host.substr(start, end - start);
        // Refusing empty labels rules out a trailing dot and guarantees that `last` has a first
        // character below.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!isAlpha(c) && !isDigit(c) && c != '-') return false;
        last = label;
        start = end + 1;
    }
    // "127.1" ends in the label "1" and has only two parts, so it fails; "1.example" ends in a
    // letter label and passes.
    return !isDigit(last.front()) || isDottedQuad(host);
}

std::optional<int> portNumber(std::string_view text) {
    int value = 0;
    // from_chars accepts a minus sign, so the first character must be a digit. Refusing a leading
    // "0" also excludes port 0, and five digits at most keep the value within an int.
    if (text.empty() || text.size() > 5 || text.front() == '0' || !isDigit(text.front()) ||
        std::from_chars(text.data(), text.data() + text.size(), value).ptr != text.data() + text.size() ||
        value > 65535)
        return std::nullopt;
    return value;
}

// Percent-encodes all but the unreserved characters (and "/" in a path), with lower-case hex.
void appendEncoded(std::string& out, std::string_view text, bool keepSlash, bool spaceAsPlus, bool keepFirstEquals) {
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : text) {
        // char may be signed; without the cast, bytes from 0x80 up would give negative indexes
        // into `hex`.
        const auto byte = static_cast<unsigned char>(c);
        if (c == ' ' && spaceAsPlus) {
            out.push_back('+');
        } else if (isUnreserved(c) || (c == '/' && keepSlash) || (c == '=' && keepFirstEquals)) {
            // Only the first "=" separates name from value. "k=a=b c" in query form becomes
            // "k=a%3db+c".
            if (c == '=') keepFirstEquals = false;
            out.push_back(c);
        } else {
            out += {'%', hex[byte >> 4], hex[byte & 0x0f]};
        }
    }
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 40 || !isAlpha(text.front())) return std::nullopt;
    Url url;
    for (const char c : text.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        url.scheme_.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);

    // The authority must be cut off first, so that a colon in the path or query is not taken for
    // the port's.
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    rest.remove_prefix(authorityEnd);
    if (url.scheme_ == "file") {
        if (!authority.empty()) return std::nullopt;
    } else {
        // With no colon, substr(0, npos) takes the whole authority as host. User information or a
        // second colon ends up in the host, where isHost refuses "@" and ":".
        const std::size_t portColon = authority.rfind(':');
        const std::string_view host = authority.substr(0, portColon);
        if (!isHost(host)) return std::nullopt;
        url.host_ = host;
        if (portColon != std::string_view::npos) {
            url.port_ = portNumber(authority.substr(portColon + 1));
            if (!url.port_) return std::nullopt;
        }
    }

    // libcurl drops the query and fragment of a file URL; the text would say more than the parts.
    if (url.scheme_ == "file" && rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    // The fragment goes before the query because it may itself contain "?": in "/a#b?c" the
    // fragment is "b?c" and there is no query.
    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment_ = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
        if (!isPartText(url.fragment_, "/?")) return std::nullopt;
    }
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query_ = rest.substr(question + 1);
        rest = rest.substr(0, question);
        if (!isPartText(url.query_, "/?")) return std::nullopt;
    }
    if (!isPath(rest) || (url.scheme_ == "file" && rest.empty())) return std::nullopt;
    url.path_ = rest.empty() ? "/" : std::string(rest);
    url.text_ = text;
    return url;
}

std::optional<std::string> Url::assembled(std::string_view path, std::string_view query) const {
    // An empty scheme means a Url that did not come from parse().
    if (scheme_.empty() || (scheme_ == "file" && (!path.starts_with('/') || !query.empty()))) return std::nullopt;
    std::string out = scheme_ + "://" + host_;
    if (port_) out += ":" + std::to_string(*port_);
    if (!path.starts_with('/')) out += '/';
    out += path;
    if (!query.empty()) out += "?" + std::string(query);
    // The fragment is carried over whatever path and query are passed.
    if (!fragment_.empty()) out += "#" + fragment_;
    return out;
}

std::optional<Url> Url::withPath(const std::string& path) const {
    // Parsing again catches what the caller's raw path may hold, such as a space or a ".."
    // segment.
    const auto text = assembled(path, query_);
    return text ? Url::parse(*text) : std::nullopt;
}

std::optional<Url> Url::withPathAndQuery(const std::string& path, const QueryItems& query) const {
    std::string encodedPath = path.starts_with('/') ? "" : "/", encodedQuery;
    // The path is taken as unescaped text: an existing "%20" would become "%2520". Dots are not
    // escaped, so a ".." segment still makes the final parse fail.
    appendEncoded(encodedPath, path, true, false, false);
    for (const auto& [name, value] : query) {
        if (!encodedQuery.empty()) encodedQuery += '&';
        appendEncoded(encodedQuery, name + "=" + value, false, true, true);
    }
    const auto text = assembled(encodedPath, encodedQuery);
    return text ? Url::parse(*text) : std::nullopt;
}

}  // namespace penwise
