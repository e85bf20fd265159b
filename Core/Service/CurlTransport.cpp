/*
 * Runs each HTTP request on its own libcurl easy handle inside its own multi handle, blocking the
 * calling thread. send() checks the headers, sets the options, then alternates between letting
 * libcurl work and a short wait. The callbacks fill one Transfer on send()'s stack with body,
 * headers and time of last activity, and the loop reads that time to detect a stalled exchange.
 * Concurrent calls have only the DNS and TLS session store in common, guarded by mutexes and made
 * by the first request that gets past the checks.
 */
#include "Core/Service/CurlTransport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <mutex>

namespace penwise {

namespace {

using Clock = std::chrono::steady_clock;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many bytes from b as a has. The casts
    // are needed because std::tolower is undefined for negative values, which a plain char above
    // 0x7F can be.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Made by the first request, on its sending thread: the start of the application does not wait
// for OpenSSL to read its configuration. OpenSSL's tables of error texts are left unloaded (the
// first initialisation decides); a failure is reported by libcurl's own text, never OpenSSL's.
void initialiseCurlOnce() {
    static std::once_flag once;
    // This flag is common to all transports, while sharedOnce_ belongs to one, so a second
    // transport does not initialise libcurl again.
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

// Seconds from a caller (possibly NaN, negative or huge) as milliseconds in [1, cap].
long clampedMilliseconds(double seconds, double fallback, double capSeconds) {
    if (!(seconds > 0)) seconds = fallback;  // NaN, zero and negative take the fallback
    // The cap comes before the conversion, since casting a double too large for long is undefined.
    // With fallback 30 and cap 90, 0 gives 30000, 0.0002 rounds up to 1, and infinity gives 90000.
    // A result of 0 must not reach libcurl, which would read it as "use the default" or "no
    // limit".
    seconds = std::min(seconds, capSeconds);
    return std::max(1L, static_cast<long>(std::ceil(seconds * 1000.0)));
}

// The state of one transfer, seen by libcurl's callbacks on the sending thread.
struct Transfer {
    std::stop_token stop;
    std::size_t maximumBodyBytes = 0;
    bool tooLarge = false;  // the body went past maximumBodyBytes
    HTTPResponse response;
    // Starts at construction, so time spent connecting counts as idle time.
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastProgress = 0;
    // Set by onProgress only. A stop noticed in onBody ends as a plain write error, which is why
    // send() also asks the stop token.
    bool cancelled = false;

    void touch() { lastActivity = Clock::now(); }
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.stop_requested()) return 0;  // aborts the transfer
    const std::size_t length = size * count;
    // Written as a subtraction so that nothing overflows; the body never exceeds the limit, so the
    // difference cannot wrap. With a limit of 10 and 8 bytes held, a piece of 2 fits exactly and a
    // piece of 3 is refused whole.
    if (length > t->maximumBodyBytes - t->response.body.size()) {
        t->tooLarge = true;
        return 0;  // aborts the transfer; nothing more is kept
    }
    t->response.body.append(data, length);
    t->touch();
    return size * count;
}

// Receives one header line per call. Ignored lines still return their full length, because any
// other count makes libcurl abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t->touch();
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();  // a new answer begins (after "100 Continue", say)
        return length;
    }
    const auto colon = line.find(':');
    // Skips lines without a name, such as the blank line that ends the headers. Only the first
    // colon splits, so "Date: 10:15" gives "Date" and "10:15".
    if (colon == std::string_view::npos || colon == 0) return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.stop_requested()) {
        t->cancelled = true;
        return 1;  // CURLE_ABORTED_BY_CALLBACK
    }
    // Both counts are running totals, and libcurl also calls this while nothing moves, so only a
    // changed sum is activity. With 200 bytes sent and 500 received the sum is 700; another call
    // with 700 leaves the idle clock running. Upload progress is noticed only here.
    if (dlnow + ulnow != t->lastProgress) {
        t->lastProgress = dlnow + ulnow;
        t->touch();
    }
    return 0;
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Keeps the easy handle in the multi handle for one scope.
struct Attached {
    CURLM* multi;
    CURL* easy;
    Attached(CURLM* m, CURL* e) : multi(m), easy(e) { curl_multi_add_handle(multi, easy); }
    // Runs on every way out of the scope, early returns included, so the easy handle is detached
    // before either handle is cleaned up.
    ~Attached() { curl_multi_remove_handle(multi, easy); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
};

TransportError failure(std::string reason) { return TransportError{TransportError::Kind::failed, std::move(reason)}; }
TransportError cancellation() { return TransportError{TransportError::Kind::cancelled, "cancelled"}; }

}  // namespace

// DNS answers and TLS sessions are shared between transfers; connections are not (libcurl does
// not support sharing them between threads).
struct CurlTransport::Shared {
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, so a DNS lookup does not wait for a TLS session
    // lookup.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() {
        share = curl_share_init();
        if (!share) return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        // libcurl keeps this address, so the object must not move; the transport holds it through
        // a unique_ptr.
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() {
        // The mutexes are still alive here, as members are destroyed after the destructor's body;
        // libcurl takes a lock during this call.
        if (share) curl_share_cleanup(share);
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
    }
};

