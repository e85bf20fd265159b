/*
 * Answers a request in three stages: it builds the profile summary, scores the reference passages
 * against the query, then packs the best ones into the bytes the summary left over. Query and
 * passages go through the same folding, so terms and phrases can be compared byte for byte. The
 * query is turned once into a term map and a phrase matcher, and each passage is then read against
 * both. Those structures and the candidates hold views and pointers into the folded query and the
 * profile, which must stay alive and unchanged until the result is built.
 */
#include "ContextRetriever.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bitset>
#include <memory>
#include <unordered_map>

#include "SearchFolding.h"
#include "Text.h"
#include "TextMetrics.h"

namespace penwise {
namespace {

// Reads the scalar at byte `i` and moves `i` past it. `i` must be below the size. Malformed bytes
// give U+FFFD and still advance, so loops built on this always end.
UChar32 decode(std::string_view s, std::size_t& i) {
    auto offset = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(s.data()), offset, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(offset);
    return c;
}

constexpr std::array<bool, 128> asciiAlphanumeric = [] {
    std::array<bool, 128> t{};
    for (int c = 0; c < 128; ++c) t[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return t;
}();

// Calls piece(view) for each maximal run of alphanumeric scalars of a folded text; stops
// when piece returns false.
template <class F>
void forEachPiece(std::string_view folded, F&& piece) {
    std::size_t start = 0, i = 0;
    bool inPiece = false;
    while (i < folded.size()) {
        const std::size_t at = i;
        const auto byte = static_cast<unsigned char>(folded[i]);
        bool alphanumeric;
        if (byte < 0x80) {
            alphanumeric = asciiAlphanumeric[byte];
            ++i;
        } else {
            alphanumeric = text::isAlphanumeric(static_cast<char32_t>(decode(folded, i)));
        }
        // Only a change of class matters: entering a run remembers its start, leaving it hands the
        // run over. The scalar that ends a run is not part of it.
        if (alphanumeric && !inPiece) {
            start = at;
            inPiece = true;
        } else if (!alphanumeric && inPiece) {
            inPiece = false;
            if (!piece(folded.substr(start, at - start))) return;
        }
    }
    // A run that reaches the end of the text has no closing scalar, so it is handed over here.
    if (inPiece) piece(folded.substr(start));
}

// Tokens of an already folded text, as views into it.
std::vector<std::string_view> foldedTokens(std::string_view folded) {
    std::vector<std::string_view> out;
    const auto& stop = ContextRetriever::stopWords();
    forEachPiece(folded, [&](std::string_view p) {
        if (!stop.contains(p)) out.push_back(p);
        return true;
    });
    return out;
}

// A term's length in user-perceived characters, at most 12. Scalars that never join their
// neighbours are one character each; anything else asks the grapheme rules.
int cappedLength(std::string_view term) {
    std::size_t scalars = 0;
    // Counting scalars is enough while none has a grapheme break class of its own; one that does,
    // such as a spacing mark, sends the whole term to the slower count. A 6-letter word gives 6, a
    // 15-letter word gives 12.
    bool simple = true;
    for (std::size_t i = 0; i < term.size();) {
        const UChar32 c = decode(term, i);
        ++scalars;
        if (c >= 0x80 && u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_OTHER) simple = false;
    }
    const std::size_t length = simple ? scalars : text::graphemeCount(term);
    return static_cast<int>(std::min<std::size_t>(length, ContextRetriever::pointsPerTermAtMost));
}

// Finds several phrases at once in one pass over a text (Aho–Corasick over bytes). Each
// phrase carries tag bits; a scan reports the tags of the phrases it met.
class PhraseMatcher {
public:
    PhraseMatcher() { root_.fill(0); nodes_.push_back({}); }

    // Adds the phrase to the trie, sharing the prefixes it has in common with earlier phrases. The
    // same phrase under two tags ends in one state that carries both.
    void add(std::string_view phrase, std::uint8_t tag) {
        if (phrase.empty()) return;
        int state = 0;
        for (unsigned char b : phrase) {
            int next = child(state, b);
            if (next == 0) {
                next = static_cast<int>(nodes_.size());
                nodes_.push_back({});
                // The parent is reached by index again because push_back may have moved the nodes.
                nodes_[state].children.push_back({b, next});
                if (state == 0) root_[b] = next;
            }
            state = next;
        }
        nodes_[state].tags |= tag;
        tags_ |= tag;
    }

    // Links every state to the longest proper suffix that is also a state, breadth first.
    void build() {
        // States one byte deep keep the root as their link, so the walk can start from them. A
        // link leads to a shorter state, which breadth-first order has already completed.
        std::vector<int> queue;
        for (const auto& [b, next] : nodes_[0].children) queue.push_back(next);
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const int u = queue[head];
            for (const auto& [b, v] : nodes_[u].children) {
                nodes_[v].fail = step(nodes_[u].fail, b);
                // A phrase that ends inside a longer one must be reported too. With "big red car"
                // and "red car", the last state of the first links to the last state of the second
                // and takes over its tag.
                nodes_[v].tags |= nodes_[nodes_[v].fail].tags;
                queue.push_back(v);
            }
        }
    }

    bool empty() const { return tags_ == 0; }

    // The tags met in `text`; stops as soon as every tag there is has been met.
    std::uint8_t scan(std::string_view text) const {
        std::uint8_t found = 0;
        int state = 0;
        for (unsigned char b : text) {
            state = step(state, b);
            found |= nodes_[state].tags;
            if (found == tags_) break;
        }
        return found;
    }

private:
    struct Node {
        std::vector<std::pair<unsigned char, int>> children;
        int fail = 0;
        std::uint8_t tags = 0;
    };

    // 0 means there is no edge, which is unambiguous because no edge leads back to the root. The
    // root has a full table since a scan returns to it most often; other states search their short
    // lists.
    int child(int state, unsigned char b) const {
        if (state == 0) return root_[b];
        for (const auto& [c, next] : nodes_[state].children)
            if (c == b) return next;
        return 0;
    }
    int step(int state, unsigned char b) const {
        // Each link leads to a strictly shorter suffix, so the loop reaches the root at the
        // latest, and there a missing edge means staying put.
        for (;;) {
            if (const int next = child(state, b); next != 0 || state == 0) return next;
            state = nodes_[state].fail;
        }
    }

    std::array<int, 256> root_;
    std::vector<Node> nodes_;
    std::uint8_t tags_ = 0;
};

constexpr std::uint8_t wholeQueryTag = 1, wordPairTag = 2;

// What the query asks of a passage: its terms, its required terms and its phrases.
struct QueryTerms {
    // One word can play several parts at once, so each part has its own field; an index of -1
    // means the word does not play that part.
    struct Term {
        int termIndex = -1;      // among the query's first 300 tokens
        int requiredIndex = -1;  // among the required terms
        int points = 0;
        bool stopWord = false;
    };
    std::unordered_map<std::string_view, Term> terms;  // views into `folded` or the stop-word set
    std::bitset<65536> maybe;                          // a cheap first test before the map
    std::size_t termCount = 0, requiredCount = 0;
    PhraseMatcher phrases;

