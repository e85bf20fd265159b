#include "Core/Context/ContextRetriever.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "Core/Context/SearchFolding.h"
#include "Core/Foundation/Text.h"
#include "Core/Generation/TextMetrics.h"

namespace penwise {
namespace {

inline UChar32 decode(std::string_view s, std::size_t& i) {
    auto offset = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(s.data()), offset, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(offset);
    return c;
}

// Tokens of an already folded text: its pieces without stop words, as views into it.
std::vector<std::string_view> foldedTokens(const text::FoldedText& folded) {
    std::vector<std::string_view> out;
    const auto& stop = ContextRetriever::stopWords();
    for (std::size_t i = 0; i < folded.pieceCount(); ++i)
        if (!stop.contains(folded.piece(i))) out.push_back(folded.piece(i));
    return out;
}

// A term's length in user-perceived characters, at most 12. Scalars that never join their
// neighbours are one character each; anything else asks the grapheme rules.
int cappedLength(std::string_view term) {
    std::size_t scalars = 0;
    bool simple = true;
    for (std::size_t i = 0; i < term.size();) {
        const UChar32 c = decode(term, i);
        ++scalars;
        if (c >= 0x80 && u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_OTHER) simple = false;
    }
    const std::size_t length = simple ? scalars : text::graphemeCount(term);
    return static_cast<int>(std::min<std::size_t>(length, ContextRetriever::pointsPerTermAtMost));
}

// The query's word pairs, found in a text by looking only at its word boundaries.
//
// A pair "a b" (two tokens, all letters, marks and numbers) occurs in a folded text exactly
// when two neighbouring pieces P and Q of the text are separated by a single space, P ends
// with a and Q begins with b: the space cannot belong to a piece, so a must end where P ends
// and b must begin where Q begins. A boundary passes a first test when some pair ends and
// starts with P's last and Q's first byte; only then are the bytes of P, the space and Q
// run through an Aho–Corasick automaton of all pairs. Each piece takes part in at most two
// such runs, so the work stays linear in the text however many pairs the query makes.
class WordPairs {
public:
    WordPairs() {
        root_.fill(0);
        nodes_.emplace_back();
    }

    void add(std::string_view first, std::string_view second) {
        keys_.set(key(first.back(), second.front()));
        if (first.size() >= 2 && second.size() >= 2)
            wideKeys_.set(wideKey(first.substr(first.size() - 2), second));
        else
            shortKeys_.set(key(first.back(), second.front()));
        int state = 0;
        const auto extend = [&](unsigned char b) {
            int next = child(state, b);
            if (next == 0) {
                next = static_cast<int>(nodes_.size());
                nodes_.emplace_back();
                nodes_[state].children.push_back({b, next});
                if (state == 0) root_[b] = next;
            }
            state = next;
        };
        for (unsigned char b : first) extend(b);
        extend(' ');
        for (unsigned char b : second) extend(b);
        nodes_[state].match = true;
        longestFirst_ = std::max(longestFirst_, first.size());
        longestSecond_ = std::max(longestSecond_, second.size());
    }

    // Links each state to its longest proper suffix that is also a state, breadth first.
    void build() {
        std::vector<int> order = {0};
        for (std::size_t head = 0; head < order.size(); ++head) {
            const int u = order[head];
            for (const auto& [b, v] : nodes_[u].children) {
                if (u != 0) {
                    nodes_[v].fail = step(nodes_[u].fail, b);
                    nodes_[v].match = nodes_[v].match || nodes_[nodes_[v].fail].match;
                }
                order.push_back(v);
            }
        }
        // Then the whole automaton as one table over the byte classes the pairs use (every
        // other byte leads back to the start), walked with one look-up per byte.
        std::array<bool, 256> used{};
        for (const auto& node : nodes_)
            for (const auto& [b, v] : node.children) used[b] = true;
        classes_ = 1;
        for (int b = 0; b < 256; ++b) classOf_[b] = used[b] ? classes_++ : 0;
        table_.assign(nodes_.size() * classes_, 0);
        for (const int u : order)
            for (int b = 0; b < 256; ++b)
                if (used[b]) table_[u * classes_ + classOf_[b]] = step(u, static_cast<unsigned char>(b));
        matching_.resize(nodes_.size());
        for (std::size_t u = 0; u < nodes_.size(); ++u) matching_[u] = nodes_[u].match;
    }

