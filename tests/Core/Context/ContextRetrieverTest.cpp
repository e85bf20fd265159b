/*
 * Checks the text folding used for search against ICU itself, and the retriever that picks profile
 * passages for a query. A folded text is split into pieces, pieces that are not stop words become
 * tokens, and neighbouring tokens become word pairs. The retriever gives each passage points for
 * these, drops those below half the best score, takes the rest by score and then walk order, and
 * adds them while the byte budget lasts, next to a summary of the profile's fields. The passages
 * in the tests are small enough for their points to be added up by hand.
 */
#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Core/Context/ContextRetriever.h"
#include "Core/Context/SearchFolding.h"
#include "Core/Foundation/Text.h"

using namespace penwise;

namespace {

using Segments = std::vector<ReferenceSegment>;

// Text fields other than the name stay at their defaults, which give no summary, so a test sees
// passages alone unless it fills one in. The list is taken by value so that its segments can be
// moved out.
ContextProfile profileWith(std::vector<std::pair<std::string, Segments>> documents) {
    ContextProfile p;
    p.id = Uuid::random();
    p.name = "Profile";
    for (auto& [name, segments] : documents)
        p.attachments.push_back(ContextAttachment{Uuid::random(), name, "txt", std::move(segments), Date{}});
    return p;
}

ReferenceSegment seg(std::string text, std::optional<std::string> section = std::nullopt) {
    return ReferenceSegment{std::move(text), std::move(section)};
}

std::vector<std::string> references(const std::optional<DesktopGenerationContext>& c) {
    return c ? c->references : std::vector<std::string>{};
}

std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

// The folding as defined, straight from ICU, to check the table-driven one against.
std::string referenceFold(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    // The order matters. Decomposing first turns é into e and U+0301, so the accent is a character
    // of its own that the loop can drop; composing comes last and joins what is left, such as two
    // Hangul letters into one syllable.
    auto text = icu::Normalizer2::getNFDInstance(status)->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))), status);
    text.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString kept;
    // Indexes count UTF-16 units, so a character above U+FFFF moves i by two. Non-spacing marks
    // alone are removed; a spacing mark such as U+09BE stays and may compose again.
    for (int32_t i = 0; i < text.length(); i += U16_LENGTH(text.char32At(i)))
        if (u_charType(text.char32At(i)) != U_NON_SPACING_MARK) kept.append(text.char32At(i));
    std::string out;
    icu::Normalizer2::getNFCInstance(status)->normalize(kept, status).toUTF8String(out);
    return out;
}

// Pieces of a folded text by the definition: maximal runs of letters, marks and numbers.
std::vector<std::string> referencePieces(const std::string& folded) {
    std::vector<std::string> out;
    std::string current;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(folded);
    for (int32_t i = 0; i < u.length(); i += U16_LENGTH(u.char32At(i))) {
        const UChar32 c = u.char32At(i);
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) {
            icu::UnicodeString(c).toUTF8String(current);
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it must be emptied before the next
            // piece.
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::vector<std::string> piecesOf(std::string_view s) {
    text::FoldedText folded;
    text::foldForSearch(s, folded);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < folded.pieceCount(); ++i) out.emplace_back(folded.piece(i));
    return out;
}

}  // namespace

// Letters that decompose lose their marks: Й is и plus a breve and becomes и, while Ә, Қ and Ø are
// single characters and just change case. ß grows to two letters, and an invalid byte turns into
// U+FFFD.
TEST(SearchFolding, IgnoresCaseAndDiacritics) {
    const std::vector<std::pair<std::string, std::string>> cases = {{"Café CRÈME", "cafe creme"},
                                                                    {"e\u0301", "e"},
                                                                    {"Straße", "strasse"},
                                                                    {"ЁЛКА Йогурт", "елка иогурт"},
                                                                    {"ӘЛЕМ Қазақ", "әлем қазақ"},
                                                                    {"İstanbul", "istanbul"},
                                                                    {"\u1100\u1161", "\uAC00"},
                                                                    {"\u09C7\u09BE", "\u09CB"},
                                                                    {"ØRE", "øre"},
                                                                    {"\xff", "\uFFFD"},
                                                                    {"", ""}};
    for (const auto& [input, folded] : cases) EXPECT_EQ(text::foldForSearch(input), folded) << input;
}

