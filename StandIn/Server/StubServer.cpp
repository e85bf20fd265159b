#include "StandIn/Server/StubServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace penwise::testing {
namespace {

// httplib parses multipart bodies into parts and leaves the body empty; the header is renamed
// before the body is read so that the raw bytes are kept, and named back when recorded.
constexpr const char* hiddenContentType = "X-Stub-Original-Content-Type";

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts are needed since tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string jsonQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// A TLS server with a fresh self-signed certificate for 127.0.0.1 (an EC key: quick to make).
std::unique_ptr<httplib::Server> makeSelfSignedServer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) {
        EVP_PKEY_free(key);
        X509_free(cert);
        return std::make_unique<httplib::Server>();
    }
    // Version numbers start at zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // The name belongs to the certificate and was edited in place; using it as issuer too makes
    // the certificate self-issued.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients check an IP address against this extension. X509_add_ext stores a copy, so the
    // extension is freed here.
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
    }
    // Signing comes last because the signature covers the fields set above.
    X509_sign(cert, key, EVP_sha256());
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return server;
}

}  // namespace

// --- StubGate --------------------------------------------------------------------------------

void StubGate::open() {
    {
        // Setting the flag under the mutex keeps a waiter from checking it, missing the change and
        // then sleeping through the notification.
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

bool StubGate::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

// Returns at once when the gate is already open. `abandon` runs with the gate's mutex held, so it
// must not call open or isOpen on the same gate.
void StubGate::wait(const std::function<bool()>& abandon) {
    std::unique_lock lock(mutex_);
    // The periodic wake-up is only a safety net; `notify` wakes waiters at once.
    while (!open_ && !abandon()) changed_.wait_for(lock, std::chrono::milliseconds(50));
}

// Changes no state and takes no lock, so the caller must make its `abandon` condition true before
// calling.
void StubGate::notify() { changed_.notify_all(); }

// --- StubResponse ----------------------------------------------------------------------------

StubResponse StubResponse::json(int status, std::string body) {
    StubResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

StubResponse StubResponse::error(int status, std::string_view code, std::string_view message,
                                 std::string_view details) {
    // For example, error(404, "NOT_FOUND") gives {"error": {"code": "NOT_FOUND"}}. The details go
    // in unescaped, so they must already be valid JSON.
    std::string body = "{\"error\": {\"code\": " + jsonQuoted(code);
    if (!message.empty()) body += ", \"message\": " + jsonQuoted(message);
    if (!details.empty()) body += ", \"details\": " + std::string(details);
    body += "}}";
    return json(status, std::move(body));
}

StubResponse StubResponse::text(int status, std::string body, std::string contentType) {
    StubResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

StubResponse StubResponse::endlessJSON() {
    StubResponse r;
    r.endless = true;
    return r;
}

// Adds to the list without replacing a header of the same name, and returns the object itself so
// that calls can be chained.
StubResponse& StubResponse::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

StubResponse& StubResponse::after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

StubResponse& StubResponse::heldBy(std::shared_ptr<StubGate> g) {
    gate = std::move(g);
    return *this;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (equalsIgnoringCase(key, name)) return value;
    return std::nullopt;
}

// --- StubServer ------------------------------------------------------------------------------

struct StubServer::Impl {
    // A handler takes precedence over the list of answers. `next` counts the requests answered
    // from the list and may grow past its end.
    struct Route {
        std::vector<StubResponse> answers;
        std::size_t next = 0;
        Handler handler;
    };

    std::unique_ptr<httplib::Server> server;
    std::thread listener;

    // Guards routes, fallback, recorded and gates. `record` needs no guard: it is set before the
    // listener starts and only read afterwards.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::string, Route> routes;  // key: "METHOD PATH"
    Handler fallback;                     // for requests no route matches
    bool record = true;
    std::vector<RecordedRequest> recorded;
    std::vector<std::shared_ptr<StubGate>> gates;  // gates seen, to let go on stop
    // Atomic because gate waits and the endless body read it without holding `mutex`.
    std::atomic<bool> stopping{false};
    std::condition_variable stopped;

    static std::string key(std::string_view method, std::string_view path) {
        return std::string(method) + " " + std::string(path);
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        r.body = req.body;
        for (const auto& [name, value] : req.headers)
            r.headers.emplace_back(equalsIgnoringCase(name, hiddenContentType) ? "Content-Type" : name, value);

        StubResponse answer;
        Handler handler;
        bool scripted = false;
        {
            // Recording and choosing the answer happen under one lock, so a route's answers are
            // handed out in the order recorded. Answer and handler are copied out, because the
            // script may be replaced once the lock is released.
            std::lock_guard lock(mutex);
            if (record) recorded.push_back(r);
            auto it = routes.find(key(r.method, r.path));
            if (it != routes.end()) {
                // A route with an empty list still counts as scripted and gives the default
                // answer, status 200 with no body.
                scripted = true;
                Route& route = it->second;
                if (route.handler) {
                    handler = route.handler;
                } else if (!route.answers.empty()) {
                    // With two answers, `next` values 0, 1 and 2 pick indexes 0, 1 and min(2, 1) =
                    // 1, so the last one repeats.
                    answer = route.answers[std::min(route.next, route.answers.size() - 1)];
                    ++route.next;
                }
            } else if (fallback) {
                scripted = true;
                handler = fallback;
            }
        }
        // Waiters are woken before any gate or delay, so a test can see that a request has arrived
        // while its answer is still held.
        arrived.notify_all();
        if (!scripted) {
            res.status = 404;
            return;
        }
        // Called without the lock, so a handler may use the server's scripting and query methods.
        // Handlers can run on several threads at once.
        if (handler) answer = handler(r);

        if (answer.gate) {
            {
                std::lock_guard lock(mutex);
                // Registered before waiting so that stop can notify it. If stop has already gone
                // through the list, wait sees `stopping` on its first check.
                gates.push_back(answer.gate);
            }
            answer.gate->wait([this] { return stopping.load(); });
        }
        if (answer.delay > std::chrono::milliseconds::zero()) {
            std::unique_lock lock(mutex);
            // When stopping cuts this wait short, the answer is still filled in below.
            stopped.wait_for(lock, answer.delay, [this] { return stopping.load(); });
        }
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        if (answer.endless) {
            res.set_chunked_content_provider("application/json",
                                             [this, first = true](std::size_t, httplib::DataSink& sink) mutable {
                                                 static const std::string zeros = [] {
                                                     std::string chunk;
                                                     while (chunk.size() < 64 * 1024) chunk += "0,";
                                                     return chunk;
                                                 }();
                                                 // Returning false ends the stream, so a client that
                                                 // keeps reading does not hold the pool thread after
                                                 // a stop.
                                                 if (stopping) return false;
                                                 // The opening bracket goes out once per response,
                                                 // since `first` lives in this response's own
                                                 // provider.
                                                 if (first && !sink.write("[", 1)) return false;
                                                 first = false;
                                                 return sink.write(zeros.data(), zeros.size());
                                             });
            return;
        }
        res.body = answer.body;
    }
};

StubServer::StubServer(Scheme scheme) : StubServer(Settings{.scheme = scheme}) {}

StubServer::StubServer(Settings settings) : impl_(std::make_unique<Impl>()), scheme_(settings.scheme) {
    impl_->record = settings.recordRequests;
    impl_->server = scheme_ == Scheme::httpsSelfSigned ? makeSelfSignedServer() : std::make_unique<httplib::Server>();
    auto& server = *impl_->server;
    // Gated, delayed and endless answers each occupy a pool thread until they finish, so at most
    // 32 requests are handled at once and later ones queue.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Only SO_REUSEADDR: httplib's default also sets SO_REUSEPORT, with which a second server on
    // a fixed port would share it instead of failing to bind.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(std::chrono::seconds(5));
    server.set_write_timeout(std::chrono::seconds(5));
    server.set_payload_max_length(256 * 1024 * 1024);
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // The request object is the server's own, not const; see `hiddenContentType`.
        auto& request = const_cast<httplib::Request&>(req);
        auto it = request.headers.find("Content-Type");
        if (it != request.headers.end() && it->second.starts_with("multipart/form-data")) {
            // Copied out before the erase, which destroys the stored value.
            std::string value = it->second;
            request.headers.erase(it);
            request.headers.emplace(hiddenContentType, std::move(value));
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The raw pointer stays valid while requests run, as the destructor joins the listener before
    // impl_ is destroyed.
    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // Binding also listens: connections queue in the kernel until the accept loop starts.
    if (settings.port == 0)
        port_ = server.bind_to_any_port("127.0.0.1");
    else
        port_ = server.bind_to_port("127.0.0.1", settings.port) ? settings.port : -1;
    // After a failed bind no thread is started, so stop has nothing to join.
    if (port_ <= 0) return;
    impl_->listener = std::thread([impl = impl_.get()] { impl->server->listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop runs; wait for it so that a server
    // stopped at once still stops.
    for (int i = 0; i < 10000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubServer::~StubServer() { stop(); }

// Must not be called from a route handler: joining the listener waits for running handlers,
// including that one. Later calls return at the first check, since a joined thread is no longer
// joinable.
void StubServer::stop() {
    if (!impl_ || !impl_->listener.joinable()) return;
    // The flag goes up before the lock is taken. A delayed answer checks it under the same mutex,
    // so it either sees the flag or is already waiting when notified.
    impl_->stopping = true;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& gate : impl_->gates) gate->notify();
    }
    impl_->stopped.notify_all();
    // The waiting answers are released before this, as the join below returns only after the pool
    // threads finish.
    impl_->server->stop();
    impl_->listener.join();
}

std::string StubServer::baseURL() const {
    return (scheme_ == Scheme::http ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

void StubServer::on(std::string method, std::string path, std::vector<StubResponse> answers) {
    std::lock_guard lock(impl_->mutex);
    // Replacing the whole route also resets `next` to 0 and drops an earlier handler.
    impl_->routes[Impl::key(method, path)] = Impl::Route{std::move(answers), 0, nullptr};
}

void StubServer::on(std::string method, std::string path, StubResponse answer) {
    on(std::move(method), std::move(path), std::vector<StubResponse>{std::move(answer)});
}

void StubServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[Impl::key(method, path)] = Impl::Route{{}, 0, std::move(handler)};
}

// Scripted routes win over this handler. Setting an empty one brings back the 404.
void StubServer::otherwise(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

// Returns a copy, as server threads may append at any moment.
std::vector<RecordedRequest> StubServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> StubServer::requests(std::string_view method, std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->recorded)
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

std::size_t StubServer::count(std::string_view method, std::string_view path) const {
    return requests(method, path).size();
}

bool StubServer::waitForRequests(std::string_view method, std::string_view path, std::size_t n,
                                 std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    // Counts afresh from all recorded requests, so ones that arrived before the call count too.
    // Returns false if the limit passes first; with recording off the count stays 0.
    return impl_->arrived.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(
                   std::count_if(impl_->recorded.begin(), impl_->recorded.end(),
                                 [&](const auto& r) { return r.method == method && r.path == path; })) >= n;
    });
}

int StubServer::unusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 9;  // the discard port; nothing listens there either
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back; if either call
    // fails, `port` stays 9.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 9;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);  // bound but never listening: the port is free again and refuses connections
    return port;
}

}  // namespace penwise::testing
