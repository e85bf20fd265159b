// Token refresh and session events: the part of APIClient that owns the session.
//
// Locks: `storeMutex_` serialises keyring calls, `mutex_` guards the state; when both are
// taken, `storeMutex_` comes first. Neither is held while the network is used, and `mutex_` is
// never held across a keyring call, the clock, the language source or the event handler.
//
// A refresh is a `Flight`: started by the first request that needs it, run on its own thread,
// joined by every request that needs it meanwhile. It changes the state, reports the change to
// the handler, and only then lets its waiters go. clearSession() (or install()) ends the flight
// at once: its waiters get `cancelled`, its transfer is aborted, and whatever answer still
// arrives is dropped: no keyring write survives it, no tokens, no `refreshed` event.
#include <algorithm>
#include <iterator>

#include "Diagnostics/CrashRecorder.h"
#include "Service/APIClient.h"

namespace penwise {
namespace {

constexpr const char* refreshPath = "/api/v1/auth/refresh";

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
        flight = flight_;
        if (flight) finishLocked(flight, std::unexpected(APIError::cancelled()));
        workers = std::move(workers_);
    }
    if (flight) flight->stop.request_stop();
    flightEnded_.notify_all();
    for (auto& worker : workers)
        if (worker.thread.get_id() == std::this_thread::get_id())
            worker.thread.detach();  // destroyed by its own handler
    // The remaining jthreads join here.
}

void APIClient::setEventHandler(EventHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::optional<SessionTokens> APIClient::session() const {
    std::lock_guard lock(mutex_);
    return tokens_;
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
        events_.push_back(SessionEvent::signedOut());
    }
    if (cancelled) cancelled->stop.request_stop();
    flightEnded_.notify_all();
    {
        // After a refresh's keyring write that may be under way, so that the item stays deleted.
        std::lock_guard store(storeMutex_);
        sessions_.clear();
    }
    deliverEvents();
}

std::expected<std::string, APIError> APIClient::sendAuthenticated(const APIRequest& request, std::stop_token stop) {
    std::optional<SessionTokens> tokens = session();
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
    // The handler hears of the change before the waiting requests go on with it.
    deliverEvents();
    {
        std::lock_guard lock(mutex_);
        finishLocked(flight, std::move(result));  // nothing when clearSession() ended it first
    }
    flightEnded_.notify_all();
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
        // The service ended the session.
        bool ended = false;
        {
            std::lock_guard store(storeMutex_);
            {
                std::lock_guard lock(mutex_);
                if (!flight->ended) {
                    tokens_.reset();
                    events_.push_back(SessionEvent::signedOut());
                    ended = true;
                }
            }
            if (ended) sessions_.clear();
        }
        if (ended) log_.notice("session ended by the server (" + std::to_string(server->status) + ")");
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
    events_.push_back(SessionEvent::refreshed(std::move(*payload)));
    return fresh;
}

void APIClient::deliverEvents() {
    {
        std::lock_guard lock(mutex_);
        if (delivering_) return;  // the thread delivering now takes ours too, in order
        delivering_ = true;
    }
    for (;;) {
        SessionEvent event;
        EventHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (events_.empty()) {
                delivering_ = false;
                return;
            }
            event = std::move(events_.front());
            events_.pop_front();
            handler = handler_;
        }
        if (!handler) continue;
        try {
            handler(event);
        } catch (...) {
            // A handler's failure is its own; the client goes on.
        }
    }
}

}  // namespace penwise