TEST(SearchFolding, AgreesWithTheDefinitionForEveryCharacterAndNeighbours) {
    for (char32_t c = 1; c < 0x30000; ++c) {
        // Surrogates cannot be encoded on their own. Also left out are U+3001 to U+9FFF and
        // U+10001 to U+1CFFF; the four bounds written here are themselves still tested.
        if (U_IS_SURROGATE(c) || (c > 0x3000 && c < 0xA000) || (c > 0x10000 && c < 0x1D000)) continue;
        std::string s;
        icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(s);
        // Puts the character after a letter, before a mark, before a space and at the very end, so
        // that folding that depends on neighbours is reached too.
        const std::string around = "A" + s + "\u0301B" + s + " " + s;
        const std::string folded = referenceFold(around);
        ASSERT_EQ(text::foldForSearch(around), folded) << "U+" << std::hex << unsigned(c);
        ASSERT_EQ(piecesOf(around), referencePieces(folded)) << "U+" << std::hex << unsigned(c);
    }
}

TEST(SearchFolding, FoldingsLongerThanTheirInputLeaveRoomForWhatFollows) {
    // "և" folds to two letters (2 bytes to 4): the ASCII run after several of them must still fit.
    for (const std::string& input : {repeat("և", 7) + repeat("a", 20), repeat("և ", 40) + repeat("Z", 300),
                                     repeat("ևևx", 30), "ÿ" + repeat("և", 9) + repeat("q", 64)}) {
        // The first input is 34 bytes and folds to 48: seven letters go from 14 bytes to 28, and
        // the 20 ASCII letters follow.
        const std::string folded = referenceFold(input);
        EXPECT_EQ(text::foldForSearch(input), folded) << input;
        EXPECT_EQ(piecesOf(input), referencePieces(folded)) << input;
    }
}

TEST(SearchFolding, PiecesFollowTheFoldedText) {
    using V = std::vector<std::string>;
    EXPECT_EQ(piecesOf("  Tea, COFFEE\tчай—кофе 42 "), (V{"tea", "coffee", "чаи", "кофе", "42"}));
    EXPECT_EQ(piecesOf("co\u0301\u0301de"), V{"code"});                          // removed marks join the word
    EXPECT_EQ(piecesOf("\u1100\u1161 \u09C7\u09BE!"), (V{"\uAC00", "\u09CB"}));  // the exact path
    EXPECT_TRUE(piecesOf("").empty());
    EXPECT_TRUE(piecesOf(" .,; ").empty());
    // The buffers of one FoldedText are reused: a shorter text after a longer one leaves nothing behind.
    text::FoldedText reused;
    text::foldForSearch("one two three four", reused);
    text::foldForSearch("Five", reused);
    ASSERT_EQ(reused.pieceCount(), 1u);
    EXPECT_EQ(reused.piece(0), "five");
    EXPECT_EQ(reused.text(), "five");
}

TEST(ContextRetriever, TokensAreFoldedPiecesWithoutStopWords) {
    using V = std::vector<std::string>;
    EXPECT_EQ(ContextRetriever::tokens("Delivery of THE order!"), (V{"delivery", "order"}));
    // Pairs are made after the stop words are gone, so delivery and order become neighbours.
    EXPECT_EQ(ContextRetriever::bigrams(ContextRetriever::tokens("delivery of the order")), V{"delivery order"});
    EXPECT_EQ(ContextRetriever::tokens("x2-y_3 café"), (V{"x2", "y", "3", "cafe"}));
    EXPECT_TRUE(ContextRetriever::tokens("price, PRICE; Цена сәлем").empty());
    // Stop words are not folded: й folds to и, so these two never match their stop word.
    EXPECT_EQ(ContextRetriever::tokens("Здравствуйте ҚАНДАЙ"), (V{"здравствуите", "қандаи"}));
    EXPECT_TRUE(ContextRetriever::bigrams({"one"}).empty());
    EXPECT_EQ(ContextRetriever::stopWords().size(), 34u);
}

TEST(ContextRetriever, NoProfileGivesNothing) {
    EXPECT_EQ(ContextRetriever::context(nullptr, "anything", 4000), std::nullopt);
    ContextProfile blank = profileWith({{"doc", {seg("unrelated words")}}});
    blank.company = " \n\u3000";
    EXPECT_EQ(ContextRetriever::context(&blank, "query", 4000), std::nullopt);
}

