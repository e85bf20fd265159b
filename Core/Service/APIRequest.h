#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Core/Foundation/Json.h"

namespace penwise {

// A multipart/form-data body: text fields first, then files, whatever the order
// in which they were added. Bytes are held in std::string.
struct MultipartForm {
    struct File {
        std::string name;
        std::string fileName;
        std::string contentType;
        std::string data;
        bool operator==(const File&) const = default;
    };

    // The boundary must not occur in any value or file; that is not checked.
    explicit MultipartForm(std::string boundary) : boundary(std::move(boundary)) {}

    void add(std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); }
    void addFile(std::string name, std::string fileName, std::string contentType, std::string data) {
        files.push_back(File{std::move(name), std::move(fileName), std::move(contentType), std::move(data)});
    }

    // "multipart/form-data; boundary=" followed by the boundary.
    std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
    // The body bytes; never fails.
    std::string encoded() const;

    std::string boundary;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<File> files;

    bool operator==(const MultipartForm&) const = default;
};

// The JSON text of a request body. A value that cannot be encoded (a number that is not
// finite, a value whose toJson throws) gives "{}", the empty object.
std::string encodeJSONBody(const json::Json& value);
std::string encodeJSONBody(const json::OrderedJson& value);

template <class T>
concept JSONEncodable = requires(const T& value) {
    {value.toJson()};
};

// One call to the service. A value record, safe to copy between threads.
struct APIRequest {
    struct JSONBody {
        std::string bytes;  // UTF-8 JSON
        bool operator==(const JSONBody&) const = default;
    };
    struct NoBody {
        bool operator==(const NoBody&) const = default;
    };
    using Body = std::variant<JSONBody, MultipartForm, NoBody>;

    std::string method;  // "GET" or "POST"
    std::string path;    // begins with "/", appended to the base URL's path
    Body body = NoBody{};
    // True: sent with the session's access token, through the refresh rules.
    bool authenticated = false;
    std::optional<std::string> idempotencyKey;  // the "Idempotency-Key" header when present
    std::optional<double> timeout;              // seconds; 30 when none

    APIRequest(std::string method, std::string path, Body body = NoBody{}, bool authenticated = false,
               std::optional<std::string> idempotencyKey = std::nullopt, std::optional<double> timeout = std::nullopt)
        : method(std::move(method)),
          path(std::move(path)),
          body(std::move(body)),
          authenticated(authenticated),
          idempotencyKey(std::move(idempotencyKey)),
          timeout(timeout) {}

    // A request whose body is `value` as JSON: a json::Json, a json::OrderedJson, or a record
    // with `toJson()` giving one of them. Every JSON request of the system is built this way.
    template <class T>
    static APIRequest json(std::string method, std::string path, const T& value, bool authenticated,
                           std::optional<std::string> idempotencyKey = std::nullopt,
                           std::optional<double> timeout = std::nullopt) {
        return APIRequest(std::move(method), std::move(path), JSONBody{encodeBody(value)}, authenticated,
                          std::move(idempotencyKey), timeout);
    }

    bool operator==(const APIRequest&) const = default;

private:
    template <class T>
    static std::string encodeBody(const T& value) {
        if constexpr (std::same_as<T, ::penwise::json::Json> || std::same_as<T, ::penwise::json::OrderedJson>) {
            return encodeJSONBody(value);
        } else {
            static_assert(JSONEncodable<T>, "APIRequest::json needs a JSON value or a record with toJson()");
            try {
                return encodeJSONBody(value.toJson());
            } catch (...) {
                return "{}";
            }
        }
    }
};

}  // namespace penwise
