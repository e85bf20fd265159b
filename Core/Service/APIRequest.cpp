/*
 * Produces the bytes of request bodies, either JSON text or a multipart form. Both JSON overloads
 * share one template, which checks the whole value before any text is written. The form is built
 * in one string, fields before files.
 */
#include "Core/Service/APIRequest.h"

#include <cmath>

namespace penwise {
namespace {

template <class J>
bool encodable(const J& value, int depth = 0) {
    // Bounds the recursion: the root is at depth 0, so a value at depth 512 still passes and one
    // at 513 makes the whole body unencodable.
    if (depth > 512) return false;
    if (value.is_number_float()) return std::isfinite(value.template get<double>());
    if (value.is_structured())
        for (const auto& element : value)
            if (!encodable(element, depth + 1)) return false;
    return !value.is_discarded() && !value.is_binary();
}

template <class J>
std::string encode(const J& value) {
    // One bad element replaces everything: {"a": 1, "b": NaN} becomes "{}", not an object with
    // only "a".
    if (!encodable(value)) return "{}";
    return json::dump(value);
}

}  // namespace

std::string encodeJSONBody(const json::Json& value) { return encode(value); }
std::string encodeJSONBody(const json::OrderedJson& value) { return encode(value); }

std::string MultipartForm::encoded() const {
    static constexpr std::string_view crlf = "\r\n";
    std::string out;
    // The size is an upper estimate that spares regrowth. The closing line needs 6 bytes besides
    // the boundary; the fixed text of a field takes 90 and that of a file 78, so 96 covers either.
    std::size_t size = boundary.size() + 8;
    for (const auto& [name, value] : fields) size += boundary.size() + name.size() + value.size() + 96;
    for (const auto& file : files)
        size +=
            boundary.size() + file.name.size() + file.fileName.size() + file.contentType.size() + file.data.size() + 96;
    out.reserve(size);
    for (const auto& [name, value] : fields) {
        out.append("--").append(boundary).append(crlf);
        out.append("Content-Disposition: form-data; name=\"").append(name).append("\"").append(crlf);
        out.append("Content-Type: text/plain; charset=utf-8").append(crlf);
        // The empty line ends the part's headers; without it the value would be read as another
        // header.
        out.append(crlf);
        out.append(value).append(crlf);
    }
    for (const auto& file : files) {
        out.append("--").append(boundary).append(crlf);
        out.append("Content-Disposition: form-data; name=\"")
            .append(file.name)
            .append("\"; filename=\"")
            .append(file.fileName)
            .append("\"")
            .append(crlf);
        out.append("Content-Type: ").append(file.contentType).append(crlf);
        out.append(crlf);
        out.append(file.data).append(crlf);
    }
    out.append("--").append(boundary).append("--").append(crlf);
    return out;
}

}  // namespace penwise