TEST(ContextRetriever, SummaryKeepsFieldOrderAndValuesAsStored) {
    ContextProfile p = profileWith({});
    // The summary does not follow the order of these assignments but has a fixed one of its own.
    // The blank industry leaves no line, and the spaces around Acme survive.
    p.instructions = "Be brief";
    p.company = " Acme ";
    p.personName = "Ann";
    p.industry = "   ";
    p.communicationStyle = "Warm";
    auto c = ContextRetriever::context(&p, "", 4000);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->profile, "Name: Ann\nCompany:  Acme \nStyle: Warm\nPreferences: Be brief");
    EXPECT_TRUE(c->references.empty());
}

TEST(ContextRetriever, CutStopsBeforeTheLastBreakWithinTheLimit) {
    // These are 1600 characters with the one space after 1489 of them. The limit is not in bytes:
    // 1500 bytes would end within the first word, leaving no break and an empty result.
    const std::string text = repeat("я", 1489) + " " + repeat("ж", 110);
    EXPECT_EQ(ContextRetriever::cut(text, 1500), repeat("я", 1489));
    EXPECT_EQ(ContextRetriever::cut(repeat("x", 1600), 1500), "");
    EXPECT_EQ(ContextRetriever::cut("short text", 1500), "short text");
    EXPECT_EQ(ContextRetriever::cut("ab\r\ncd", 4), "ab");
}

TEST(ContextRetriever, FitJoinsWholeWordsWithinTheBytes) {
    // The kept words take 18 bytes and adding Acme would make 23, over 20. Line breaks become
    // single spaces, but only when the text has to be shortened: the next case fits in 11 bytes
    // and comes back untouched.
    EXPECT_EQ(ContextRetriever::fit("Name: Ann\nCompany: Acme Ltd", 20), "Name: Ann Company:");
    EXPECT_EQ(ContextRetriever::fit("fits as is\n", 11), "fits as is\n");
    EXPECT_EQ(ContextRetriever::fit("toolongword", 5), "");
    EXPECT_EQ(ContextRetriever::fit("  \n ", 2), "");
    EXPECT_EQ(ContextRetriever::fit("\u00A0a\u2003b  c", 4), "a b");
}

TEST(ContextRetriever, NoFilledFieldsLeaveOnlyPassages) {
    ContextProfile p = profileWith({{"Prices", {seg("tea costs five")}}});
    p.description = " \n ";
    auto c = ContextRetriever::context(&p, "tea", 4000);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->profile, std::nullopt);
    EXPECT_EQ(c->references, std::vector<std::string>{"[Prices]\ntea costs five"});
}

TEST(ContextRetriever, HeadersNameTheDocumentAndSection) {
    // An empty section is not the same as none: it still prints the dot and leaves a blank after
    // it.
    ContextProfile p = profileWith({{"Prices", {seg("tea 5"), seg("tea 6", "Page 2"), seg("tea 7", "")}}});
    EXPECT_EQ(
        references(ContextRetriever::context(&p, "tea", 4000)),
        (std::vector<std::string>{"[Prices]\ntea 5", "[Prices \u00B7 Page 2]\ntea 6", "[Prices \u00B7 ]\ntea 7"}));
}

TEST(ContextRetriever, BudgetIsTheSmallerCeilingLessTheQuery) {
    const std::string query = "tea" + repeat(" ", 97);  // 100 bytes
    // What remains is the smaller of the budget and 3072 bytes, less the 100 of the query: 3072 -
    // 100 = 2972 and 3000 - 100 = 2900.
    for (auto [budget, effective] : {std::pair{4000, 2972}, std::pair{3000, 2900}}) {
        const std::string header = "[d]\n";
        // The header takes 4 bytes, tea and a space 4 more, and z fills the rest, so the passage
        // with its header uses the budget to the byte. One more z and nothing is returned.
        ContextProfile exact = profileWith({{"d", {seg("tea " + repeat("z", effective - header.size() - 4))}}});
        EXPECT_EQ(references(ContextRetriever::context(&exact, query, budget)).size(), 1u) << budget;
        ContextProfile over = profileWith({{"d", {seg("tea " + repeat("z", effective - header.size() - 3))}}});
        EXPECT_EQ(ContextRetriever::context(&over, query, budget), std::nullopt) << budget;
    }
    ContextProfile p = profileWith({{"d", {seg("tea")}}});
    p.company = "Acme";
    EXPECT_EQ(ContextRetriever::context(&p, repeat("tea ", 768), 4000), std::nullopt);  // 3072 bytes of query
}

