// Token refresh and session events: the part of APIClient that owns the session.
//
// Locks: `storeMutex_` serialises keyring calls, `mutex_` guards the state; when both are
// taken, `storeMutex_` comes first. Neither is held while the network is used, and `mutex_` is
// never held across a keyring call, the clock, the language source or the event handler.
//
// A refresh is a `Flight`: started by the first request that needs it, run on its own thread,
// joined by every request that needs it meanwhile. In one step under `mutex_` it changes the
// state, ends the flight and posts its event to the executor; the handler runs there later,
// never on the refresh's thread, so a handler may send requests (and refresh again) or destroy
// the client. clearSession() (or install()) ends the flight at once: its waiters get
// `cancelled`, its transfer is aborted, and whatever answer still arrives is dropped: no
// keyring write survives it, no tokens, no `refreshed` event.
#include <algorithm>
#include <iterator>

#include "Core/Crash/CrashRecorder.h"
#include "Core/Service/APIClient.h"

namespace penwise {
namespace {

constexpr const char* refreshPath = "/api/v1/auth/refresh";
constexpr const char* logoutPath = "/api/v1/auth/logout";

bool refusedToken(const APIError& error) {
    const auto* server = error.serverError();
    return server && server->status == 401 &&
           (server->code == APIErrorCode::unauthorized || server->code == APIErrorCode::tokenExpired);
}

}  // namespace

struct APIClient::Flight {
    explicit Flight(SessionTokens replacing) : old(std::move(replacing)) {}
    const SessionTokens old;  // the tokens being replaced
    std::stop_source stop;    // aborts the refresh's transfer
    // Guarded by the client's `mutex_`:
    bool ended = false;  // the result is set; waiters may go
    std::expected<SessionTokens, APIError> result = std::unexpected(APIError::cancelled());
};

APIClient::~APIClient() {
    std::shared_ptr<Flight> flight;
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        lifetime_.end();  // events still queued are dropped; new ones are posted under this lock
        flight = flight_;
        if (flight) finishLocked(flight, std::unexpected(APIError::cancelled()));
        workers = std::move(workers_);
    }
    if (flight) flight->stop.request_stop();
    flightEnded_.notify_all();
    // The refresh threads join here. None of them is this thread: they call no handler.
}

void APIClient::setEventHandler(EventHandler handler) {
    std::lock_guard lock(events_->mutex);
    events_->handler = std::move(handler);
}

bool APIClient::isSignedIn() const {
    std::lock_guard lock(mutex_);
    return tokens_.has_value();
}

std::optional<std::string> APIClient::currentUserID() const {
    std::lock_guard lock(mutex_);
    if (!tokens_) return std::nullopt;
    return tokens_->userID;
}

std::optional<std::string> APIClient::currentEmail() const {
    std::lock_guard lock(mutex_);
    if (!tokens_) return std::nullopt;
    return tokens_->email;
}

std::expected<void, SecureStoreError> APIClient::install(const SessionPayload& payload) {
    const SessionTokens tokens = makeSessionTokens(payload, now_());
    std::shared_ptr<Flight> superseded;
    {
        std::lock_guard store(storeMutex_);
        if (auto saved = sessions_.save(tokens); !saved) return std::unexpected(saved.error());
        sessions_.rememberDeviceID(payload.deviceID);
        std::lock_guard lock(mutex_);
        tokens_ = tokens;
        // A refresh of an earlier session must not overwrite this one.
        if (flight_) {
            superseded = flight_;
            finishLocked(flight_, std::unexpected(APIError::cancelled()));
        }
    }
    if (superseded) {
        superseded->stop.request_stop();
        flightEnded_.notify_all();
    }
    return {};
}

void APIClient::clearSession() {
    std::shared_ptr<Flight> cancelled;
    {
        std::lock_guard lock(mutex_);
        if (flight_) {
            cancelled = flight_;
            finishLocked(flight_, std::unexpected(APIError::cancelled()));
        }
        tokens_.reset();
        postEventLocked(SessionEvent::signedOut());
    }
    if (cancelled) cancelled->stop.request_stop();
    flightEnded_.notify_all();
    // After a refresh's keyring write that may be under way, so that the item stays deleted.
    std::lock_guard store(storeMutex_);
    sessions_.clear();
}

void APIClient::signOut(std::stop_token stop) {
    std::optional<std::string> refreshToken;
    {
        std::lock_guard lock(mutex_);
        if (tokens_) refreshToken = tokens_->refreshToken;
    }
    if (refreshToken && !stop.stop_requested()) {
        json::OrderedJson body = {{"refresh_token", *refreshToken}};
        const auto request = APIRequest::json("POST", logoutPath, body, /*authenticated=*/false, std::nullopt, 10.0);
        (void)perform(request, nullptr, stop);  // the outcome does not matter
    }
    clearSession();
}

