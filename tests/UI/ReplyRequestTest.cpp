// One request of the quick bar over the real generator and the stand-in service on 127.0.0.1,
// in the manual executor's time: its outcome arrives once, and a request destroyed at any step
// (retrieving its context, waiting for the service, inside its own outcome) hands nothing on.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/Async/BackgroundTask.h"
#include "Core/Foundation/Json.h"
#include "Core/Generation/ServerGenerator.h"
#include "StandIn/Server/StubServer.h"
#include "UI/QuickBar/ReplyRequest.h"
#include "tests/support/APIClientHarness.h"
#include "tests/support/ManualExecutor.h"

using namespace penwise;
using namespace penwise::testing;

namespace {

const char* composePath = "/api/v1/ai/compose";

class ReplyRequestTest : public ::testing::Test {
protected:
    // The session is stored before the client and generator are built on the harness. The server's
    // base URL goes into the configuration, so requests from this fixture reach the local service.
    ReplyRequestTest() {
        api.storeSession();
        // The harness owns the client, so the pointer carries a deleter that does nothing. An
        // ordinary deleter would free a member of the harness a second time.
        client = std::shared_ptr<APIClient>(&api.client(), [](APIClient*) {});
        generator = std::make_shared<ServerGenerator>(client, testConfiguration(api.server.baseURL()));
    }

    static ReplyRequest::Input compose(bool withProfile) {
        ReplyRequest::Input input;
        input.kind = ReplyRequest::Input::Kind::compose;
        input.instruction = "tell the customer about the warranty";
        input.key = "key-1";
        input.snapshot.query = input.instruction;
        if (withProfile) {
            ContextProfile profile;
            profile.id = Uuid::random();
            profile.occupation = "Kettle shop";
            profile.instructions = "Sign as Dana.";
            // The attachment shares the word "warranty" with the instruction, and the first test
            // expects a "context" in the request body when this profile is set.
            profile.attachments.push_back(ContextAttachment{
                Uuid::random(), "warranty.txt", "txt", {{"The warranty covers two years.", std::nullopt}}, Date{}});
            input.snapshot.profile = std::move(profile);
        }
        return input;
    }

    // The callback captures the fixture, so a request must not outlive it; the tests keep theirs
    // in locals. The language "ru" is what the first test looks for in the body.
    std::unique_ptr<ReplyRequest> start(bool withProfile) {
        return std::make_unique<ReplyRequest>(compose(withProfile), std::string("ru"), generator, ex, retrievals,
                                              [this](GenerationOutcome outcome) { outcomes.push_back(outcome); });
    }

    void answer(StubResponse response) { api.server.on("POST", composePath, std::move(response)); }
    static StubResponse text(const std::string& text) {
        return StubResponse::json(200, json::dump(json::Json{{"text", text}}));
    }

    // Every worker has ended and the executor holds nothing it could still run.
    void drain() {
        // Joining comes first because a worker may post to the executor as its last step. Running
        // the executor before the join could leave such a late result unseen.
        BackgroundTask::joinAll();
        ex.runReady();
    }

    // Members are destroyed in reverse order, so the harness goes last, after the generator and
    // the pointer that borrow its client.
    APIClientHarness api;
    ManualExecutor ex;
    std::shared_ptr<APIClient> client;
    std::shared_ptr<Generating> generator;
    ReplyRequest::Retrievals retrievals;
    std::vector<GenerationOutcome> outcomes;
};

TEST_F(ReplyRequestTest, ItsOutcomeArrivesOnceOnTheExecutorWithOrWithoutAContext) {
    for (const bool withProfile : {false, true}) {
        SCOPED_TRACE(withProfile);
        // Without this the second pass would find the first pass's outcome, and runUntil would
        // return before the new request had finished.
        outcomes.clear();
        answer(text("Two years, Dana"));
        // The server's count runs on across both passes, so each pass compares with its own start:
        // 0 to 1, then 1 to 2.
        const auto before = api.server.count("POST", composePath);
        auto request = start(withProfile);
        EXPECT_EQ(request->input().instruction, "tell the customer about the warranty");
        ASSERT_TRUE(ex.runUntil([&] { return !outcomes.empty(); }));
        // Draining before the size check gives a second, unwanted outcome the chance to arrive and
        // be counted.
        drain();
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_TRUE(outcomes[0]);
        EXPECT_EQ(outcomes[0]->text, "Two years, Dana");
        EXPECT_TRUE(retrievals.empty());
        ASSERT_EQ(api.server.count("POST", composePath), before + 1);
        const auto body = *json::parse(api.server.requests("POST", composePath).back().body);
        EXPECT_EQ(body.contains("context"), withProfile);
        EXPECT_EQ(body["input_language"], "ru");
    }
}

TEST_F(ReplyRequestTest, DestroyedWhileTheServiceAnswersItHandsNothingOn) {
    auto gate = std::make_shared<StubGate>();
    answer(text("too late").heldBy(gate));
    auto request = start(false);
    // The request has to be at the server before it is dropped; otherwise the test could pass
    // without a call ever being in flight. The gate keeps the answer back until after the reset.
    ASSERT_TRUE(api.server.waitForRequests("POST", composePath, 1));
    request.reset();
    gate->open();
    drain();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(ex.pendingCount(), 0u);  // no late result was even posted
    EXPECT_EQ(api.server.count("POST", composePath), 1u);
}

TEST_F(ReplyRequestTest, DestroyedDuringItsRetrievalItCallsNothingAndTheRetrievalEndsOnItsOwn) {
    answer(text("never asked for"));
    auto request = start(true);
    // The executor has not been run since the start, so the request goes before anything posted to
    // it can lead to a call to the service.
    request.reset();
    // The retrieval cannot be interrupted: it is still counted until it has ended.
    EXPECT_FALSE(retrievals.empty());
    ASSERT_TRUE(ex.runUntil([&] { return retrievals.empty(); }));
    drain();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(api.server.count("POST", composePath), 0u);
}

TEST_F(ReplyRequestTest, RetrievalsThatGoFirstDropTheValueStillToCome) {
    answer(text("never asked for"));
    {
        // These retrievals are local instead of the fixture's, so that they can end before drain()
        // joins the worker.
        ReplyRequest::Retrievals own;
        auto request = std::make_unique<ReplyRequest>(compose(true), std::nullopt, generator, ex, own,
                                                      [this](GenerationOutcome o) { outcomes.push_back(o); });
        request.reset();
    }  // the retrievals go (as with the model) while their worker may still be reading
    drain();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(api.server.count("POST", composePath), 0u);
}

TEST_F(ReplyRequestTest, ItMayBeDestroyedByItsOwnOutcome) {
    answer(text("done"));
    // Declared ahead of its construction so that the callback can capture it by reference and
    // reset it.
    std::unique_ptr<ReplyRequest> request;
    int calls = 0;
    request = std::make_unique<ReplyRequest>(compose(true), std::nullopt, generator, ex, retrievals,
                                             [&](GenerationOutcome outcome) {
                                                 // The callback goes on to use its captures after the
                                                 // reset, so the request has to keep the callback
                                                 // itself alive until it returns, even though the
                                                 // request is gone.
                                                 request.reset();  // as the model drops a finished request
                                                 ++calls;
                                                 EXPECT_TRUE(outcome);
                                             });
    ASSERT_TRUE(ex.runUntil([&] { return calls > 0; }));
    // Runs whatever is left after the request destroyed itself; a second call would raise the
    // count to 2.
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(request, nullptr);
}

}  // namespace