TEST(ContextRetriever, AStopWordQueryStillMatchesAsAWhole) {
    ContextProfile p = profileWith({{"d", {seg("The PRICE list"), seg("nothing here")}}});
    // The word price is a stop word and gives no token, so the passage is found by the query text
    // as a whole, ignoring case.
    EXPECT_EQ(references(ContextRetriever::context(&p, "price", 4000)),
              std::vector<std::string>{"[d]\nThe PRICE list"});
    // An empty string is contained in any text, so an empty query has to be kept out of that whole
    // match.
    EXPECT_EQ(ContextRetriever::context(&p, "", 4000), std::nullopt);
}

TEST(ContextRetriever, AMarkedTermIsRequired) {
    ContextProfile p = profileWith({{"d", {seg("product catalogue shipping"), seg("delivery in a day")}}});
    // Product marks the word after it, delivery, as required. The first passage contains product
    // itself but not delivery, and is dropped.
    EXPECT_EQ(references(ContextRetriever::context(&p, "Product delivery", 4000)),
              std::vector<std::string>{"[d]\ndelivery in a day"});
    // A marker at the end requires nothing.
    EXPECT_EQ(references(ContextRetriever::context(&p, "shipping product", 4000)).size(), 1u);
    // A required term only after the passage's first 300 tokens counts as missing.
    ContextProfile late =
        profileWith({{"d", {seg(repeat("word ", 300) + "delivery"), seg(repeat("word ", 299) + "delivery")}}});
    EXPECT_EQ(references(ContextRetriever::context(&late, "товар delivery", 4000)),
              std::vector<std::string>{"[d]\n" + repeat("word ", 299) + "delivery"});
}

TEST(ContextRetriever, TermPointsAreCappedAndTheThresholdIsHalfTheTop) {
    // A 20-letter term is worth 12, so the threshold is 6: two 3-letter terms (6) pass, one (3) does not.
    const std::string longTerm = repeat("q", 20);
    ContextProfile p = profileWith({{"d", {seg(longTerm), seg("abc xyz"), seg("abc")}}});
    // In the query xyz stands before abc, so the passage with abc first does not earn the word
    // pair's 30 points; with those it would be the top score.
    EXPECT_EQ(references(ContextRetriever::context(&p, longTerm + ", xyz; abc", 4000)),
              (std::vector<std::string>{"[d]\n" + longTerm, "[d]\nabc xyz"}));
    // Top score 1: the threshold is 1 and every candidate passes.
    ContextProfile small = profileWith({{"d", {seg("a"), seg("b a")}}});
    EXPECT_EQ(references(ContextRetriever::context(&small, "a, c", 4000)).size(), 2u);
}

TEST(ContextRetriever, WholeQueryAndWordPairsEarnThirtyEach) {
    // Top: "fast delivery" whole (30) + pair (30) + terms (4 + 8) = 72, threshold 36.
    // "delivery fast" has the terms (12) only; "fast delivery." inside a longer text has all.
    ContextProfile p = profileWith({{"d", {seg("delivery fast"), seg("Fast  delivery"), seg("very fast delivery.")}}});
    EXPECT_EQ(references(ContextRetriever::context(&p, "fast delivery", 4000)),
              std::vector<std::string>{"[d]\nvery fast delivery."});
    // Pairs skip stop words: "delivery of the order" pairs to "delivery order".
    ContextProfile q = profileWith({{"d", {seg("delivery order"), seg("order delivery")}}});
    // The first passage has 30 for the pair and 8 + 5 for the terms, 43 in all; the second has 13,
    // under half of that.
    EXPECT_EQ(references(ContextRetriever::context(&q, "delivery of the order", 4000)),
              std::vector<std::string>{"[d]\ndelivery order"});
}

