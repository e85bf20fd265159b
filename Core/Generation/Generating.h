#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Core/Generation/GenerationError.h"
#include "Core/Generation/GenerationOptions.h"
#include "Core/Service/AccountRecords.h"

namespace penwise {

// What a reply or compose request gives back.
struct GenerationResult {
    std::string text;                     // exactly as the service returned it, untrimmed
    std::optional<std::string> language;  // the language the service detected
    std::optional<UsageDTO> usage;        // the account's usage after this call

    bool operator==(const GenerationResult&) const = default;
};

using GenerationOutcome = std::expected<GenerationResult, GenerationError>;

// The system's way of asking the service for text: a reply to a message, or a new message from
// an instruction alone. Calls block until the answer and fail only with GenerationError; run
// them on a worker thread. A stop request cancels the network call (the call then fails with
// `offline`, and the caller discards it).
class Generating {
public:
    virtual ~Generating() = default;

    // A reply to `source` written for `recipient`, following the optional instruction.
    virtual GenerationOutcome reply(std::string_view source, Recipient recipient,
                                    std::optional<std::string_view> instruction,
                                    std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                                    std::stop_token stop) = 0;
    // A new message from the instruction; `regenerate` asks for another version of the same.
    virtual GenerationOutcome compose(std::string_view instruction, bool regenerate,
                                      std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                                      std::stop_token stop) = 0;

    // The same with per-request options. Unless overridden, the options are dropped.
    virtual GenerationOutcome reply(std::string_view source, Recipient recipient,
                                    std::optional<std::string_view> instruction,
                                    std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                                    const GenerationOptions& options, std::stop_token stop) {
        (void)options;
        return reply(source, recipient, instruction, inputLanguage, idempotencyKey, std::move(stop));
    }
    virtual GenerationOutcome compose(std::string_view instruction, bool regenerate,
                                      std::optional<std::string_view> inputLanguage, std::string_view idempotencyKey,
                                      const GenerationOptions& options, std::stop_token stop) {
        (void)options;
        return compose(instruction, regenerate, inputLanguage, idempotencyKey, std::move(stop));
    }
};

}  // namespace penwise
