// The live transport as the application has it: loaded from its module by the first request.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "AppDriver/TempDir.h"
#include "Core/Service/APIClient.h"
#include "Core/Service/ModuleTransport.h"
#include "StandIn/Server/StubServer.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/LogCapture.h"

using namespace penwise;
using namespace penwise::testing;

namespace {

// Only the URL and the timeout are set here. The method is left at HTTPRequest's default, and the
// first test relies on that being GET, because the stub answers and counts GET on this path.
HTTPRequest getting(const std::string& url) {
    HTTPRequest request;
    request.url = url;
    request.timeout = 10;
    return request;
}

// Counts lines whose message holds the needle as a plain substring; level and category play no
// part. The lines are copied into a local first, so begin and end belong to the same container.
std::size_t linesContaining(const LogCapture& logs, const std::string& needle) {
    const auto lines = logs.lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
        return line.message.find(needle) != std::string::npos;
    }));
}

}  // namespace

TEST(ModuleTransport, TheModuleSendsRequests) {
    StubServer server;
    server.on("GET", "/api/v1/config", StubResponse::json(200, R"({"ok": true})"));
    ModuleTransport transport(PENWISE_TRANSPORT_MODULE, 30);
    // Two rounds through one transport object: the first has the module still to load, the second
    // must work with what the first left behind. Both have to reach the stub, hence the count of 2
    // below.
    for (int round = 0; round < 2; ++round) {
        const auto answer = transport.send(getting(server.baseURL() + "/api/v1/config"), {});
        ASSERT_TRUE(answer.has_value()) << answer.error().reason;
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, R"({"ok": true})");
        // The name is asked for in lower case, and the comparison is with an optional, so a
        // missing header shows up as a failed expectation.
        EXPECT_EQ(answer->header("content-type"), std::optional<std::string>("application/json"));
    }
    EXPECT_EQ(server.count("GET", "/api/v1/config"), 2u);
}

TEST(ModuleTransport, TheModuleStopsAtTheCallersStopRequest) {
    StubServer server;
    std::stop_source stop;
    // The stop is requested before send is called, so no timing is involved: the transport must
    // notice a token that is already stopped and report cancelled, not failed.
    stop.request_stop();
    ModuleTransport transport(PENWISE_TRANSPORT_MODULE, 30);
    const auto answer = transport.send(getting(server.baseURL() + "/api/v1/config"), stop.get_token());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, TransportError::Kind::cancelled);
}

// A damaged installation: each request fails as a transport failure that names the cause, nothing
// reaches the service, and the cause is logged once, however many requests follow.
TEST(ModuleTransport, AModuleThatCannotBeLoadedFailsEachRequest) {
    TempDir folder;
    {
        // The inner scope closes the stream, which flushes the text to disk before a transport
        // tries to load the file.
        std::ofstream notALibrary(folder.path() / "not-a-library.so");
        notALibrary << "not a shared object\n";
    }
    struct Case {
        const char* what;
        std::filesystem::path module;
        std::string logged;
    };
    // Four ways for loading to go wrong: no file at the path, a file that is no library, a real
    // library without the entry symbol, and an empty path. Callers see the same error for all
    // four, so the expected log text is what tells them apart.
    const Case cases[] = {
        {"missing", folder.path() / transportModuleName, "libpenwise-transport.so could not be loaded"},
        {"not a library", folder.path() / "not-a-library.so", "not-a-library.so could not be loaded"},
        // A library of the system's that lacks the entry.
        {"without the entry", "libz.so.1", std::string("libz.so.1 lacks ") + transportModuleEntry},
        {"the program's folder unknown", {}, "cannot load libpenwise-transport.so"},
    };
    StubServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The capture and the transport are made anew for each case, so the counts below cover
        // this case's three sends and nothing else.
        LogCapture logs;
        ModuleTransport transport(c.module, 30);
        for (int round = 0; round < 3; ++round) {
            const auto answer = transport.send(getting(server.baseURL() + "/api/v1/config"), {});
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(),
                      (TransportError{TransportError::Kind::failed, "transport module unavailable"}));
        }
        // Three failed sends must leave one line. The second check matters too: it shows that the
        // line naming the cause is also the whole log.
        EXPECT_EQ(linesContaining(logs, c.logged), 1u);
        EXPECT_EQ(logs.lines().size(), 1u);
    }
    EXPECT_TRUE(server.requests().empty());
}

// The service client over a transport whose module is missing: its requests fail as offline.
TEST(ModuleTransport, TheServiceClientSeesAMissingModuleAsOffline) {
    APIClientHarness h;
    TempDir folder;
    // The transport is replaced before the client is first asked for, so that the client under
    // test works over the missing module.
    h.transport = std::make_shared<ModuleTransport>(folder.path() / transportModuleName, 30);
    auto& client = h.client();
    // No session is stored here. With false as the last argument the request still gets as far as
    // the transport, so the result is offline and not signed out.
    const auto answer = client.send(APIRequest("GET", "/api/v1/config", APIRequest::NoBody{}, false));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), APIError::offline());
    EXPECT_TRUE(h.server.requests().empty());
}