// A zero, negative, NaN or infinite time-out becomes 30, which makes the cap on the whole exchange
// 90 seconds.
CurlTransport::CurlTransport(double timeout, std::size_t maximumBodyBytes)
    : timeout_(timeout > 0 && std::isfinite(timeout) ? timeout : 30), maximumBodyBytes_(maximumBodyBytes) {}

// Defined here because the unique_ptr can delete Shared only where that type is complete.
CurlTransport::~CurlTransport() = default;

std::expected<HTTPResponse, TransportError> CurlTransport::send(const HTTPRequest& request,
                                                                      std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(cancellation());
    for (const auto& [name, value] : request.headers)
        if (!isSafeHeader(name, value)) return std::unexpected(failure("header not allowed"));
    // libcurl must be initialised before the share and the handles below are made. Concurrent
    // first requests wait here until shared_ is set, so later reads of it need no lock.
    std::call_once(sharedOnce_, [this] {
        initialiseCurlOnce();
        shared_ = std::make_unique<Shared>();
    });

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return std::unexpected(failure("cannot make a transfer"));
    CURL* e = easy.get();

    Transfer transfer;
    transfer.stop = stop;
    transfer.maximumBodyBytes = maximumBodyBytes_;

    // Time-outs: the request's own (no progress for that long, connecting included) and the
    // transport's cap on the whole exchange.
    const long idleMs = clampedMilliseconds(request.timeout, timeout_, resourceTimeout());
    const long totalMs = clampedMilliseconds(resourceTimeout(), timeout_, resourceTimeout());

    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, totalMs);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Open connections belong to this call's multi handle, so a later request could not reuse one.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    if (shared_->share) curl_easy_setopt(e, CURLOPT_SHARE, shared_->share);
    // No cookie engine is switched on (no CURLOPT_COOKIEFILE), and libcurl keeps no cache.

    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this onProgress would never run.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    // Method and body.
    if (request.body) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The explicit size keeps NUL bytes in the body. libcurl does not copy the data, so
        // request.body must stay unchanged until send() returns.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
        if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Without this libcurl would wait for a body that an answer to HEAD does not carry.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // Headers exactly as given; libcurl's own defaults that we do not want are switched off.
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
    };
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        if (equalsIgnoringCase(name, "Content-Type")) hasContentType = true;
        append(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
    }
    // A name with a bare colon removes libcurl's own header. Otherwise it could wait for "100
    // Continue" before a larger body, and label a POST body as form data.
    append("Expect:");
    if (!hasContentType) append("Content-Type:");
    std::unique_ptr<curl_slist, ListDeleter> headers(list);
    // libcurl keeps the pointer, so the list has to outlive the transfer.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    CURLcode result = CURLE_OK;
    bool idleTimeout = false;
    {
        Attached attached(multi.get(), e);
        // A stop request wakes the wait below at once.
        std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        while (mc == CURLM_OK && running > 0) {
            if (stop.stop_requested()) return std::unexpected(cancellation());
            const auto idle = Clock::now() - transfer.lastActivity;
            const auto left =
                std::chrono::milliseconds(idleMs) - std::chrono::duration_cast<std::chrono::milliseconds>(idle);
            if (left <= std::chrono::milliseconds::zero()) {
                idleTimeout = true;
                break;
            }
            // With a limit of 30000 ms, 1000 quiet ms leave 29000 and the wait is 100; 29950 leave
            // 50 and the wait is 50. Socket activity ends the wait sooner.
            const int waitMs = static_cast<int>(std::clamp<long>(left.count(), 1, 100));
            mc = curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
            if (mc != CURLM_OK) break;
            mc = curl_multi_perform(multi.get(), &running);
        }
        if (stop.stop_requested()) return std::unexpected(cancellation());
        if (idleTimeout) return std::unexpected(failure("timed out"));
        if (mc != CURLM_OK) return std::unexpected(failure(curl_multi_strerror(mc)));
        int pending = 0;
        result = CURLE_FAILED_INIT;
        // Read while the handle is still attached, because removing it discards its messages.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &pending))
            if (message->msg == CURLMSG_DONE && message->easy_handle == e) result = message->data.result;
    }

    // Our own aborts also surface as libcurl errors, so their causes are tested before the result
    // code.
    if (transfer.cancelled || stop.stop_requested()) return std::unexpected(cancellation());
    if (transfer.tooLarge) return std::unexpected(failure("answer too large"));
    if (result != CURLE_OK) return std::unexpected(failure(curl_easy_strerror(result)));
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    if (status < 100 || status > 999) return std::unexpected(failure("not an HTTP answer"));
    transfer.response.status = static_cast<int>(status);
    return std::move(transfer.response);
}

}  // namespace penwise
