#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise::standin {

// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    std::optional<std::string> fileName;
    std::string contentType;
    std::string body;
};

// The parts of a multipart/form-data body, in order; none when the content type is not
// multipart/form-data with a boundary or the body does not hold a closed form.
std::optional<std::vector<FormPart>> parseMultipart(std::string_view body, std::string_view contentType);

}  // namespace penwise::standin
