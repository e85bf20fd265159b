#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Core/Context/ContextProfile.h"
#include "Core/Generation/GenerationOptions.h"

namespace penwise {

// Chooses what of one context profile travels with one generation request: a summary of
// its filled-in fields and the reference passages that best match the request's text, all
// inside a budget of UTF-8 bytes. A pure computation, safe from any thread at once.
struct ContextRetriever {
    ContextRetriever() = delete;

    // No profile, or nothing that fits: nothing. Never fails. Linear in the profile's text.
    static std::optional<DesktopGenerationContext> context(const ContextProfile* profile, std::string_view query,
                                                           std::int64_t budget);

    // Folded words compared with folded tokens exactly as written (not folded themselves).
    static const std::unordered_set<std::string_view>& stopWords();
    // A token after one of these makes the next token required in every passage.
    static constexpr std::array<std::string_view, 4> requiredTermMarkers = {"product", "товар", "продукт", "өнім"};

    static constexpr std::int64_t budgetCeiling = 3072;
    static constexpr std::size_t summaryScalars = 1500;
    static constexpr std::int64_t summaryBytes = 1000;
    static constexpr std::size_t termsPerText = 300;
    static constexpr int pointsPerTermAtMost = 12;
    static constexpr int wholeQueryPoints = 30;
    static constexpr int wordPairPoints = 30;
    static constexpr std::size_t candidatesConsidered = 8;
    static constexpr int thresholdFloor = 2;

    // The steps, open for tests.
    // Folded pieces of the text between non-alphanumeric scalars, without stop words.
    static std::vector<std::string> tokens(std::string_view text);
    // Each pair of adjacent tokens joined by one space.
    static std::vector<std::string> bigrams(const std::vector<std::string>& tokens);
    // At most `maxScalars` scalars, cut before the last white space or newline within them.
    static std::string cut(std::string_view text, std::size_t maxScalars);
    // At most `maxBytes` bytes: whole words separated by single spaces.
    static std::string fit(std::string_view text, std::int64_t maxBytes);
};

}  // namespace penwise