    // The first two bytes as a number below 65536, the size of `maybe`. The piece must not be
    // empty. A single byte such as "a" gives 0x6100.
    static std::size_t key(std::string_view piece) {
        const auto first = static_cast<unsigned char>(piece[0]);
        const auto second = piece.size() > 1 ? static_cast<unsigned char>(piece[1]) : 0u;
        return first << 8 | second;
    }
    Term& entry(std::string_view piece) {
        // The bit must be set with every insertion, or find() would deny a word that is in the
        // map.
        maybe.set(key(piece));
        return terms[piece];
    }
    const Term* find(std::string_view piece) const {
        // A clear bit proves absence without hashing. A set bit proves nothing, since "cat" and
        // "car" share one, so the map decides.
        if (!maybe.test(key(piece))) return nullptr;
        auto it = terms.find(piece);
        return it == terms.end() ? nullptr : &it->second;
    }
};

struct Candidate {
    // `position` is the passage's place in the walk over all attachments and settles ties between
    // equal scores.
    int score;
    std::size_t position;
    const ContextAttachment* attachment;
    const ReferenceSegment* segment;
};

std::string summaryOf(const ContextProfile& p) {
    // The order of the rows is a ranking: the summary is shortened from the end, so the last
    // fields are the first to be lost.
    const std::array<std::pair<const char*, const std::string*>, 10> rows = {{
        {"Name", &p.personName},
        {"Occupation", &p.occupation},
        {"Company", &p.company},
        {"Industry", &p.industry},
        {"Style", &p.communicationStyle},
        {"Products", &p.products},
        {"Services", &p.services},
        {"Policies", &p.policies},
        {"Description", &p.description},
        {"Preferences", &p.instructions},
    }};
    std::string out;
    for (const auto& [label, value] : rows) {
        // Blank fields get no row, but a field that is kept is written as it stands, with its
        // outer white space.
        if (TextMetrics::trimWhiteSpaceAndNewlines(*value).empty()) continue;
        if (!out.empty()) out += '\n';
        out += label;
        out += ": ";
        out += *value;
    }
    return out;
}

std::string passageOf(const ContextAttachment& attachment, const ReferenceSegment& segment) {
    std::string out;
    // The brackets, newline and separator take 7 bytes together. A section's own text is not
    // counted and may make the string grow.
    out.reserve(attachment.name.size() + segment.text.size() + 8);
    out += '[';
    out += attachment.name;
    if (segment.section) {
        out += " \u00B7 ";
        out += *segment.section;
    }
    out += "]\n";
    out += segment.text;
    return out;
}

}  // namespace

const std::unordered_set<std::string_view>& ContextRetriever::stopWords() {
    // Built on first use and then only read. The views point at string literals, so they stay
    // valid for the whole run.
    static const std::unordered_set<std::string_view> words = {
        // English
        "the", "and", "for", "what", "with", "hello", "please", "this", "that", "price", "cost", "about", "is", "of",
        "how", "much", "an",
        // Russian
        "как", "что", "это", "для", "здравствуйте", "пожалуйста", "цена", "стоимость", "есть", "можно", "нужно",
        // Kazakh
        "сәлем", "үшін", "қандай", "бағасы", "қанша", "бар"};
    return words;
}

std::vector<std::string> ContextRetriever::tokens(std::string_view text) {
    const std::string folded = text::foldForSearch(text);
    std::vector<std::string> out;
    // Copied, because the views point into `folded`, which ends with this call.
    for (auto t : foldedTokens(folded)) out.emplace_back(t);
    return out;
}

std::vector<std::string> ContextRetriever::bigrams(const std::vector<std::string>& tokens) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < tokens.size(); ++i) out.push_back(tokens[i - 1] + " " + tokens[i]);
    return out;
}