    bool empty() const { return nodes_.size() == 1; }

    // P and Q are neighbouring pieces of one text, separated by exactly one space.
    bool matches(std::string_view p, std::string_view q) const {
        const std::size_t k = key(p.back(), q.front());
        if (!keys_.test(k)) return false;
        // A pair of words of two bytes or more also needs their last and first two bytes to
        // meet: most boundaries that pass the one-byte test stop here.
        if (!shortKeys_.test(k) && (p.size() < 2 || q.size() < 2 || !wideKeys_.test(wideKey(p.substr(p.size() - 2), q))))
            return false;
        // A match ends P and begins Q, so it starts no earlier than the longest first word
        // before P's end and ends no later than the longest second word into Q.
        const char* c = p.data() + (p.size() > longestFirst_ ? p.size() - longestFirst_ : 0);
        const char* end = q.data() + std::min(q.size(), longestSecond_);
        int state = 0;
        for (; c != end; ++c) {
            state = table_[static_cast<std::size_t>(state) * classes_ + classOf_[static_cast<unsigned char>(*c)]];
            if (matching_[state]) return true;
        }
        return false;
    }

private:
    struct Node {
        std::vector<std::pair<unsigned char, int>> children;
        int fail = 0;
        bool match = false;
    };

    // The last two bytes of one word and the first two of the next, hashed to 16 bits.
    static std::size_t wideKey(std::string_view lastTwo, std::string_view next) {
        const auto byte = [](char c) { return static_cast<std::uint32_t>(static_cast<unsigned char>(c)); };
        const std::uint32_t bits = byte(lastTwo[0]) | byte(lastTwo[1]) << 8 | byte(next[0]) << 16 | byte(next[1]) << 24;
        return (bits * 0x9E3779B1u) >> 16;
    }
    static std::size_t key(char last, char first) {
        return static_cast<std::size_t>(static_cast<unsigned char>(last)) << 8 | static_cast<unsigned char>(first);
    }
    int child(int state, unsigned char b) const {
        if (state == 0) return root_[b];
        for (const auto& [c, next] : nodes_[state].children)
            if (c == b) return next;
        return 0;
    }
    int step(int state, unsigned char b) const {
        for (;;) {
            if (const int next = child(state, b); next != 0 || state == 0) return next;
            state = nodes_[state].fail;
        }
    }

    std::size_t longestFirst_ = 0, longestSecond_ = 0;
    std::array<int, 256> classOf_{};
    int classes_ = 1;
    std::vector<int> table_;      // next state by state and byte class
    std::vector<std::uint8_t> matching_;  // by state: 1 when some pair ends here
    std::bitset<65536> keys_, wideKeys_;
    std::bitset<65536> shortKeys_;  // the one-byte keys of pairs with a word of one byte
    std::array<int, 256> root_;
    std::vector<Node> nodes_;
};

// What the query asks of a passage: its terms, its required terms and its word pairs.
struct QueryTerms {
    struct Term {
        int termIndex = -1;      // among the query's first 300 tokens
        int requiredIndex = -1;  // among the required terms
        int points = 0;
        bool stopWord = false;
    };
    std::size_t termCount = 0, requiredCount = 0;

    Term& entry(std::string_view word) { return building_[word]; }

