#pragma once

#include "Core/Foundation/Json.h"
#include "Core/Generation/Generating.h"

namespace penwise {

// The answers of POST "/api/v1/ai/reply" (the text under "reply") and "/api/v1/ai/compose" (under
// "text"): the generated text (required), "detected_language" and "usage". A wrongly typed value
// in any of the three fails the whole answer; other keys are ignored.
json::Result<GenerationResult> decodeReplyAnswer(const json::Json& j);
json::Result<GenerationResult> decodeComposeAnswer(const json::Json& j);

}  // namespace penwise