std::string ContextRetriever::cut(std::string_view text, std::size_t maxScalars) {
    const std::string_view head = text::prefixScalars(text, maxScalars);
    if (head.size() == text.size()) return std::string(text);
    std::optional<std::size_t> lastBreak;
    for (std::size_t i = 0; i < head.size();) {
        const std::size_t at = i;
        if (TextMetrics::isWhiteSpaceOrNewline(static_cast<char32_t>(decode(head, i)))) lastBreak = at;
    }
    // With no break inside the limit the result is empty rather than part of a word. With a limit
    // of 8, "hello wide world" is read as "hello wi" and cut to "hello".
    if (!lastBreak) return {};
    std::size_t end = *lastBreak;
    // CR LF is one character: the break is the pair.
    if (head[end] == '\n' && end > 0 && head[end - 1] == '\r') --end;
    return std::string(head.substr(0, end));
}

std::string ContextRetriever::fit(std::string_view text, std::int64_t maxBytes) {
    // Text that fits is returned untouched, line breaks included; white space is collapsed only
    // when something must go. With a limit of 6, "ab  cd ef" becomes "ab cd".
    if (static_cast<std::int64_t>(text.size()) <= maxBytes) return std::string(text);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Skip white space, then take one word.
        std::size_t start = i;
        while (start < text.size()) {
            std::size_t after = start;
            if (!u_isUWhiteSpace(decode(text, after))) break;
            start = after;
        }
        std::size_t end = start;
        while (end < text.size()) {
            std::size_t after = end;
            if (u_isUWhiteSpace(decode(text, after))) break;
            end = after;
        }
        i = end;
        // Only white space was left.
        if (end == start) break;
        const std::size_t pieceBytes = (end - start) + (out.empty() ? 0 : 1);
        // Stops at the first word that does not fit instead of trying shorter ones later, so the
        // result never skips a word in the middle.
        if (static_cast<std::int64_t>(out.size() + pieceBytes) > maxBytes) break;
        if (!out.empty()) out += ' ';
        out.append(text.substr(start, end - start));
    }
    return out;
}