    // Turns the entries into an open-addressing table, a quarter full, for the passage walk.
    void freeze() {
        std::size_t size = 16;
        while (size < building_.size() * 4) size *= 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        for (const auto& [word, term] : building_) {
            const auto h = hashOf(word);
            std::size_t i = h & mask_;
            while (!slots_[i].word.empty()) i = (i + 1) & mask_;
            slots_[i] = Slot{word, h, term};
        }
    }

    const Term* find(std::string_view piece) const {
        const auto h = hashOf(piece);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.word.empty()) return nullptr;
            if (slot.hash == h && slot.word == piece) return &slot.term;
        }
    }

private:
    struct Slot {
        std::string_view word;
        std::uint64_t hash = 0;
        Term term;
    };

    // The length and four bytes (the first two, the middle and the last): no loop and no
    // branch, and enough to keep different words apart in a table of a few hundred.
    static std::uint64_t hashOf(std::string_view s) {
        const std::size_t n = s.size();
        const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])); };
        const std::uint64_t bits =
            byte(0) | byte(n > 1) << 8 | byte(n / 2) << 16 | byte(n - 1) << 24 | std::uint64_t(n) << 32;
        const std::uint64_t h = bits * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29) ^ (h >> 47);
    }

    std::unordered_map<std::string_view, Term> building_;  // views into the query or the stop-word set
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// Scores the passages of a profile against one query.
class PassageScorer {
public:
    explicit PassageScorer(const text::FoldedText& query) : query_(query.text()) {
        const auto tokens = foldedTokens(query);
        for (std::size_t i = 0; i < tokens.size() && i < ContextRetriever::termsPerText; ++i) {
            auto& term = terms_.entry(tokens[i]);
            if (term.termIndex < 0) {
                term.termIndex = static_cast<int>(terms_.termCount++);
                term.points = cappedLength(tokens[i]);
            }
        }
        const auto& markers = ContextRetriever::requiredTermMarkers;
        for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
            if (std::find(markers.begin(), markers.end(), tokens[i]) == markers.end()) continue;
            auto& term = terms_.entry(tokens[i + 1]);
            if (term.requiredIndex < 0) term.requiredIndex = static_cast<int>(terms_.requiredCount++);
        }
        for (std::string_view word : ContextRetriever::stopWords()) terms_.entry(word).stopWord = true;
        terms_.freeze();
        for (std::size_t i = 1; i < tokens.size(); ++i) pairs_.add(tokens[i - 1], tokens[i]);
        pairs_.build();
        termSeen_.assign(terms_.termCount, SIZE_MAX);
        requiredSeen_.assign(terms_.requiredCount, SIZE_MAX);
    }

    // The passage's score; 0 when it lacks a required term. One pass over its pieces.
    int score(const text::FoldedText& passage, std::size_t position) {
        int score = 0;
        std::size_t tokenCount = 0, requiredFound = 0;
        bool pairFound = false;
        std::string_view previous;
        for (std::size_t k = 0; k < passage.pieceCount(); ++k) {
            const std::string_view piece = passage.piece(k);
            // Word pairs are text: they are looked for between all pieces, stop words too.
            if (!pairFound && !pairs_.empty() && !previous.empty() &&
                piece.data() == previous.data() + previous.size() + 1 && previous.data()[previous.size()] == ' ')
                pairFound = pairs_.matches(previous, piece);
            previous = piece;
            if (tokenCount == ContextRetriever::termsPerText) {
                if (pairFound || pairs_.empty()) break;
                continue;
            }
            const QueryTerms::Term* term = terms_.find(piece);
            if (term && term->stopWord) continue;
            ++tokenCount;
            if (!term) continue;
            if (term->termIndex >= 0 && termSeen_[term->termIndex] != position) {
                termSeen_[term->termIndex] = position;
                score += term->points;
            }
            if (term->requiredIndex >= 0 && requiredSeen_[term->requiredIndex] != position) {
                requiredSeen_[term->requiredIndex] = position;
                ++requiredFound;
            }
        }
        if (requiredFound < terms_.requiredCount) return 0;
        const std::string& text = passage.text();
        if (text.size() >= query_.size() && ::memmem(text.data(), text.size(), query_.data(), query_.size()))
            score += ContextRetriever::wholeQueryPoints;
        if (pairFound) score += ContextRetriever::wordPairPoints;
        return score;
    }

