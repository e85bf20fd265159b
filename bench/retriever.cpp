// Retrieval latency for a typical profile (8 documents, 1 MB of text) and for the largest
// profile the profile file can hold, and the cost of folding text for matching.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "Core/Context/ContextProfile.h"
#include "Core/Context/ContextRetriever.h"
#include "Core/Context/SearchFolding.h"

using namespace penwise;

namespace {

const std::vector<std::string> englishWords = {
    "delivery", "order",    "price",    "green",    "tea",     "coffee",  "invoice", "payment",   "warranty",
    "return",   "shipping", "discount", "customer", "support", "service", "product", "catalogue", "stock",
    "week",     "day",      "the",      "and",      "with",    "for",     "of",      "is",        "2024",
    "15",       "Almaty",   "Astana",   "box",      "size",    "colour"};
const std::vector<std::string> russianWords = {"доставка",  "заказ",  "цена",     "зелёный", "чай",    "кофе",
                                               "счёт",      "оплата", "гарантия", "возврат", "скидка", "клиент",
                                               "поддержка", "услуга", "товар",    "каталог", "склад",  "неделя",
                                               "день",      "и",      "для",      "это"};

// Text of about `bytes` bytes, in passages of at most ~1200 characters, as an import makes them.
std::vector<ReferenceSegment> passages(std::size_t bytes, std::mt19937& random, bool russian) {
    const auto& words = russian ? russianWords : englishWords;
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::vector<ReferenceSegment> out;
    std::size_t total = 0;
    while (total < bytes) {
        std::string text;
        while (text.size() < 1100) {
            if (!text.empty()) text += ' ';
            text += words[pick(random)];
        }
        total += text.size();
        out.push_back(ReferenceSegment{std::move(text), "Page " + std::to_string(out.size() / 3 + 1)});
    }
    return out;
}

ContextProfile profileOf(std::size_t totalBytes) {
    std::mt19937 random(42);
    ContextProfile p;
    p.id = Uuid::random();
    p.name = "Shop";
    p.personName = "Ann";
    p.company = "Acme Tea";
    p.products = "Green tea, black tea, coffee beans, cups";
    p.policies = "Returns within 14 days with the receipt";
    p.instructions = "Answer politely and briefly";
    for (int i = 0; i < 8; ++i)
        p.attachments.push_back(ContextAttachment{Uuid::random(), "document" + std::to_string(i) + ".pdf", "pdf",
                                                  passages(totalBytes / 8, random, i % 2 == 1), Date{}});
    return p;
}

const std::string query =
    "Hello! I ordered green tea last week and the delivery is late. Could you tell me when my order "
    "will arrive and whether there is a discount for the delay? Здравствуйте, когда будет доставка заказа? "
    "Answer politely.";

void retrieve(benchmark::State& state, const ContextProfile& profile) {
    std::size_t bytes = 0;
    for (const auto& a : profile.attachments)
        for (const auto& s : a.segments) bytes += s.text.size();
    for (auto _ : state) benchmark::DoNotOptimize(ContextRetriever::context(&profile, query, 4000));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["profile_MB"] = double(bytes) / 1e6;
}

void BM_RetrieveTypicalProfile(benchmark::State& state) {
    static const ContextProfile profile = profileOf(1'000'000);
    retrieve(state, profile);
}
BENCHMARK(BM_RetrieveTypicalProfile)->Unit(benchmark::kMillisecond);

// The file refuses an encoded list of 32 MiB less 128 bytes or more; one profile that nearly
// fills it holds a little under that in passage text.
void BM_RetrieveLargestProfile(benchmark::State& state) {
    static const ContextProfile profile = [] {
        ContextProfile p = profileOf(32'000'000);
        while (encodeContextProfiles({p}).size() >= 33'554'432 - 128) p.attachments.back().segments.pop_back();
        return p;
    }();
    state.counters["encoded_MB"] = double(encodeContextProfiles({profile}).size()) / 1e6;
    retrieve(state, profile);
}
BENCHMARK(BM_RetrieveLargestProfile)->Unit(benchmark::kMillisecond);

// A long query whose many word pairs all end and start alike, against passages full of such
// word boundaries: the cost must stay linear in the text, not grow with the number of pairs.
void BM_RetrieveManyPairQuery(benchmark::State& state) {
    static const ContextProfile profile = [] {
        ContextProfile p = profileOf(1'000'000);
        for (auto& a : p.attachments)
            for (std::size_t i = 0; i < a.segments.size(); i += 2) {
                std::string text;
                while (text.size() < 1100) text += "qa bq ";
                a.segments[i].text = text;
            }
        return p;
    }();
    static const std::string manyPairs = [] {
        std::string q;
        for (int i = 0; i < 400; ++i) {  // about 2.4 KB: most of the budget, still leaving room
            q += 'b';
            q += std::to_string(i);
            q += "a ";
        }
        return q;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(ContextRetriever::context(&profile, manyPairs, 4000));
}
BENCHMARK(BM_RetrieveManyPairQuery)->Unit(benchmark::kMillisecond);

void fold(benchmark::State& state, bool russian) {
    std::mt19937 random(7);
    std::string text;
    for (const auto& s : passages(1'000'000, random, russian)) text += s.text + "\n";
    for (auto _ : state) benchmark::DoNotOptimize(text::foldForSearch(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FoldEnglishMegabyte(benchmark::State& state) { fold(state, false); }
BENCHMARK(BM_FoldEnglishMegabyte)->Unit(benchmark::kMillisecond);

void BM_FoldRussianMegabyte(benchmark::State& state) { fold(state, true); }
BENCHMARK(BM_FoldRussianMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
