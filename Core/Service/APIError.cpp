/*
 * Turns a failed HTTP answer into one of the error cases and answers questions about it. The body
 * goes through readEnvelope, the wait time is then filled in from the header or else from the
 * details, and a body that does not fit the envelope becomes invalidResponse. The accessors look
 * into the one variant held by the error and give nothing for a case that lacks the value asked
 * for.
 */
#include "Core/Service/APIError.h"

#include <locale.h>
#include <stdlib.h>

#include <cctype>

namespace penwise {
namespace {

// The error envelope: {"error": {"code": text, "message": text?, "details": {..}?}}.
std::optional<APIError::Server> readEnvelope(int status, std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) return std::nullopt;
    // Read in place: the body comes from outside, and a copy of a value recurses per level.
    const json::Json* error = json::member(*parsed, "error");
    if (!error || !error->is_object()) return std::nullopt;
    json::ObjectReader r(*error);
    APIError::Server server;
    server.status = status;
    server.code = r.required<std::string>("code");
    server.message = r.get<std::string>("message", "");
    // One check covers both reads: a missing code or a message of the wrong type rejects the whole
    // envelope, so no half-filled error gets out.
    if (r.error()) return std::nullopt;
    if (const json::Json* details = json::member(*error, "details")) {
        if (!details->is_object()) return std::nullopt;
        auto value = JSONValue::fromJson(*details);
        if (!value || !value->objectValue()) return std::nullopt;
        server.details = *value->objectValue();
    }
    return server;
}

locale_t cLocale() {
    // Created once, on the first call, and kept for the life of the process, so every parse shares
    // it and no caller may free it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

}  // namespace

APIError APIError::server(int status, std::string code, std::string message, JSONValue::Object details,
                          std::optional<double> retryAfter) {
    return APIError(Server{status, std::move(code), std::move(message), std::move(details), retryAfter});
}

std::optional<int> APIError::status() const {
    if (const auto* s = std::get_if<Server>(&value_)) return s->status;
    if (const auto* i = std::get_if<InvalidResponse>(&value_)) return i->status;
    return std::nullopt;
}

std::optional<std::string> APIError::code() const {
    if (const auto* s = std::get_if<Server>(&value_)) return s->code;
    return std::nullopt;
}

std::optional<JSONValue> APIError::detail(std::string_view key) const {
    const auto* s = std::get_if<Server>(&value_);
    if (!s) return std::nullopt;
    auto it = s->details.find(std::string(key));
    if (it == s->details.end()) return std::nullopt;
    return it->second;
}

std::optional<Duration> APIError::retryAfterDuration() const {
    const auto* s = std::get_if<Server>(&value_);
    if (!s || !s->retryAfter || std::isnan(*s->retryAfter)) return std::nullopt;
    return clampedSeconds(*s->retryAfter);
}

std::string APIError::description() const {
    // kind() is the variant's index cast to Kind, so the enumerators and the alternatives of Value
    // must stay in the same order.
    switch (kind()) {
    case Kind::server: {
        const auto& s = std::get<Server>(value_);
        return "server(" + std::to_string(s.status) + ", " + s.code + ")";
    }
    case Kind::invalidResponse:
        return "invalidResponse(" + std::to_string(*status()) + ")";
    case Kind::offline:
        return "offline";
    case Kind::cancelled:
        return "cancelled";
    case Kind::signedOut:
        return "signedOut";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, const APIError& error) { return out << error.description(); }

std::optional<double> parseRetryAfterHeader(std::string_view value) {
    // strtod skips leading white space by itself, so " 30" has to be refused here. The cast keeps
    // isspace defined for bytes above 127.
    if (value.empty() || std::isspace(static_cast<unsigned char>(value.front()))) return std::nullopt;
    const std::string text(value);  // strtod needs the terminating zero
    char* end = nullptr;
    const double seconds = strtod_l(text.c_str(), &end, cLocale());
    // The first test catches text with no number, the second a leftover tail: "30s" stops after
    // two of three characters and gives none. Signs, "inf" and "nan" are numbers to strtod and
    // pass.
    if (end == text.c_str() || end != text.c_str() + text.size()) return std::nullopt;
    return seconds;
}

APIError apiErrorFromResponse(int status, std::string_view body, std::optional<std::string_view> retryAfterHeader) {
    auto server = readEnvelope(status, body);
    if (!server) return APIError::invalidResponse(status);
    if (retryAfterHeader) server->retryAfter = parseRetryAfterHeader(*retryAfterHeader);
    // The header wins: "30" beats a retry_after_seconds of 60, while an HTTP date does not parse
    // and lets the 60 through.
    if (!server->retryAfter) {
        if (auto it = server->details.find("retry_after_seconds"); it != server->details.end())
            if (auto seconds = it->second.intValue()) server->retryAfter = static_cast<double>(*seconds);
    }
    return APIError::server(server->status, std::move(server->code), std::move(server->message),
                            std::move(server->details), server->retryAfter);
}

}  // namespace penwise
