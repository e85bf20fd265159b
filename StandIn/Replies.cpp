/*
 * Turns a request's fields into fixed-pattern text and keeps no state between calls, so the same
 * request gives the same answer. A generated text starts with a compose or reply sentence in the
 * request's language, may gain a sentence quoting the instruction, and ends with a line reporting
 * the remaining fields. User text enters those sentences through firstWords and quoted, which
 * limits it to six words. The helpers work on raw UTF-8 bytes and cut only at ASCII white space or
 * where a scalar starts, so no character is split.
 */
#include "StandIn/Replies.h"

#include <array>
#include <cstdio>
#include <vector>

namespace penwise::standin {
namespace {

// Only ASCII white space counts, whatever the locale. Bytes of multi-byte UTF-8 sequences are 0x80
// or above and never match, so a word is not cut inside a letter.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Continuation bytes have the form 10xxxxxx. For "қ", bytes 0xD2 0x9B, the mask gives 0xC0 and
// then 0x80, so only the first byte counts.
bool startsScalar(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Names are stored in the form their sentences need: Russian in the genitive after "для", Kazakh
// in the dative and capitalised because it opens the sentence.
struct Recipient {
    std::string_view id;
    std::string_view en, ru, kk;
};

// The reply's opening for each recipient, and the compose text's addressee.
constexpr std::array<Recipient, 4> recipients{{
    {"friend", "a friend", "друга", "Досқа"},
    {"client", "a client", "клиента", "Клиентке"},
    {"work", "a work contact", "коллеги", "Әріптеске"},
    {"business", "a business partner", "делового партнёра", "Іскер серіктеске"},
}};

// Gives null for an absent or unknown id, and the sentences then fall back to a general wording.
// The pointer refers to the constant table, so it stays valid.
const Recipient* recipientOf(const std::optional<std::string>& id) {
    if (!id) return nullptr;
    for (const auto& r : recipients)
        if (r.id == *id) return &r;
    return nullptr;
}

std::string quoted(Language language, const std::string& text) {
    return language == Language::en ? "\u201C" + text + "\u201D" : "\u00AB" + text + "\u00BB";
}

std::string replySentence(const GenerationRequest& request, const Recipient* recipient) {
    const std::string words = quoted(request.language, firstWords(request.source));
    switch (request.language) {
    case Language::ru:
        return "Ответ для " + std::string(recipient ? recipient->ru : "вас") + ". Вы написали: " + words +
               ". Спасибо, скоро отвечу подробнее.";
    case Language::kk:
        return std::string(recipient ? recipient->kk : "Сізге") + " жауап. Сіз жаздыңыз: " + words +
               ". Рақмет, жақында толығырақ жауап беремін.";
    case Language::en:
        break;
    }
    return "Reply for " + std::string(recipient ? recipient->en : "you") + ". You wrote: " + words +
           ". Thank you, I will get back to you soon.";
}

std::string composeSentence(const GenerationRequest& request, const Recipient* recipient) {
    const std::string words = quoted(request.language, firstWords(request.instruction.value_or("")));
    switch (request.language) {
    case Language::ru:
        return std::string(request.regenerate ? "Другой вариант. " : "") + "Новое сообщение" +
               (recipient ? " для " + std::string(recipient->ru) : "") + " на тему " + words + ".";
    case Language::kk:
        return std::string(request.regenerate ? "Басқа нұсқа. " : "") +
               (recipient ? std::string(recipient->kk) + " жаңа" : "Жаңа") + " хабарлама: " + words + ".";
    case Language::en:
        break;
    }
    return std::string(request.regenerate ? "Another version. " : "") + "A new message" +
           (recipient ? " for " + std::string(recipient->en) : "") + " about " + words + ".";
}

std::string instructionSentence(Language language, const std::string& instruction) {
    const std::string words = quoted(language, firstWords(instruction));
    switch (language) {
    case Language::ru:
        return "Как вы просили: " + words + ".";
    case Language::kk:
        return "Өтінішіңіз бойынша: " + words + ".";
    case Language::en:
        break;
    }
    return "As you asked: " + words + ".";
}

}  // namespace

Language languageFrom(std::string_view code) {
    if (code == "ru") return Language::ru;
    if (code == "kk") return Language::kk;
    return Language::en;
}

std::string detectLanguage(std::string_view text) {
    static constexpr std::array<std::string_view, 18> kazakhLetters = {"ә", "ғ", "қ", "ң", "ө", "ұ", "ү", "һ", "і",
                                                                       "Ә", "Ғ", "Қ", "Ң", "Ө", "Ұ", "Ү", "Һ", "І"};
    // Kazakh letters are looked for first, because Kazakh text also holds letters shared with
    // Russian: "қала" gives "kk" for its "қ", though its other letters alone would give "ru".
    for (auto letter : kazakhLetters)
        if (text.find(letter) != std::string_view::npos) return "kk";
    // Cyrillic letters are two-byte sequences led by 0xD0 to 0xD3.
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0xD0 && byte <= 0xD3) return "ru";
    }
    return "en";
}

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if (startsScalar(c)) ++count;
    return count;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string firstScalars(std::string_view text, std::size_t limit) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cut falls at the start of the scalar after the last one wanted. With limit 2, "қаз"
        // passes bytes 0 and 2, stops at byte 4 and returns "қа"; limit 0 returns an empty string.
        if (startsScalar(text[i]) && seen++ == limit) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

std::string firstWords(std::string_view text, std::size_t count) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        // Trailing white space leaves start equal to i, and no empty word is added.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    std::string out;
    for (std::size_t n = 0; n < words.size() && n < count; ++n) out += (n ? " " : "") + std::string(words[n]);
    if (words.size() > count) out += "\u2026";
    return out;
}

std::string generatedText(const GenerationRequest& request) {
    const Recipient* recipient = recipientOf(request.templateID);
    std::string text = request.compose ? composeSentence(request, recipient) : replySentence(request, recipient);
    // A compose sentence already quotes the instruction, so only a reply gets it as a sentence of
    // its own.
    if (!request.compose && request.instruction)
        text += " " + instructionSentence(request.language, *request.instruction);
    // The id is shown as it came, even when recipientOf did not know it.
    text += "\n[stand-in] template: " + request.templateID.value_or("none") +
            ", context passages: " + std::to_string(request.passages) +
            ", profile: " + (request.profile ? "yes" : "no");
    return text;
}

std::string transcriptText(Language language, double seconds) {
    char number[32];
    // One decimal is kept, so 2.34 becomes "2.3"; snprintf cuts a number too long for the buffer
    // and still terminates it.
    std::snprintf(number, sizeof number, "%.1f", seconds);
    std::string value = number;
    if (language != Language::en)
        for (char& c : value)
            if (c == '.') c = ',';
    switch (language) {
    case Language::ru:
        // A fraction takes the genitive singular: "2,0 секунды".
        return "Надиктовано " + value + " секунды";
    case Language::kk:
        return value + " секунд айтылды";
    case Language::en:
        break;
    }
    return "Dictated " + value + " seconds";
}

}  // namespace penwise::standin
