/*
 * Carries out the HTTP exchanges of the service API and turns their outcome into body bytes or an
 * APIError. send() drops a request that is already cancelled, hands an unauthenticated one
 * straight to perform() and leaves the others to sendAuthenticated(). Two locks split the state:
 * storeMutex_ covers the stored session, mutex_ the tokens in memory. The code here takes them one
 * after the other, never nested, so a slow keyring does not hold up threads that only need the
 * tokens.
 */
#include "Core/Service/APIClient.h"

#include "Core/Foundation/Uuid.h"

namespace penwise {
namespace {

constexpr double defaultTimeout = 30;

// The service's error code as it goes into a log line: printable ASCII only and short, so that
// an odd answer cannot forge or flood log lines.
std::string loggableCode(std::string_view code) {
    std::string out;
    // Spaces are replaced too, so the code stays one word in the line: "BAD CODE" becomes
    // "BAD?CODE". Bytes above 0x7f fail one of the two comparisons whether char is signed or not.
    for (char c : code.substr(0, 64)) out.push_back(c > ' ' && c < 0x7f ? c : '?');
    // An empty code logs as "?", which keeps it apart from the "-" that perform() logs when there
    // is no code.
    return out.empty() ? "?" : out;
}

}  // namespace

// Empty callbacks are replaced here because calling an empty std::function throws; later code can
// then call both without a check.
APIClient::APIClient(AppConfiguration configuration, std::shared_ptr<HTTPTransport> transport, SessionStore sessions,
                     Executor& executor, Now now, LanguageSource languageCode, Restore restore)
    : configuration_(std::move(configuration)),
      transport_(std::move(transport)),
      now_(now ? std::move(now) : Now([] { return SystemClock().now(); })),
      languageCode_(languageCode ? std::move(languageCode) : LanguageSource(&APIClient::preferredLanguage)),
      executor_(executor),
      sessions_(std::move(sessions)) {
    // Sets tokens_ without a lock, since no other thread can know the client before its
    // constructor returns.
    if (restore == Restore::now)
        tokens_ = sessions_.load();
    else
        restorePending_ = true;
}

void APIClient::restoreSession() {
    std::optional<SessionTokens> stored;
    {
        std::lock_guard store(storeMutex_);
        if (!restorePending_) return;
        // Cleared under the same lock as the check and before the load, so of several simultaneous
        // callers just one reads the store.
        restorePending_ = false;
        stored = sessions_.load();
    }
    if (!stored) return;
    std::lock_guard lock(mutex_);
    // The lock was free while the keyring was read, so a session may have been set meanwhile; the
    // stored one must not overwrite it.
    if (!tokens_) tokens_ = std::move(stored);
}

// Copies the identifier out under mutex_ and releases it before turning to the store. The language
// source is then called with no lock held, so it may call back into the client.
std::expected<DeviceDescriptor, SecureStoreError> APIClient::deviceDescriptor() {
    std::optional<std::string> deviceID;
    {
        std::lock_guard lock(mutex_);
        if (tokens_) deviceID = tokens_->deviceID;
    }
    if (!deviceID) {
        std::lock_guard lock(storeMutex_);
        auto stored = sessions_.deviceID();
        if (!stored) return std::unexpected(stored.error());
        deviceID = std::move(*stored);
    }
    return describeDevice(std::move(*deviceID));
}

DeviceDescriptor APIClient::describeDevice(std::string deviceID) const {
    return DeviceDescriptor(std::move(deviceID), configuration_, languageCode_(), DeviceDescriptor::hardwareModel(),
                            DeviceDescriptor::currentTimeZoneIdentifier());
}

std::expected<std::string, APIError> APIClient::send(const APIRequest& request, std::stop_token stop) {
    // A caller that has already given up starts nothing (no refresh either).
    if (stop.stop_requested()) return std::unexpected(APIError::cancelled());
    // The null token means that no Authorization header is sent.
    if (!request.authenticated) return perform(request, nullptr, std::move(stop));
    return sendAuthenticated(request, std::move(stop));
}

std::optional<Url> APIClient::url(std::string_view path) const {
    const Url& base = configuration_.backendBaseURL;
    std::string joined = base.path();
    if (joined.ends_with('/')) joined.pop_back();
    // The path has to bring its own leading slash: "/api/" and "/v1/me" give "/api/v1/me", while
    // "v1/me" would give "/apiv1/me".
    joined += path;
    return base.withPath(joined);
}

std::string APIClient::userAgent() const {
    return "PenWise-macOS/" + configuration_.appVersion + " (build " + configuration_.build + "; macOS " +
           configuration_.osVersion + ")";
}

std::expected<std::string, APIError> APIClient::perform(const APIRequest& request, const std::string* accessToken,
                                                        std::stop_token stop) {
    // Made anew for each exchange, so a repeated request has its own ID in the log while its
    // idempotency key stays the same.
    const std::string requestID = makeUuid();

    const auto target = url(request.path);
    if (!target) {
        log_.notice(request.method + " " + request.path + " failed: offline [" + requestID + "]");
        return std::unexpected(APIError::offline());
    }
    HTTPRequest http;
    http.method = request.method;
    http.url = target->text();
    http.timeout = request.timeout.value_or(defaultTimeout);
    http.headers.emplace_back("Accept", "application/json");
    http.headers.emplace_back("Accept-Language", languageCode_());
    http.headers.emplace_back("User-Agent", userAgent());
    http.headers.emplace_back("X-Request-ID", requestID);
    if (accessToken) http.headers.emplace_back("Authorization", "Bearer " + *accessToken);
    if (request.idempotencyKey) http.headers.emplace_back("Idempotency-Key", *request.idempotencyKey);
    // With neither kind of body, no Content-Type is sent and http.body keeps its default.
    if (const auto* json = std::get_if<APIRequest::JSONBody>(&request.body)) {
        http.headers.emplace_back("Content-Type", "application/json");
        http.body = json->bytes;
    } else if (const auto* form = std::get_if<MultipartForm>(&request.body)) {
        http.headers.emplace_back("Content-Type", form->contentType());
        http.body = form->encoded();
    }

    // The stop token is passed without a move because it is asked again below.
    auto answer = transport_->send(http, stop);
    if (!answer) {
        // A stop request is a cancellation whatever the transport made of it.
        if (answer.error().kind == TransportError::Kind::cancelled || stop.stop_requested())
            return std::unexpected(APIError::cancelled());
        log_.notice(request.method + " " + request.path + " failed: offline [" + requestID + "]");
        return std::unexpected(APIError::offline());
    }
    // Anything outside this range, a redirect status included, goes on to become an error. A 204
    // succeeds with whatever body came, normally an empty one.
    if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);

    const auto retryAfter = answer->header("Retry-After");
    APIError error = apiErrorFromResponse(answer->status, answer->body,
                                          retryAfter ? std::optional<std::string_view>(*retryAfter) : std::nullopt);
    const auto code = error.code();
    // Gives a line such as "GET /v1/me → 401 TOKEN_EXPIRED [request ID]". Only this copy of the
    // code is cleaned; the returned error keeps the original, and the answer's body is not logged.
    log_.notice(request.method + " " + request.path + " → " + std::to_string(answer->status) + " " +
                (code ? loggableCode(*code) : std::string("-")) + " [" + requestID + "]");
    return std::unexpected(std::move(error));
}

// Called by the decoding send() in the header. It logs the path alone, without the answer's
// content, and as an error where perform() uses notices.
void APIClient::logUndecodable(const std::string& path) const { log_.error("undecodable response for " + path); }

}  // namespace penwise