TEST(ContextRetriever, AWordPairMatchesAsTextNotAsWholeWords) {
    // "delivery order" is inside "xdelivery orderly" as text, though neither word is a token there;
    // two spaces or a hyphen between the words is no match.
    ContextProfile p = profileWith(
        {{"d", {seg("Xdelivery ORDERLY"), seg("delivery  order x"), seg("delivery-order"), seg("delivery\norder")}}});
    EXPECT_EQ(references(ContextRetriever::context(&p, "big delivery order", 4000)).front(), "[d]\nXdelivery ORDERLY");
    // Only the first has the pair's 30 points; the others have the terms' 13, below half of 30.
    EXPECT_EQ(references(ContextRetriever::context(&p, "big delivery order", 4000)).size(), 1u);

    // The pair may end a long word and begin a long one; the shorter pair of a query with a longer
    // one is found there too.
    ContextProfile w = profileWith({{"d", {seg("x"), seg("supercalifragilisticdelivery orderliness")}}});
    EXPECT_EQ(references(ContextRetriever::context(&w, "extraordinarily long words, delivery order", 4000)),
              std::vector<std::string>{"[d]\nsupercalifragilisticdelivery orderliness"});

    // Pairs that end and start with the same bytes are all tried, overlapping ones included.
    ContextProfile q = profileWith({{"d", {seg("ka bqq"), seg("zza bba"), seg("a b")}}});
    // The pairs "xa ba" and "za bb" have the same bytes right around the space. The first passage
    // has those bytes but no full pair, the second holds "za bb", and the last is too short.
    EXPECT_EQ(references(ContextRetriever::context(&q, "xa ba za bb", 4000)),
              (std::vector<std::string>{"[d]\nzza bba"}));
}

TEST(ContextRetriever, OnlyTheFirstEightCandidatesAreLookedAt) {
    Segments ten;
    // All ten score the same and are short, so neither points nor budget decide which are left;
    // walk order and the limit of eight do.
    for (int i = 0; i < 10; ++i) ten.push_back(seg("tea " + std::to_string(i)));
    ContextProfile p = profileWith({{"d", ten}});
    const auto refs = references(ContextRetriever::context(&p, "tea", 4000));
    ASSERT_EQ(refs.size(), 8u);
    EXPECT_EQ(refs.front(), "[d]\ntea 0");
    EXPECT_EQ(refs.back(), "[d]\ntea 7");
}

TEST(ContextRetriever, APassageTooLargeIsSkippedAndASmallerOneTaken) {
    // Both passages score alike, so the long one is tried first. It exceeds the 3063 bytes left
    // after the query, and the walk goes on instead of ending.
    ContextProfile p = profileWith({{"d", {seg("green tea " + repeat("x", 3100)), seg("green tea")}}});
    EXPECT_EQ(references(ContextRetriever::context(&p, "green tea", 4000)), std::vector<std::string>{"[d]\ngreen tea"});
}

TEST(ContextRetriever, EqualScoresKeepWalkOrderAcrossDocuments) {
    // "cup tea" scores 6; the two others 3 each, taken in walk order.
    ContextProfile p = profileWith({{"b", {seg("x tea")}}, {"a", {seg("cup, tea"), seg("tea x")}}});
    EXPECT_EQ(references(ContextRetriever::context(&p, "tea cup", 4000)),
              (std::vector<std::string>{"[a]\ncup, tea", "[b]\nx tea", "[a]\ntea x"}));
}

TEST(ContextRetriever, ResultAlwaysPassesTheRequestLimits) {
    ContextProfile p = profileWith({});
    for (auto* field : {&p.personName, &p.company, &p.products, &p.description}) *field = repeat("слово ", 600);
    Segments many;
    // Sizes run from 7 bytes to 3907, so some fit next to others and the longest exceed any
    // budget.
    for (int i = 0; i < 40; ++i) many.push_back(seg("чай " + repeat("ж", 50 * i)));
    p.attachments.push_back(ContextAttachment{Uuid::random(), "doc", "txt", many, Date{}});
    for (std::int64_t budget : {0, 100, 1500, 3072, 4000, 100000}) {
        auto c = ContextRetriever::context(&p, "чай", budget);
        if (!c) continue;
        std::size_t bytes = c->profile ? c->profile->size() : 0, scalars = 0;
        for (const auto& r : c->references) bytes += r.size(), scalars += text::scalarCount(r);
        EXPECT_LE(c->profile ? c->profile->size() : 0, 1000u);
        EXPECT_LE(c->references.size(), 8u);
        EXPECT_LE(scalars, 4000u);
        // Summary and passages share one budget, less the 6 bytes of the query; a budget of 0
        // would go negative and is held at 0.
        EXPECT_LE(static_cast<std::int64_t>(bytes),
                  std::max<std::int64_t>(0, std::min<std::int64_t>(budget, 3072) - 6));
    }
}
