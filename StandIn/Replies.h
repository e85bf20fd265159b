#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The texts the stand-in answers with: made from the request, so that a caller can see what
// reached the service.
namespace penwise::standin {

enum class Language { en, ru, kk };

// "ru" and "kk" name themselves; anything else is English.
Language languageFrom(std::string_view code);
// The language a text is written in, by its letters: "kk" with a letter only Kazakh uses,
// "ru" with other Cyrillic letters, else "en".
std::string detectLanguage(std::string_view text);

// Unicode scalars of UTF-8 text (bytes that do not start a sequence are not counted).
std::size_t scalarCount(std::string_view text);
// The text without leading and trailing white space and newlines.
std::string_view trimmed(std::string_view text);
// At most `limit` scalars of the text.
std::string firstScalars(std::string_view text, std::size_t limit);
// The first `count` words of the text, followed by "…" when there are more.
std::string firstWords(std::string_view text, std::size_t count = 6);

// What a reply or compose request asked for.
struct GenerationRequest {
    bool compose = false;
    Language language = Language::en;
    std::string source;                      // the message answered (reply only)
    std::optional<std::string> instruction;  // the user's own words
    std::optional<std::string> templateID;   // "friend", "client", "work" or "business"
    bool regenerate = false;
    std::size_t passages = 0;  // context passages the request carried
    bool profile = false;      // whether it carried a profile summary
};

// The generated text: a sentence in the request's language naming the recipient and quoting the
// first words of the message or instruction, then the line
// "[stand-in] template: <id or none>, context passages: <n>, profile: <yes|no>".
std::string generatedText(const GenerationRequest& request);

// The transcript of `seconds` of audio: "Dictated 2.0 seconds", "Надиктовано 2,0 секунды",
// "2,0 секунд айтылды".
std::string transcriptText(Language language, double seconds);

}  // namespace penwise::standin
