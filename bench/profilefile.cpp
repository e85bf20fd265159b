// Saving and loading the encrypted profile file at its largest: one list of profiles whose
// JSON fills the file's 32 MiB limit. CPU time of the calling thread; the key comes from a
// store in memory, so the keyring's round trips are not part of the figure.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Core/Context/ContextProfileFile.h"

using namespace penwise;

namespace {

class MemoryStore final : public SecureStore {
public:
    std::expected<std::optional<Bytes>, SecureStoreError> read(const std::string& key) const override {
        auto it = items_.find(key);
        if (it == items_.end()) return std::optional<Bytes>();
        return std::optional<Bytes>(it->second);
    }
    std::expected<void, SecureStoreError> write(const Bytes& value, const std::string& key) override {
        items_[key] = value;
        return {};
    }
    std::expected<void, SecureStoreError> remove(const std::string& key) override {
        items_.erase(key);
        return {};
    }

private:
    std::map<std::string, Bytes> items_;
};

// Passages of mixed English and Russian words with the odd quote, tab and line break, which
// the JSON text has to escape, as imported documents have them.
std::vector<ReferenceSegment> passages(std::size_t bytes, std::mt19937& random) {
    static const std::vector<std::string> words = {
        "delivery", "order", "price", "\"green\"", "tea", "coffee", "invoice\n", "payment", "warranty\t",
        "доставка", "заказ", "цена", "зелёный", "чай", "кофе", "счёт", "оплата", "2024", "15", "Almaty"};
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

// Twenty profiles of eight documents each, cut until the list's JSON fits the file.
std::vector<ContextProfile> largestList() {
    std::mt19937 random(42);
    std::vector<ContextProfile> list;
    for (int p = 0; p < 20; ++p) {
        ContextProfile profile;
        profile.id = Uuid::random();
        profile.name = "Shop " + std::to_string(p);
        profile.company = "Acme Tea";
        profile.instructions = "Answer politely and briefly";
        for (int d = 0; d < 8; ++d)
            profile.attachments.push_back(ContextAttachment{Uuid::random(), "document" + std::to_string(d) + ".pdf",
                                                            "pdf", passages(33'554'432 / 160, random), Date{}});
        list.push_back(std::move(profile));
    }
    while (encodeContextProfiles(list).size() >= 33'554'432 - 128) {
        auto& segments = list.back().attachments.back().segments;
        segments.resize(segments.size() > 64 ? segments.size() - 64 : 0);
        if (segments.empty()) list.back().attachments.pop_back();
        if (list.back().attachments.empty()) list.pop_back();
    }
    return list;
}

struct Fixture {
    std::filesystem::path folder;
    ContextProfileFile file;
    std::vector<ContextProfile> list = largestList();

    Fixture()
        : folder(std::filesystem::temp_directory_path() / ("penwise-bench-" + std::to_string(::getpid()))),
          file(std::make_shared<MemoryStore>(), folder) {
        (void)file.read();  // no file yet: the list on disk is known to be empty
        if (!file.write(list)) std::abort();
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SaveProfileFile32MiB(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state)
        if (!f.file.write(f.list)) state.SkipWithError("write failed");
    state.counters["json_MB"] = double(encodeContextProfiles(f.list).size()) / 1e6;
    state.counters["goal_s"] = 0.35;
}
BENCHMARK(BM_SaveProfileFile32MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadProfileFile32MiB(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto read = f.file.read();
        if (!read || read->size() != f.list.size()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read);
    }
    state.counters["goal_s"] = 0.35;
}
BENCHMARK(BM_LoadProfileFile32MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
