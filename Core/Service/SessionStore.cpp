/*
 * Turns the signed-in session into JSON bytes and back, and keeps them in the secure store beside
 * a separate device identifier. Loading treats every failure as "no session", while deviceID()
 * reports store errors, so that a passing fault does not replace the identifier.
 */
#include "Core/Service/SessionStore.h"

#include "Core/Foundation/Text.h"
#include "Core/Foundation/Uuid.h"

namespace penwise {

bool SessionTokens::needsRefresh(Date date, double leeway) const {
    // With 30 seconds left and a leeway of 60 this is true; with exactly 60 left it is false.
    return secondsBetween(date, accessExpiresAt) < leeway;
}

json::Json SessionTokens::toJson() const {
    json::Json j = {
        {"accessToken", accessToken},
        {"refreshToken", refreshToken},
        {"accessExpiresAt", formatRFC3339Date(accessExpiresAt)},
        {"deviceID", deviceID},
        {"userID", userID},
    };
    if (refreshExpiresAt) j["refreshExpiresAt"] = formatRFC3339Date(*refreshExpiresAt);
    if (email) j["email"] = *email;
    return j;
}

json::Result<SessionTokens> SessionTokens::fromJson(const json::Json& j) {
    json::ObjectReader r(j);
    // The values go by position, so they must follow the member order of SessionTokens; two
    // swapped strings would still compile.
    SessionTokens tokens{
        r.required<std::string>("accessToken"), r.required<std::string>("refreshToken"),
        r.required<Date>("accessExpiresAt"),    r.optional<Date>("refreshExpiresAt"),
        r.required<std::string>("deviceID"),    r.required<std::string>("userID"),
        r.optional<std::string>("email"),
    };
    return r.finish(std::move(tokens));
}

std::optional<SessionTokens> SessionStore::load() const {
    auto stored = store_->read(sessionKey);
    // The outer test is a failed read, the inner one a missing item.
    if (!stored || !*stored) return std::nullopt;
    const Bytes& bytes = **stored;
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed) return std::nullopt;
    auto tokens = SessionTokens::fromJson(*parsed);
    if (!tokens) return std::nullopt;
    return *tokens;
}

std::expected<void, SecureStoreError> SessionStore::save(const SessionTokens& tokens) {
    const std::string text = json::dump(tokens.toJson());
    return store_->write(Bytes(text.begin(), text.end()), sessionKey);
}

void SessionStore::clear() { (void)store_->remove(sessionKey); }

std::expected<std::string, SecureStoreError> SessionStore::deviceID() {
    auto stored = store_->read(deviceIDKey);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
        const Bytes& bytes = **stored;
        std::string text(bytes.begin(), bytes.end());
        // An unusable identifier falls through and is overwritten by the new one below.
        if (!text.empty() && text::isValidUtf8(text)) return text;
    }
    std::string id = makeUuid();
    if (auto written = store_->write(Bytes(id.begin(), id.end()), deviceIDKey); !written)
        return std::unexpected(written.error());
    return id;
}

void SessionStore::rememberDeviceID(const std::string& id) {
    // An empty text would replace a good identifier, and the next deviceID() would then make a new
    // one.
    if (id.empty()) return;
    (void)store_->write(Bytes(id.begin(), id.end()), deviceIDKey);
}

}  // namespace penwise
