// penwise-standin: the service, stood in for on this machine (see --help).
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "StandIn/Server/StubServer.h"
#include "StandIn/StandInService.h"

namespace {

constexpr int defaultPort = 47615;

constexpr const char* help = R"(Usage: penwise-standin [options]

Stands in for the Pen Wise service on http://127.0.0.1, with accounts, sign-in codes, balances,
replies and transcripts kept in memory until it stops (SIGTERM or SIGINT; exit status 0).
An account is made at its first sign-in (the address trimmed and in lower case), on the free
plan, with the legal documents still to accept unless --consented. Each reply or new message
spends one of the day's messages, then a credit. The payment hand-off's page does not exist:
complete a payment with POST /standin/complete-payment.

Options:
  --port N          listen on port N (default 47615; 0 picks a free port)
  --fail            start with the service down: every request but the control ones
                    answers 503 SERVICE_UNAVAILABLE
  --daily-limit N   messages a day per account (default 20)
  --consented       new accounts start with the legal documents accepted
  --help            show this text

Standard output (each line flushed at once):
  penwise-standin listening on http://127.0.0.1:<port>      once, when ready
  sign-in code for <e-mail>: <6 digits>                     for each code asked for
Standard error: one line per request, "<METHOD> <path> -> <status>[ <error code>]".

Control endpoints (no sign-in needed; a POST needs a body, even an empty one:
curl -d '' http://127.0.0.1:47615/standin/down):
  POST /standin/down              every other request answers 503 from now on
  POST /standin/up                the service answers again
  POST /standin/expire-tokens     access tokens issued so far are refused (401 TOKEN_EXPIRED)
  POST /standin/end-sessions      every session ends: its access and refresh tokens are refused
                                  (401), as when the service signs a user out
  POST /standin/complete-payment  the last payment hand-off's account gets 100 credits
  GET  /standin/requests          {"requests": [{"method", "path", "status"}, ...]}: the
                                  service's requests so far, oldest first (the last 1000)
)";

std::optional<long long> number(std::string_view text, long long low, long long high) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "penwise-standin: %s (see --help)\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = defaultPort;
    penwise::standin::Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(help, stdout);
            return 0;
        } else if (arg == "--port") {
            const auto value = hasValue ? number(argv[++i], 0, 65535) : std::nullopt;
            if (!value) return usageError("--port needs a port number from 0 to 65535");
            port = static_cast<int>(*value);
        } else if (arg == "--daily-limit") {
            const auto value = hasValue ? number(argv[++i], 0, 1'000'000) : std::nullopt;
            if (!value) return usageError("--daily-limit needs a number from 0 to 1000000");
            settings.dailyLimit = *value;
        } else if (arg == "--fail") {
            settings.down = true;
        } else if (arg == "--consented") {
            settings.consented = true;
        } else {
            return usageError("unknown option " + std::string(arg));
        }
    }

    // The stop signals are taken by sigwait() below; every server thread inherits the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // A reader that goes away must not end the program.
    signal(SIGPIPE, SIG_IGN);

    std::mutex outputMutex;
    const auto write = [&outputMutex](std::FILE* stream, const std::string& line) {
        std::lock_guard lock(outputMutex);
        std::fprintf(stream, "%s\n", line.c_str());
        std::fflush(stream);
    };
    penwise::standin::Service service(settings, {
                                                    .announce = [&](const std::string& line) { write(stdout, line); },
                                                    .log = [&](const std::string& line) { write(stderr, line); },
                                                });
    penwise::testing::StubServer server({.port = port, .recordRequests = false});
    if (!server.listening()) {
        std::fprintf(stderr, "penwise-standin: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    service.serve(server);
    write(stdout, "penwise-standin listening on " + server.baseURL());

    int received = 0;
    while (sigwait(&stops, &received) != 0) {}
    server.stop();
    write(stderr, std::string("penwise-standin stopped (") + (received == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    return 0;
}