std::optional<DesktopGenerationContext> ContextRetriever::context(const ContextProfile* profile,
                                                                  std::string_view query, std::int64_t budget) {
    if (!profile) return std::nullopt;
    // The query's own bytes count against the budget. A budget of 5000 with a query of 100 bytes
    // leaves 3072 - 100 = 2972; a query longer than the limit leaves 0.
    const std::int64_t effective =
        std::max<std::int64_t>(0, std::min(budget, budgetCeiling) - static_cast<std::int64_t>(query.size()));
    // The summary is served before the passages. With 2972 bytes available it takes at most 1000
    // and leaves at least 1972; with fewer than 1000 available it may take them all.
    const std::string summary = fit(cut(summaryOf(*profile), summaryScalars), std::min(effective, summaryBytes));
    std::int64_t remaining = std::max<std::int64_t>(0, effective - static_cast<std::int64_t>(summary.size()));

    const std::string foldedQuery = text::foldForSearch(query);
    std::vector<Candidate> candidates;
    // No whole query means no points at all; no room means no passage fits.
    if (!foldedQuery.empty() && remaining > 0) {
        const auto queryTokens = foldedTokens(foldedQuery);
        QueryTerms q;
        for (std::size_t i = 0; i < queryTokens.size() && i < termsPerText; ++i) {
            auto& term = q.entry(queryTokens[i]);
            // A repeated word keeps its first index and earns its points once, though each repeat
            // still counts towards the 300 tokens.
            if (term.termIndex < 0) {
                term.termIndex = static_cast<int>(q.termCount++);
                term.points = cappedLength(queryTokens[i]);
            }
        }
        // Runs over all tokens, not just the first 300. Stop words are already gone, so "product
        // for kettle" requires "kettle". A marker at the very end requires nothing.
        for (std::size_t i = 0; i + 1 < queryTokens.size(); ++i) {
            if (std::find(requiredTermMarkers.begin(), requiredTermMarkers.end(), queryTokens[i]) ==
                requiredTermMarkers.end())
                continue;
            auto& term = q.entry(queryTokens[i + 1]);
            if (term.requiredIndex < 0) term.requiredIndex = static_cast<int>(q.requiredCount++);
        }
        // Stop words share the map so that one lookup per piece settles everything. Query tokens
        // never include them, so the flag cannot land on a scored or required term.
        for (std::string_view word : stopWords()) q.entry(word).stopWord = true;
        // The whole query keeps its punctuation and stop words, while the pairs below are built
        // from tokens without them and match only where one space separates the two words.
        q.phrases.add(foldedQuery, wholeQueryTag);
        std::string pair;
        for (std::size_t i = 1; i < queryTokens.size(); ++i) {
            pair.assign(queryTokens[i - 1]).append(" ").append(queryTokens[i]);
            q.phrases.add(pair, wordPairTag);
        }
        // Must come after the last add() and before the first scan, which relies on the links.
        q.phrases.build();

        // Per passage: which terms were seen, marked with the passage's number.
        std::vector<std::size_t> termSeen(q.termCount, SIZE_MAX), requiredSeen(q.requiredCount, SIZE_MAX);
        // Counts across all attachments, so each passage has a number of its own. Marking a term
        // with that number avoids clearing the vectors between passages; SIZE_MAX stands for not
        // seen yet.
        std::size_t position = 0;
        for (const auto& attachment : profile->attachments) {
            for (const auto& segment : attachment.segments) {
                const std::size_t here = position++;
                const std::string folded = text::foldForSearch(segment.text);
                int score = 0;
                std::size_t tokenCount = 0, requiredFound = 0;
                forEachPiece(folded, [&](std::string_view piece) {
                    const QueryTerms::Term* term = q.find(piece);
                    // Stop words score nothing and do not use up the passage's 300 tokens.
                    if (term && term->stopWord) return true;
                    if (term) {
                        if (term->termIndex >= 0 && termSeen[term->termIndex] != here) {
                            termSeen[term->termIndex] = here;
                            score += term->points;
                        }
                        if (term->requiredIndex >= 0 && requiredSeen[term->requiredIndex] != here) {
                            requiredSeen[term->requiredIndex] = here;
                            ++requiredFound;
                        }
                    }
                    // Terms past the 300th token go unseen, required ones included. The phrase
                    // scan below still covers the whole passage.
                    return ++tokenCount < termsPerText;
                });
                // One missing required term rules the passage out whatever its score, and spares
                // it the phrase scan.
                if (requiredFound < q.requiredCount) continue;
                const std::uint8_t met = q.phrases.scan(folded);
                // Each bonus is given once, however often a phrase occurs. For the query "red
                // kettle", the passage "A red kettle." scores 3 + 6 + 30 + 30 = 69, while "kettle,
                // red" scores 9.
                if (met & wholeQueryTag) score += wholeQueryPoints;
                if (met & wordPairTag) score += wordPairPoints;
                if (score > 0) candidates.push_back({score, here, &attachment, &segment});
            }
        }
    }

    // Higher scores first, equal scores in walk order; only the first few are ever looked at.
    const std::size_t considered = std::min(candidates.size(), candidatesConsidered);
    // Positions are unique, so the order is total and the same input gives the same choice.
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(considered),
                      candidates.end(), [](const Candidate& a, const Candidate& b) {
                          return a.score != b.score ? a.score > b.score : a.position < b.position;
                      });
    std::vector<std::string> taken;
    if (considered > 0) {
        // Half the best score, rounded down, and at least 1. A best of 69 sets 34, so a passage
        // with 9 is left out even when there is room.
        const int threshold = std::max(candidates.front().score, thresholdFloor) / 2;
        for (std::size_t i = 0; i < considered; ++i) {
            const auto& c = candidates[i];
            if (c.score < threshold) continue;
            std::string passage = passageOf(*c.attachment, *c.segment);
            const auto bytes = static_cast<std::int64_t>(passage.size());
            // A passage too large for the room left is passed over, not cut, and a smaller one
            // further down may still fit. The heading counts towards its size.
            if (bytes > remaining) continue;
            remaining -= bytes;
            taken.push_back(std::move(passage));
        }
    }
    if (!summary.empty()) return DesktopGenerationContext{summary, std::move(taken)};
    // Without a summary the field is left unset rather than given an empty string.
    if (!taken.empty()) return DesktopGenerationContext{std::nullopt, std::move(taken)};
    return std::nullopt;
}

}  // namespace penwise