private:
    std::string_view query_;  // folded
    QueryTerms terms_;
    WordPairs pairs_;
    // Per term: the position of the last passage it was seen in, so that each counts once.
    std::vector<std::size_t> termSeen_, requiredSeen_;
};

struct Candidate {
    int score;
    std::size_t position;
    const ContextAttachment* attachment;
    const ReferenceSegment* segment;
};

std::string summaryOf(const ContextProfile& p) {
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
    text::FoldedText folded;
    text::foldForSearch(text, folded);
    std::vector<std::string> out;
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
    if (!lastBreak) return {};
    std::size_t end = *lastBreak;
    // CR LF is one character: the break is the pair.
    if (head[end] == '\n' && end > 0 && head[end - 1] == '\r') --end;
    return std::string(head.substr(0, end));
}

std::string ContextRetriever::fit(std::string_view text, std::int64_t maxBytes) {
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
        if (end == start) break;
        const std::size_t pieceBytes = (end - start) + (out.empty() ? 0 : 1);
        if (static_cast<std::int64_t>(out.size() + pieceBytes) > maxBytes) break;
        if (!out.empty()) out += ' ';
        out.append(text.substr(start, end - start));
    }
    return out;
}

std::optional<DesktopGenerationContext> ContextRetriever::context(const ContextProfile* profile, std::string_view query,
                                                                  std::int64_t budget) {
    if (!profile) return std::nullopt;
    const std::int64_t effective =
        std::max<std::int64_t>(0, std::min(budget, budgetCeiling) - static_cast<std::int64_t>(query.size()));
    const std::string summary = fit(cut(summaryOf(*profile), summaryScalars), std::min(effective, summaryBytes));
    std::int64_t remaining = std::max<std::int64_t>(0, effective - static_cast<std::int64_t>(summary.size()));

    text::FoldedText foldedQuery;
    text::foldForSearch(query, foldedQuery);
    std::vector<Candidate> candidates;
    // No whole query means no points at all; no room means no passage fits.
    if (!foldedQuery.text().empty() && remaining > 0) {
        PassageScorer scorer(foldedQuery);
        text::FoldedText passage;  // buffers reused from passage to passage
        std::size_t position = 0;
        for (const auto& attachment : profile->attachments) {
            for (const auto& segment : attachment.segments) {
                text::foldForSearch(segment.text, passage);
                if (const int score = scorer.score(passage, position); score > 0)
                    candidates.push_back({score, position, &attachment, &segment});
                ++position;
            }
        }
    }

    // Higher scores first, equal scores in walk order; only the first few are ever looked at.
    const std::size_t considered = std::min(candidates.size(), candidatesConsidered);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(considered),
                      candidates.end(), [](const Candidate& a, const Candidate& b) {
                          return a.score != b.score ? a.score > b.score : a.position < b.position;
                      });
    std::vector<std::string> taken;
    if (considered > 0) {
        const int threshold = std::max(candidates.front().score, thresholdFloor) / 2;
        for (std::size_t i = 0; i < considered; ++i) {
            const auto& c = candidates[i];
            if (c.score < threshold) continue;
            std::string passage = passageOf(*c.attachment, *c.segment);
            const auto bytes = static_cast<std::int64_t>(passage.size());
            if (bytes > remaining) continue;
            remaining -= bytes;
            taken.push_back(std::move(passage));
        }
    }
    if (!summary.empty()) return DesktopGenerationContext{summary, std::move(taken)};
    if (!taken.empty()) return DesktopGenerationContext{std::nullopt, std::move(taken)};
    return std::nullopt;
}

}  // namespace penwise
