#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "StandIn/Server/StubServer.h"

// A stand-in for the text-generation service: every endpoint the application calls, answered
// the way the service would, from state kept in memory for the life of the process. Accounts are
// made on first sign-in; sign-in codes are announced instead of mailed; replies and transcripts
// are made from the request.
namespace penwise::standin {

struct Settings {
    bool down = false;             // answer 503 to every request but the control ones
    std::int64_t dailyLimit = 20;  // messages a day per account
    bool consented = false;        // new accounts start with the legal documents accepted
};

// Where the stand-in's lines go, each without its newline; both may be called from any thread.
struct Output {
    std::function<void(const std::string&)> announce;  // "sign-in code for <email>: <digits>"
    std::function<void(const std::string&)> log;       // "<METHOD> <path> -> <status>[ <code>]"
};

class Service {
public:
    Service(Settings settings, Output output);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Answers every request on `server`, which must stop before this object goes.
    void serve(testing::StubServer& server);

    // The versions of the legal documents a user accepts.
    static constexpr const char* termsVersion = "2026-01";
    static constexpr const char* privacyVersion = "2026-01";
    // Limits of the texts a generation request may carry, in Unicode scalars.
    static constexpr std::int64_t maxSourceCharacters = 4000;
    static constexpr std::int64_t maxInstructionLength = 1000;
    // Credits a completed payment adds.
    static constexpr std::int64_t purchasedCredits = 100;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace penwise::standin
