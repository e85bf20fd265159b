/*
 * Splits a multipart/form-data body into its parts. `parseMultipart` takes the boundary from the
 * content type, then walks from delimiter to delimiter, reading each part's headers and copying
 * its body; `parameter` picks single values out of header values. Malformed framing gives nullopt
 * for the whole body, not the parts found so far.
 */
#include "StandIn/Multipart.h"

#include <algorithm>
#include <cctype>

namespace penwise::standin {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The parameter is an unsigned char because tolower is undefined for negative values other
    // than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The value of `parameter` in a header value such as `form-data; name="audio"`.
std::optional<std::string> parameter(std::string_view header, std::string_view name) {
    // Only the header's side is lowered, so `name` must come in lower case. Matching starts right
    // after a semicolon and its spaces, so `name=` is not found inside `filename=`.
    const std::string wanted = std::string(name) + "=";
    std::size_t at = 0;
    while ((at = header.find(';', at)) != std::string_view::npos) {
        ++at;
        while (at < header.size() && header[at] == ' ') ++at;
        if (lower(header.substr(at, wanted.size())) != wanted) continue;
        std::string_view value = header.substr(at + wanted.size());
        if (value.starts_with('"')) {
            const auto end = value.find('"', 1);
            if (end == std::string_view::npos) return std::nullopt;
            return std::string(value.substr(1, end - 1));
        }
        return std::string(value.substr(0, value.find(';')));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<FormPart>> parseMultipart(std::string_view body, std::string_view contentType) {
    if (!lower(contentType).starts_with("multipart/form-data")) return std::nullopt;
    const auto boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->empty()) return std::nullopt;

    const std::string delimiter = "--" + *boundary;
    std::vector<FormPart> parts;
    std::size_t at = body.find(delimiter);
    if (at != 0) return std::nullopt;
    while (true) {
        std::size_t start = at + delimiter.size();
        if (body.substr(start, 2) == "--") return parts;  // the closing delimiter
        if (body.substr(start, 2) != "\r\n") return std::nullopt;
        start += 2;
        // The line break before a delimiter counts as part of it, so it stays out of the part's
        // body, while other line breaks in the body are kept.
        const std::size_t next = body.find("\r\n" + delimiter, start);
        if (next == std::string_view::npos) return std::nullopt;
        const std::string_view part = body.substr(start, next - start);
        const std::size_t split = part.find("\r\n\r\n");
        if (split == std::string_view::npos) return std::nullopt;

        FormPart form;
        std::string_view headers = part.substr(0, split);
        while (!headers.empty()) {
            // The last header line has no line break left, so both its end and the step past it
            // are clamped to the size.
            const std::size_t end = std::min(headers.find("\r\n"), headers.size());
            const std::string_view line = headers.substr(0, end);
            headers.remove_prefix(std::min(end + 2, headers.size()));
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string name = lower(line.substr(0, colon));
            std::string_view value = line.substr(colon + 1);
            while (value.starts_with(' ')) value.remove_prefix(1);
            if (name == "content-disposition") {
                form.name = parameter(value, "name").value_or("");
                form.fileName = parameter(value, "filename");
            } else if (name == "content-type") {
                form.contentType = std::string(value);
            }
        }
        form.body = std::string(part.substr(split + 4));
        parts.push_back(std::move(form));
        // Steps over the line break so that `at` is on the delimiter's dashes again, as the top of
        // the loop expects.
        at = next + 2;
    }
}

}  // namespace penwise::standin
