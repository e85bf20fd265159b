#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace penwise::testing {

// Holds answers back until the test opens it (or the server stops). Lets a test keep a request
// in flight for as long as it needs, without sleeping.
class StubGate {
public:
    void open();
    bool isOpen() const;
    // Waits until the gate opens or `abandon` holds; `notify` re-checks `abandon`.
    void wait(const std::function<bool()>& abandon);
    void notify();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// One scripted answer.
struct StubResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Waits before answering: a fixed delay, and/or until a gate opens. Both are cut short when
    // the server stops.
    std::chrono::milliseconds delay{0};
    std::shared_ptr<StubGate> gate;
    // Instead of `body`: a chunked body that never ends (JSON text "[0,0,0,..."), sent until the
    // client stops reading or the server stops.
    bool endless = false;

    // An answer with a JSON body and "Content-Type: application/json".
    static StubResponse json(int status, std::string body);
    // The service's error envelope {"error": {"code", "message"?, "details"?}}; `details` is
    // JSON object text, left out when empty.
    static StubResponse error(int status, std::string_view code, std::string_view message = {},
                              std::string_view details = {});
    // A body of any type.
    static StubResponse text(int status, std::string body, std::string contentType = "text/plain");
    // A 200 answer whose chunked JSON body never ends.
    static StubResponse endlessJSON();

    StubResponse& header(std::string name, std::string value);
    StubResponse& after(std::chrono::milliseconds wait);
    StubResponse& heldBy(std::shared_ptr<StubGate> g);
};

// A request as the server received it. Headers keep their names; multipart bodies are kept as
// raw bytes too.
struct RecordedRequest {
    std::string method;
    std::string path;    // decoded, without the query
    std::string target;  // as sent on the request line
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name, matched without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

// The service, stood in for in tests: an HTTP server on 127.0.0.1 at a free port (or a given
// one), inside the test process, scripted per route and recording every request. Unscripted
// routes answer 404 with an empty body, or what `otherwise` computes. Each exchange uses its own
// connection.
//
//     StubServer server;
//     server.on("GET", "/api/v1/me", StubResponse::json(200, R"({"user": {"id": "u"}})"));
//     server.on("POST", "/api/v1/auth/refresh", {StubResponse::error(500, "INTERNAL_ERROR"),
//                                                StubResponse::json(200, payload)});
//     ... point the client at server.baseURL() ...
//     EXPECT_EQ(server.count("GET", "/api/v1/me"), 1u);
class StubServer {
public:
    using Handler = std::function<StubResponse(const RecordedRequest&)>;
    // httpsSelfSigned: TLS with a certificate for 127.0.0.1 that nobody trusts (to see that the
    // client refuses it).
    enum class Scheme { http, httpsSelfSigned };
    struct Settings {
        Scheme scheme = Scheme::http;
        int port = 0;                // 0: a free port
        bool recordRequests = true;  // off for a long-running server, whose bodies would pile up
    };

    explicit StubServer(Scheme scheme = Scheme::http);
    explicit StubServer(Settings settings);
    ~StubServer();  // stops the server
    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    // False when the port could not be bound; such a server answers nothing.
    bool listening() const { return port_ > 0; }
    int port() const { return port_; }
    std::string baseURL() const;  // "http://127.0.0.1:<port>" (https for httpsSelfSigned)

    // Scripts METHOD PATH: each request takes the next answer; the last one then repeats.
    // Scripting a route again replaces its script.
    void on(std::string method, std::string path, std::vector<StubResponse> answers);
    void on(std::string method, std::string path, StubResponse answer);
    // Computes each answer from the request (called on a server thread).
    void on(std::string method, std::string path, Handler handler);
    // Computes the answer to every request that no route matches (instead of an empty 404).
    void otherwise(Handler handler);

    // Every request so far, in order of arrival (recorded before any delay or gate).
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
    std::size_t count(std::string_view method, std::string_view path) const;
    // Waits, in real time and at most `limit`, until `n` requests for METHOD PATH have arrived.
    bool waitForRequests(std::string_view method, std::string_view path, std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

    // Stops answering; held answers are let go. The destructor calls it.
    void stop();

    // A port on 127.0.0.1 where nothing listens (a connection there is refused).
    static int unusedPort();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    Scheme scheme_;
};

}  // namespace penwise::testing
