/*
 * Compares the application's texts from three sides: the ids that the sources ask for, the .ts
 * tables, and the compiled tables. Ids are picked out of the sources with regular expressions,
 * while readTable merges the files of one language, each parsed by readFile, into a map by id. The
 * tests then match ids, plural forms and placeholders across the languages. Paths start from the
 * test data folder, so the source tree must be present when the tests run.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTranslator>
#include <QXmlStreamReader>

#include "UI/StringTable.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The project's root, two levels above the test data.
fs::path sourceRoot() { return fs::path(PENWISE_TEST_DATA).parent_path().parent_path(); }

struct Entry {
    bool numerus = false;
    // Stays true for a message that has no translation element; such an entry has no forms either,
    // and the check on their number catches it.
    bool finished = true;
    std::string source;
    std::vector<std::string> forms;  // one for a plain message
};

struct Language {
    std::string code;
    std::size_t pluralForms;  // as Qt's plural rules for the language count them
    bool oneWordForm;         // the noun does not change after a number: every form is the same text
};

// Qt has no plural rules of its own for Kazakh and gives it the English two; Kazakh keeps one
// form after numbers, so both hold the same text.
const std::vector<Language> languages = {{"en", 2, false}, {"ru", 3, false}, {"kk", 2, true}};

// Reads the XML in one pass. The id and the entry are collected over several elements and stored
// when the message closes, so they live outside the loop.
std::map<std::string, Entry> readFile(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << file;
    QXmlStreamReader xml(&in);
    std::map<std::string, Entry> table;
    std::string id;
    Entry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("message")) {
                id = xml.attributes().value("id").toString().toStdString();
                // Starts afresh, or the forms of the previous message would be added to this
                // one's.
                entry = Entry{};
                entry.numerus = xml.attributes().value("numerus") == QLatin1String("yes");
            } else if (name == QLatin1String("source")) {
                entry.source = xml.readElementText().toStdString();
            } else if (name == QLatin1String("translation")) {
                const auto type = xml.attributes().value("type");
                // Qt's format puts a type on translations that are unfinished or no longer in use;
                // a finished one has none.
                entry.finished = type.isEmpty();
                // A plural message holds child elements here, and reading it as plain text would
                // raise an XML error. Its forms are picked up one by one in the following turns.
                if (!entry.numerus) entry.forms.push_back(xml.readElementText().toStdString());
            } else if (name == QLatin1String("numerusform")) {
                entry.forms.push_back(xml.readElementText().toStdString());
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            table[id] = entry;
        }
    }
    // A parse error also ends the loop, so it is told apart from a normal end only here.
    EXPECT_FALSE(xml.hasError()) << file << ": " << xml.errorString().toStdString();
    return table;
}

// Every table of one language: the files UI/translations/*_<code>.ts, together.
std::map<std::string, Entry> readTable(const std::string& code) {
    std::map<std::string, Entry> table;
    std::size_t files = 0;
    for (const auto& item : fs::directory_iterator(sourceRoot() / "UI" / "translations")) {
        const auto name = item.path().filename().string();
        const std::string suffix = "_" + code + ".ts";
        // For "ru" a file must end in "_ru.ts" and have something before it; the bare suffix is no
        // table.
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        ++files;
        // Files may split the ids between them but not share one, since the later file would
        // replace the earlier text.
        for (auto& [id, entry] : readFile(item.path())) {
            EXPECT_FALSE(table.contains(id)) << id << " is in two tables";
            table[id] = std::move(entry);
        }
    }
    // A language without files would give an empty table, and loops over its entries would pass
    // without checking anything.
    EXPECT_GT(files, 0u) << code;
    return table;
}

// Every id that the application's C++ and QML sources ask for.
std::set<std::string> usedIds() {
    // The id is the first captured group, and blanks or a line break may stand before the quote.
    // Only literal ids are seen, so one put together at run time is not in the result.
    const std::regex call(R"re((?:qtTrId|qsTrId|QT_TRID_NOOP|QT_TRID_N_NOOP)\(\s*"([^"]+)")re");
    const std::string trHelper = "QString tr(const char* id";
    // The character before tr must not be a letter, digit, underscore, dot, colon or '>', which
    // leaves out calls such as QObject::tr(, object->tr( and str(.
    const std::regex helperCall(R"re((?:^|[^\w.:>])tr\(\s*"([^"]+)")re");
    const std::set<std::string> extensions = {".cpp", ".h", ".qml", ".js"};
    std::set<std::string> ids;
    for (const char* folder : {"UI", "App", "System", "Voice"}) {
        const fs::path dir = sourceRoot() / folder;
        if (!fs::exists(dir)) continue;
        for (const auto& item : fs::recursive_directory_iterator(dir)) {
            if (!item.is_regular_file() || !extensions.contains(item.path().extension().string())) continue;
            std::ifstream in(item.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
                ids.insert((*it)[1].str());
            // Files with their own tr(id) helper over qtTrId ask for ids through it too.
            if (text.find(trHelper) == std::string::npos) continue;
            for (std::sregex_iterator it(text.begin(), text.end(), helperCall), end; it != end; ++it)
                ids.insert((*it)[1].str());
        }
    }
    return ids;
}

// The set sorts the markers and drops repeats, so a translation may reorder them or use one twice:
// "%2, %1, %1" and "%1 %2" compare equal.
std::vector<std::string> placeholders(const std::string& text) {
    static const std::regex marker(R"(%(?:n|\d))");
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), marker), end; it != end; ++it) found.insert(it->str());
    return {found.begin(), found.end()};
}

TEST(StringTable, EveryIdUsedInTheSourcesHasAFinishedTranslationInEveryLanguage) {
    const auto ids = usedIds();
    // An empty set would let the loops below pass with nothing checked.
    ASSERT_FALSE(ids.empty());
    // Ids asked for through a file's own tr() helper are found too (the issue card's texts).
    EXPECT_TRUE(ids.contains("issue.signed_out"));
    EXPECT_TRUE(ids.contains("issue.action.support"));
    for (const auto& language : languages) {
        SCOPED_TRACE(language.code);
        const auto table = readTable(language.code);
        for (const auto& id : ids) {
            SCOPED_TRACE(id);
            auto it = table.find(id);
            // An assertion and not an expectation, because the next line reads through the
            // iterator.
            ASSERT_NE(it, table.end()) << "missing";
            const Entry& entry = it->second;
            EXPECT_TRUE(entry.finished) << "unfinished";
            // A plural message needs as many forms as its language counts, such as three for
            // Russian; a plain one needs exactly one.
            EXPECT_EQ(entry.forms.size(), entry.numerus ? language.pluralForms : 1u);
            for (const auto& form : entry.forms) {
                EXPECT_FALSE(form.empty()) << "empty";
                // Every form keeps the placeholders that the code fills in.
                EXPECT_EQ(placeholders(form), placeholders(entry.source)) << form;
            }
        }
    }
}

TEST(StringTable, TheThreeLanguagesHoldTheSameIdsAndEveryEntryIsComplete) {
    std::map<std::string, std::map<std::string, Entry>> tables;
    for (const auto& language : languages) tables[language.code] = readTable(language.code);
    for (const auto& language : languages) {
        SCOPED_TRACE(language.code);
        const auto& table = tables[language.code];
        // Equal sizes, together with each id being found in the English table, make the two sets
        // of ids the same.
        EXPECT_EQ(table.size(), tables["en"].size());
        for (const auto& [id, entry] : table) {
            SCOPED_TRACE(id);
            EXPECT_TRUE(tables["en"].contains(id));
            EXPECT_TRUE(entry.finished);
            EXPECT_EQ(entry.numerus, tables["en"][id].numerus);
            EXPECT_EQ(entry.forms.size(), entry.numerus ? language.pluralForms : 1u);
            for (const auto& form : entry.forms) {
                EXPECT_FALSE(form.empty());
                EXPECT_EQ(placeholders(form), placeholders(entry.source)) << form;
                if (language.oneWordForm) {
                    // For Kazakh both plural entries must repeat the first text.
                    EXPECT_EQ(form, entry.forms.front());
                }
            }
        }
    }
}

// The compiled tables are in the library's resources and choose plural forms by the language's rules.
TEST(StringTable, CompiledTablesTranslateIdsAndPluralForms) {
    struct Case {
        std::string language;
        int n;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"en", 1, "1 reply left"},         {"en", 5, "5 replies left"},     {"ru", 1, "Остался 1 ответ"},
        {"ru", 3, "Осталось 3 ответа"},    {"ru", 5, "Осталось 5 ответов"}, {"ru", 21, "Остался 21 ответ"},
        {"ru", 12, "Осталось 12 ответов"}, {"kk", 1, "1 жауап қалды"},      {"kk", 7, "7 жауап қалды"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language + " " + std::to_string(c.n));
        // The table is asked directly and never installed, so this test needs no application
        // object and leaves the other tests' texts alone.
        auto table = penwise::loadStringTable(c.language);
        ASSERT_TRUE(table);
        QTranslator& translator = *table;
        // QTranslator picks the form but leaves %n in it, since filling it in is the job of the
        // calls built on top. The test does so itself: Russian with 21 gives "Остался %n ответ"
        // and then "Остался 21 ответ".
        EXPECT_EQ(translator.translate(nullptr, "balance.remaining", nullptr, c.n).replace("%n", QString::number(c.n)),
                  c.expected);
        EXPECT_FALSE(translator.translate(nullptr, "bar.context.load_failed").isEmpty());
    }
}

}  // namespace