std::expected<std::string, APIError> APIClient::sendAuthenticated(const APIRequest& request, std::stop_token stop) {
    std::optional<SessionTokens> tokens;
    {
        std::lock_guard lock(mutex_);
        tokens = tokens_;
    }
    if (!tokens) return std::unexpected(APIError::signedOut());
    if (tokens->needsRefresh(now_(), refreshMargin)) {
        auto fresh = refreshedTokens(tokens->accessToken, stop);
        if (!fresh) return std::unexpected(fresh.error());
        tokens = std::move(*fresh);
    }
    auto answer = perform(request, &tokens->accessToken, stop);
    if (answer || !refusedToken(answer.error())) return answer;
    // Refused: one refresh and one repeat of the same request (same idempotency key).
    auto fresh = refreshedTokens(tokens->accessToken, stop);
    if (!fresh) return std::unexpected(fresh.error());
    return perform(request, &fresh->accessToken, stop);
}

std::expected<SessionTokens, APIError> APIClient::refreshedTokens(const std::string& usedAccessToken,
                                                                  std::stop_token stop) {
    const Date now = now_();
    std::vector<Worker> finished;  // joined after the lock is released (declared before it)
    std::unique_lock lock(mutex_);
    // Another refresh has already replaced the token in question.
    if (tokens_ && tokens_->accessToken != usedAccessToken && !tokens_->needsRefresh(now, refreshMargin))
        return *tokens_;
    if (!flight_) {
        if (!tokens_) return std::unexpected(APIError::signedOut());
        auto flight = std::make_shared<Flight>(*tokens_);
        flight_ = flight;
        auto partition =
            std::stable_partition(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.done->load(); });
        std::move(partition, workers_.end(), std::back_inserter(finished));
        workers_.erase(partition, workers_.end());
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back(Worker{std::jthread([this, flight, done] {
                                      CrashRecorder::ThreadGuard crashStack;
                                      runRefresh(flight);
                                      done->store(true);
                                  }),
                                  done});
    }
    const std::shared_ptr<Flight> flight = flight_;
    // The caller may give up waiting; the refresh goes on for everyone else.
    if (!flightEnded_.wait(lock, stop, [&] { return flight->ended; })) return std::unexpected(APIError::cancelled());
    return flight->result;
}

void APIClient::finishLocked(const std::shared_ptr<Flight>& flight, std::expected<SessionTokens, APIError> result) {
    if (flight->ended) return;
    flight->ended = true;
    flight->result = std::move(result);
    if (flight_ == flight) flight_.reset();
}

void APIClient::runRefresh(const std::shared_ptr<Flight>& flight) {
    auto result = performRefresh(flight);
    {
        std::lock_guard lock(mutex_);
        // Nothing when the flight has ended already: by clearSession(), or with its change.
        finishLocked(flight, std::move(result));
    }
    flightEnded_.notify_all();
}

void APIClient::postEventLocked(SessionEvent event) {
    executor_.post(lifetime_.bind([events = events_, event = std::move(event)] {
        EventHandler handler;
        {
            std::lock_guard lock(events->mutex);
            handler = events->handler;
        }
        if (!handler) return;
        try {
            handler(event);
        } catch (...) {
            // A handler's failure is its own; the client goes on.
        }
    }));
}

std::expected<SessionTokens, APIError> APIClient::performRefresh(const std::shared_ptr<Flight>& flight) {
    json::OrderedJson body = json::OrderedJson::object();
    body["refresh_token"] = flight->old.refreshToken;
    body["device"] = describeDevice(flight->old.deviceID).toJson();  // the session being refreshed
    const APIRequest request = APIRequest::json("POST", refreshPath, body, false);

    // Straight to perform(): the refresh never triggers another refresh.
    auto answer = perform(request, nullptr, flight->stop.get_token());
    if (!answer) {
        const auto* server = answer.error().serverError();
        if (!server || (server->status != 401 && server->status != 403)) return std::unexpected(answer.error());
        // The service ended the session: forget it, then end the flight with the change.
        std::lock_guard store(storeMutex_);
        {
            std::lock_guard lock(mutex_);
            if (flight->ended) return std::unexpected(APIError::signedOut());  // ended locally meanwhile
            tokens_.reset();
        }
        log_.notice("session ended by the server (" + std::to_string(server->status) + ")");
        sessions_.clear();
        std::lock_guard lock(mutex_);
        // clearSession() may have come meanwhile; it has reported the sign-out itself.
        if (!flight->ended) {
            finishLocked(flight, std::unexpected(APIError::signedOut()));
            postEventLocked(SessionEvent::signedOut());
        }
        return std::unexpected(APIError::signedOut());
    }

    auto parsed = json::parse(*answer);
    json::Result<SessionPayload> payload =
        parsed ? SessionPayload::fromJson(*parsed) : json::Result<SessionPayload>(std::unexpected(parsed.error()));
    if (!payload) return std::unexpected(APIError::invalidResponse(200));

    const SessionTokens fresh = makeSessionTokens(*payload, now_(), flight->old.email);
    std::lock_guard store(storeMutex_);
    {
        std::lock_guard lock(mutex_);
        if (flight->ended) return std::unexpected(APIError::cancelled());  // signed out meanwhile
    }
    (void)sessions_.save(fresh);  // a failure leaves the old item until the next save
    std::lock_guard lock(mutex_);
    // clearSession() may have come during the save; it deletes the item after us and wins.
    if (flight->ended) return std::unexpected(APIError::cancelled());
    tokens_ = fresh;
    finishLocked(flight, fresh);
    postEventLocked(SessionEvent::refreshed(payload->me()));
    return fresh;
}

}  // namespace penwise
