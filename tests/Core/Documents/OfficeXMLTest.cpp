/*
 * Feeds ZIP packages built in memory to readWordText and readWorkbookSegments and compares the
 * result with the exact text, passages or ImportError expected. Body fragments go through docx()
 * and word(), and sheet data through Workbook and oneSheet(), which add the surrounding package.
 * Tests about the package itself, such as an absent part or an odd relationship, fill a ZipBuilder
 * directly. Tests share no mutable state: limits() returns a copy by value, so a test can lower
 * one limit for itself. Where one input breaks several rules, the expected error also pins down
 * which failure is reported.
 */
#include "Core/Documents/OfficeXML.h"

#include <gtest/gtest.h>

#include <map>

#include "Fixtures/ZipBuilder.h"

using namespace penwise;
using penwise::testing::ZipBuilder;
using enum DocumentImportError;

namespace {

DocumentImportLimits limits() { return DocumentImportLimits::standard(); }

// Spliced into the start tag of w:document by docx(), which ends the text before it with a space
// and supplies the closing bracket after it.
const std::string W = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

// The body goes in unescaped and unchecked, so a test can pass markup that breaks the whole part,
// such as an unclosed paragraph.
std::string docx(const std::string& body) {
    ZipBuilder zip;
    zip.add("[Content_Types].xml", "<Types/>");
    zip.add("word/document.xml", R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document )" + W +
                                     "><w:body>" + body + "</w:body></w:document>");
    return zip.build();
}

std::expected<std::string, ImportError> word(const std::string& body, DocumentImportLimits l = limits()) {
    return readWordText(docx(body), l);
}

// Sheets and parts are filled separately and need not agree: a sheet may name a part that does not
// exist, and several sheets may name the same one. A target is written as the relationship states
// it, such as worksheets/sheet1.xml, while a key of parts is the full name in the archive, such as
// xl/worksheets/sheet1.xml.
struct Workbook {
    std::vector<std::pair<std::string, std::string>> sheets;  // name, target
    std::map<std::string, std::string> parts;                 // target -> sheet data
    std::optional<std::string> sharedStrings;

    std::string build() const {
        std::string workbook = R"(<workbook xmlns:r="r"><sheets>)";
        std::string rels = "<Relationships>";
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            // The id is the only link between a sheet and its target, so both strings must use the
            // same one: the sheet at index 0 gets rId1 in the workbook and in the relationships.
            // The sheetId is 1 for each sheet, so nothing here can depend on it.
            const std::string id = "rId" + std::to_string(i + 1);
            workbook += R"(<sheet name=")" + sheets[i].first + R"(" sheetId="1" r:id=")" + id + R"("/>)";
            rels += R"(<Relationship Id=")" + id + R"(" Type="ws" Target=")" + sheets[i].second + R"("/>)";
        }
        workbook += "</sheets></workbook>";
        rels += "</Relationships>";
        ZipBuilder zip;
        zip.add("xl/workbook.xml", workbook);
        zip.add("xl/_rels/workbook.xml.rels", rels);
        // Without a value the part is absent, not empty. That is how a test gets a workbook in
        // which no shared index can be resolved.
        if (sharedStrings) zip.add("xl/sharedStrings.xml", "<sst>" + *sharedStrings + "</sst>");
        for (const auto& [name, data] : parts)
            zip.add(name, "<worksheet><sheetData>" + data + "</sheetData></worksheet>");
        return zip.build();
    }
};

// Wraps row markup as the only sheet, named Sheet1, which is why expected labels read "Sheet1, row
// 2". The data is inserted as it stands, so broken markup reaches the reader.
std::expected<std::vector<ReferenceSegment>, ImportError> oneSheet(const std::string& data,
                                                                   std::optional<std::string> shared = std::nullopt,
                                                                   DocumentImportLimits l = limits()) {
    Workbook book{{{"Sheet1", "worksheets/sheet1.xml"}}, {{"xl/worksheets/sheet1.xml", data}}, shared};
    return readWorkbookSegments(book.build(), l);
}

// Gives exactly depth open elements at the innermost point and no text: nested(2) is
// <x><x></x></x>.
std::string nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<x>";
        close += "</x>";
    }
    return open + close;
}

}  // namespace

TEST(OfficeXMLWord, ParagraphsRunsTabsAndBreaks) {
    // The tab and the break each become one space, so "three " followed by a break and "& four"
    // has two spaces. The empty paragraph adds no blank entry. Deleted text, the field instruction
    // and the CDATA section are left out, which leaves the last paragraph empty, and it vanishes
    // too.
    EXPECT_EQ(word("<w:p><w:r><w:t>one</w:t></w:r><w:r><w:tab/><w:t>two</w:t></w:r></w:p>"
                   "<w:p/><w:p><w:r><w:t xml:space=\"preserve\">three </w:t><w:br/><w:t>&amp; four</w:t></w:r></w:p>"
                   "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
                   "<w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:t><![CDATA[hidden]]></w:t></w:r></w:p>")
                  .value(),
              "one two\n\nthree  & four");
    // A document without paragraphs is a success with empty text, not an error.
    EXPECT_EQ(word("").value(), "");
}

// An element is known by the last non-empty part of its name between colons.
TEST(OfficeXMLWord, ElementsKnownByTheLastPartOfTheirNames) {
    // Here x:y:p, p: and p all open paragraphs, and a::t, t:: and :t all hold text. The name "p."
    // is not p, so "four" stays in the paragraph of "three". A name of colons alone has no usable
    // part and w:tp is not t, so "six" and "seven" are dropped.
    EXPECT_EQ(word("<x:y:p><w:r><a::t>one</a::t><tab:/><t>two</t></w:r></x:y:p><p:><t::>three</t::><w:p.>"
                   "<w:t>four</w:t></w:p.><:t>five</:t><::>six</::></p:><p><w:tp>seven</w:tp></p>")
                  .value(),
              "one two\n\nthreefourfive");
}

TEST(OfficeXMLWord, TextBoxKeepsOuterParagraphAndAppearsOnce) {
    const std::string box = "<w:txbxContent><w:p><w:r><w:t>Box text</w:t></w:r></w:p></w:txbxContent>";
    const std::string body =
        "<w:p><w:r><w:t>Before </w:t></w:r><w:r><mc:AlternateContent xmlns:mc=\"mc\">"
        "<mc:Choice Requires=\"wps\"><w:drawing><wps:txbx>" +
        box +
        "</wps:txbx></w:drawing></mc:Choice>"
        "<mc:Fallback><w:pict><v:textbox>" +
        box +
        "</v:textbox></w:pict></mc:Fallback>"
        "</mc:AlternateContent></w:r><w:r><w:t>after.</w:t></w:r></w:p><w:p><w:r><w:t>Next</w:t></w:r></w:p>";
    // Paragraphs come out in the order they end: the box's paragraph closes inside the outer one
    // and so precedes it. The outer paragraph keeps "Before " across the box and goes on with
    // "after.". The box is in both the choice and the fallback, but the fallback after a choice is
    // skipped, so its text appears once.
    EXPECT_EQ(word(body).value(), "Box text\n\nBefore after.\n\nNext");

    // A fallback without a choice before it is read.
    EXPECT_EQ(word("<w:p><mc:AlternateContent><mc:Fallback><w:r><w:t>only</w:t></w:r></mc:Fallback>"
                   "</mc:AlternateContent></w:p>")
                  .value(),
              "only");
}

TEST(OfficeXMLWord, HostileParts) {
    struct Case {
        const char* what;
        std::string part;
        ImportError error;
    };
    const std::string laughs =
        R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">)"
        R"(<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]><w:document>&lol2;</w:document>)";
    // A complete doctype or entity declaration is refused in whatever letter case and even inside
    // a comment, so the answer is unsafeArchive and not malformed. The word cut short does not
    // match and is left to fail as bad XML. The strings holding NUL bytes are given their lengths,
    // 8 and 10, because construction from a plain literal would stop at the first NUL.
    const Case cases[] = {
        {"billion laughs", laughs, ImportError{unsafeArchive}},
        {"external entity", R"(<!doctype d [<!ENTITY x SYSTEM "file:///etc/passwd">]><d>&x;</d>)",
         ImportError{unsafeArchive}},
        {"upper-case doctype", "<!DOCTYPE d><d/>", ImportError{unsafeArchive}},
        {"entity in a comment", "<d><!-- <!EnTiTy --></d>", ImportError{unsafeArchive}},
        {"declaration at the very end", "<d/><!ENTITY", ImportError{unsafeArchive}},
        {"declaration cut short", "<d/><!doctyp", ImportError{malformed}},
        {"NUL", std::string("<d>\0</d>", 8), ImportError{unsafeArchive}},
        {"UTF-16", std::string("\xFF\xFE<\0d\0/\0>\0", 10), ImportError{unsafeArchive}},
        {"not well-formed", "<d><w:p></d>", ImportError{malformed}},
        {"undefined entity", "<d>&nope;</d>", ImportError{malformed}},
        {"65 levels", nested(65), ImportError{tooLarge}},
    };
    for (const Case& c : cases) {
        ZipBuilder zip;
        zip.add("word/document.xml", c.part);
        auto text = readWordText(zip.build(), limits());
        ASSERT_FALSE(text.has_value()) << c.what;
        EXPECT_EQ(text.error(), c.error) << c.what;
    }
    ZipBuilder ok;
    // The deepest nesting accepted, one level less than the failing case above. With no text
    // elements the result is empty.
    ok.add("word/document.xml", nested(64));
    EXPECT_EQ(readWordText(ok.build(), limits()).value(), "");
    ZipBuilder nearly;
    // Near misses that must not be refused: a space after the exclamation mark, another bracket
    // before the word, and a word lacking its last letter.
    nearly.add("word/document.xml", "<d><!-- <! doctype <!<entity <!doctyp --></d>");
    EXPECT_EQ(readWordText(nearly.build(), limits()).value(), "");

    ZipBuilder none;
    // A valid archive without word/document.xml counts as malformed, not as an empty document.
    none.add("word/other.xml", "<d/>");
    EXPECT_EQ(readWordText(none.build(), limits()).error(), ImportError{malformed});
}

TEST(OfficeXMLWord, TagAndCharacterLimits) {
    std::string many;
    for (int i = 0; i < 500'000; ++i) many += "<a/>";
    ZipBuilder zip;
    zip.add("word/document.xml", "<d>" + many + "</d>");  // 500,001 start tags
    EXPECT_EQ(readWordText(zip.build(), limits()).error(), ImportError{tooLarge});

    DocumentImportLimits small = limits();
    small.maximumTextCharacters = 10;
    // The limit is inclusive: ten characters pass with a limit of 10. In the next check a single
    // space outside the text element makes eleven, although it would never appear in the result.
    EXPECT_EQ(word("<w:p><w:r><w:t>0123456789</w:t></w:r></w:p>", small).value(), "0123456789");
    // White space between tags counts as well.
    EXPECT_EQ(word("<w:p> <w:r><w:t>0123456789</w:t></w:r></w:p>", small).error(), ImportError{tooLarge});

    // The stop is requested before the call, so the outcome does not depend on timing.
    // Cancellation has its own error, distinct from a fault in the document.
    std::stop_source source;
    source.request_stop();
    EXPECT_EQ(readWordText(docx("<w:p/>"), limits(), source.get_token()).error(), ImportError{ImportCancelled{}});
}

TEST(OfficeXMLWorkbook, RowsCellsAndSharedStrings) {
    auto segments =
        oneSheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="inlineStr"><is><t>City</t></is></c></row>)"
                 R"(<row r="2"><c r="B2"><v>42</v></c><c r="D2" t="s"><v>+2</v></c></row>)"
                 R"(<row r="3"><c r="A3"><f>SUM(B2)</f><v>42</v></c></row>)"
                 R"(<row r="4"><c r="A4" t="s"><v>1</v></c><c r="AA4" t="b"><v>1</v></c></row>)"
                 R"(<row r="5"><c r="IV5" t="str"><v> </v></c></row>)",
                 R"(<si><t>Name</t></si><si><r><t>Rich </t></r><r><t>text</t></r></si><si><t>third</t></si>)");
    ASSERT_TRUE(segments.has_value());
    // Labels count the rows kept, not the r attribute. Row 3 holds only a formula cell, which is
    // dropped with its cached 42, so r="4" becomes "row 3" and r="5" becomes "row 4". A column
    // without a header is named by number: AA is 26 + 1 = 27 and IV is 9 * 26 + 22 = 256. The
    // index "+2" is accepted, the two runs of "Rich text" are joined, and a lone space counts as a
    // value.
    EXPECT_EQ(*segments, (std::vector<ReferenceSegment>{{"Column 2: 42; Column 4: third", "Sheet1, row 2"},
                                                        {"Name: Rich text; Column 27: 1", "Sheet1, row 3"},
                                                        {"Column 256:  ", "Sheet1, row 4"}}));
}

TEST(OfficeXMLWorkbook, CellFailures) {
    // Three strings make 0 to 2 the valid indexes, so index 3 in the first case is just past the
    // end.
    const std::string three = "<si><t>a</t></si><si><t>b</t></si><si><t>c</t></si>";
    // A shared index must be a number within the table: a minus sign, a leading space, no value,
    // or a number too big all give malformed. Columns end at IV, 256, so IW, 257, is tooLarge even
    // for a cell without a value. Some letters grow when upper-cased, one ligature becoming FFL,
    // so the column has to be judged after the conversion.
    const std::pair<std::string, ImportError> cases[] = {
        {R"(<row><c r="A1" t="s"><v>3</v></c></row>)", ImportError{malformed}},
        {R"(<row><c r="A1" t="s"><v>-1</v></c></row>)", ImportError{malformed}},
        {R"(<row><c r="A1" t="s"><v>99999999999999999999999</v></c></row>)", ImportError{malformed}},
        {R"(<row><c r="A1" t="s"><v>18446744073709551615</v></c></row>)", ImportError{malformed}},
        {R"(<row><c r="A1" t="s"><v> 1</v></c></row>)", ImportError{malformed}},
        {R"(<row><c r="A1" t="s"></c></row>)", ImportError{malformed}},
        {R"(<row><c r="IW1"><v>1</v></c></row>)", ImportError{tooLarge}},
        {R"(<row><c r="IW1"/></row>)", ImportError{tooLarge}},        // its end is still reported
        {R"(<row><c r="IW1" t="s"/></row>)", ImportError{tooLarge}},  // and finds no index: the first failure stays
        {R"(<row><c r="ıW2"><v>1</v></c></row>)", ImportError{tooLarge}},    // upper-cased by Unicode rules: IW
        {R"(<row><c r="ﬄ1"><v>1</v></c></row>)", ImportError{tooLarge}},     // FFL
        {R"(<row><c r="ſſſſ1"><v>1</v></c></row>)", ImportError{tooLarge}},  // SSSS
        {R"(<row><c r="FFL1"/>x</row>)", ImportError{tooLarge}},
        {R"(<row><c r="A1"><v>)" + std::string(4001, 'x') + "</v></c></row>", ImportError{tooLarge}},
    };
    for (const auto& [data, error] : cases) {
        auto segments = oneSheet(data, three);
        // The message is cut to 80 bytes because the last case carries a value of 4001 characters.
        ASSERT_FALSE(segments.has_value()) << data.substr(0, 80);
        EXPECT_EQ(segments.error(), error) << data.substr(0, 80);
    }
}

TEST(OfficeXMLWorkbook, RowLimitCountsKeptRowsOnly) {
    DocumentImportLimits two = limits();
    two.maximumRows = 2;
    // Of these four rows, the one with an empty value and the one without cells are not kept. The
    // header and "1" are, which meets the limit of 2 exactly and gives one passage, since the
    // header yields none. One more filled row makes three.
    const std::string rows = "<row><c><v>h</v></c></row><row><c><v></v></c></row><row/><row><c><v>1</v></c></row>";
    EXPECT_EQ(oneSheet(rows, std::nullopt, two)->size(), 1u);
    EXPECT_EQ(oneSheet(rows + "<row><c><v>2</v></c></row>", std::nullopt, two).error(), ImportError{tooLarge});
}

TEST(OfficeXMLWorkbook, RowsReadAsTheyEnd) {
    // These cells carry no reference, so they take successive columns from the first: h1, h2 and
    // h3 head columns 1, 2 and 3.
    const std::string header = "<row><c><v>h1</v></c><c><v>h2</v></c><c><v>h3</v></c></row>";
    // In the nested case B3 leaves the position at column 2, so "b" falls in column 3, under h3.
    // The ligature upper-cases to FF, 6 * 26 + 6 = 162. In the last case the empty row takes no
    // number, so the cell referenced as C9 is labelled row 3.
    const std::pair<std::string, std::vector<ReferenceSegment>> cases[] = {
        // A later cell in the same column replaces the earlier one.
        {header + R"(<row><c r="B2"><v>1</v></c><c r="B2"><v>2</v></c></row>)", {{"h2: 2", "Sheet1, row 2"}}},
        // A row inside a row: the inner one clears what the outer one had read; being empty,
        // it leaves its cells for the outer row's next unreferenced cell to follow.
        {header + R"(<row><c><v>a</v></c><row><c r="B3"/></row><c><v>b</v></c></row>)", {{"h3: b", "Sheet1, row 2"}}},
        // Cells between rows belong to no row.
        {header + R"(<c><v>lost</v></c><row><c r="C2"><v>c</v></c></row>)", {{"h3: c", "Sheet1, row 2"}}},
        // Column letters are upper-cased by Unicode rules: "ıv" is IV, the last column.
        {header + R"(<row><c r="ıv2"><v>x</v></c></row>)", {{"Column 256: x", "Sheet1, row 2"}}},
        {header + R"(<row><c r="ﬀ2"><v>x</v></c></row>)", {{"Column 162: x", "Sheet1, row 2"}}},  // FF
        {header + R"(<row><c r="A2"><v>x</v></c></row><row/><row><c r="C9" t="inlineStr"><is><t>y</t></is></c></row>)",
         {{"h1: x", "Sheet1, row 2"}, {"h3: y", "Sheet1, row 3"}}},
    };
    for (const auto& [data, expected] : cases) EXPECT_EQ(oneSheet(data).value(), expected) << data;
}

TEST(OfficeXMLWorkbook, PassageTextLimitComesAfterFaultsOfThePart) {
    // The passages repeat the header: "h: 1234" and "h: 5" are 11 scalars, the part's text only 6.
    DocumentImportLimits small = limits();
    // With this limit "h: 1234", 7 characters, fits, and adding "h: 5", 4 more, does not.
    small.maximumTextCharacters = 10;
    const std::string within = "<row><c><v>h</v></c></row><row><c><v>1234</v></c></row>";
    const std::string over = within + "<row><c><v>5</v></c></row>";
    EXPECT_EQ(oneSheet(within, std::nullopt, small).value(),
              (std::vector<ReferenceSegment>{{"h: 1234", "Sheet1, row 2"}}));
    // Exceeding the passage limit must not end the reading early: a bad shared index or an
    // unclosed row further on still decides the error. Only when the rest of the part is sound
    // does tooLarge come out.
    const std::pair<std::string, ImportError> cases[] = {
        {over, ImportError{tooLarge}},
        {over + R"(<row><c t="s"><v>0</v></c></row>)", ImportError{malformed}},  // no shared strings
        {over + "<row>", ImportError{malformed}},
        {over + "<row><c><v>6</v></c></row>", ImportError{tooLarge}},
    };
    for (const auto& [data, error] : cases) EXPECT_EQ(oneSheet(data, std::nullopt, small).error(), error) << data;

    DocumentImportLimits rows = small;
    // The header and three data rows make four kept rows, so the row limit and the passage limit
    // are both exceeded, and both give tooLarge.
    rows.maximumRows = 3;
    EXPECT_EQ(oneSheet(over + "<row><c><v>6</v></c></row>", std::nullopt, rows).error(), ImportError{tooLarge});

    // Each sheet within the limit, both together above it.
    Workbook book{{{"A", "worksheets/a.xml"}, {"B", "worksheets/b.xml"}},
                  {{"xl/worksheets/a.xml", within}, {"xl/worksheets/b.xml", within}},
                  std::nullopt};
    // The passage total runs across sheets: 7 + 7 = 14 is over 10. With the limit at 14 the same
    // book is read, so the bound is inclusive and the labels are not counted.
    EXPECT_EQ(readWorkbookSegments(book.build(), small).error(), ImportError{tooLarge});
    small.maximumTextCharacters = 14;
    EXPECT_EQ(readWorkbookSegments(book.build(), small).value(),
              (std::vector<ReferenceSegment>{{"h: 1234", "A, row 2"}, {"h: 1234", "B, row 2"}}));
}

TEST(OfficeXMLWorkbook, WorksheetTargets) {
    // A target is accepted only below xl/worksheets, written relative to xl or from the package
    // root. Paths with dot segments are refused, not resolved: "../xl/worksheets/sheet1.xml" would
    // lead to a part that exists. Letter case matters, and a well-placed name without a part gives
    // the same unsafeArchive error.
    const std::pair<std::string, bool> cases[] = {
        {"worksheets/sheet1.xml", true},
        {"/xl/worksheets/sheet1.xml", true},  // a part name from the package root
        {"../xl/worksheets/sheet1.xml", false},
        {"worksheets/../../evil.xml", false},
        {"/xl/worksheets/../../evil.xml", false},
        {"worksheets\\sheet1.xml", false},
        {"C:/worksheets/sheet1.xml", false},
        {"charts/chart1.xml", false},
        {"/docProps/app.xml", false},
        {"//xl/worksheets/sheet1.xml", false},
        {"Worksheets/sheet1.xml", false},
        {"worksheets/missing.xml", false},
    };
    for (const auto& [target, accepted] : cases) {
        // The chart part exists and holds readable rows, so its target is refused for where it
        // lies and not for being absent.
        Workbook book{{{"S", target}},
                      {{"xl/worksheets/sheet1.xml", "<row><c><v>h</v></c></row><row><c><v>1</v></c></row>"},
                       {"xl/charts/chart1.xml", "<row><c><v>h</v></c></row><row><c><v>1</v></c></row>"}},
                      std::nullopt};
        auto segments = readWorkbookSegments(book.build(), limits());
        EXPECT_EQ(segments.has_value(), accepted) << target;
        if (accepted) {
            EXPECT_EQ(*segments, (std::vector<ReferenceSegment>{{"h: 1", "S, row 2"}})) << target;
        } else {
            EXPECT_EQ(segments.error(), ImportError{unsafeArchive}) << target;
        }
    }
}

TEST(OfficeXMLWorkbook, WorkbookStructure) {
    // Takes both parts as raw text, for attributes that Workbook does not write. The sheet here
    // has neither a worksheet root nor a sheetData element, so its rows are found without them.
    auto build = [](const std::string& workbook, const std::string& rels) {
        ZipBuilder zip;
        zip.add("xl/workbook.xml", workbook);
        zip.add("xl/_rels/workbook.xml.rels", rels);
        zip.add("xl/worksheets/sheet1.xml", "<w><row><c><v>h</v></c></row><row><c><v>1</v></c></row></w>");
        return readWorkbookSegments(zip.build(), limits());
    };
    const std::string rel =
        R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)";
    EXPECT_EQ(build(R"(<workbook><sheet name="A" r:id="rId1"/></workbook>)", rel)->size(), 1u);
    // Another prefix for the id: the sheet is not listed.
    EXPECT_TRUE(build(R"(<workbook><sheet name="A" x:id="rId1"/></workbook>)", rel)->empty());
    // The target is one that is accepted elsewhere; the external mode alone makes it unsafe.
    EXPECT_EQ(
        build(
            R"(<workbook><sheet name="A" r:id="rId1"/></workbook>)",
            R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml" TargetMode="External"/></Relationships>)")
            .error(),
        ImportError{unsafeArchive});
    // A repeated id is malformed even though its first entry would resolve. An id that no
    // relationship defines, checked next, is unsafeArchive instead.
    EXPECT_EQ(
        build(
            R"(<workbook><sheet name="A" r:id="rId1"/></workbook>)",
            R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/><Relationship Id="rId1" Target="x"/></Relationships>)")
            .error(),
        ImportError{malformed});
    EXPECT_EQ(build(R"(<workbook><sheet name="A" r:id="rId9"/></workbook>)", rel).error(), ImportError{unsafeArchive});

    std::string sheets;
    // Sheets may share a relationship, so one small part is enough to list 129 sheets. The
    // workbook is refused as a whole, not cut down to its first sheets.
    for (int i = 0; i < 129; ++i) sheets += R"(<sheet name="S" r:id="rId1"/>)";
    EXPECT_EQ(build("<workbook>" + sheets + "</workbook>", rel).error(), ImportError{tooLarge});

    ZipBuilder noRels;
    // The relationships part is required even when the workbook lists no sheets.
    noRels.add("xl/workbook.xml", "<workbook/>");
    EXPECT_EQ(readWorkbookSegments(noRels.build(), limits()).error(), ImportError{malformed});

    std::stop_source source;
    source.request_stop();
    Workbook book{{{"S", "worksheets/sheet1.xml"}}, {{"xl/worksheets/sheet1.xml", ""}}, std::nullopt};
    EXPECT_FALSE(readWorkbookSegments(book.build(), limits(), source.get_token()).has_value());
}

// Long parts: text, tags and multi-byte characters arrive whole, and a fault at the very end is
// still seen.
TEST(OfficeXMLWord, LongPartsReadWhole) {
    std::string body, expected;
    // The number grows from one to four digits, so paragraphs differ in length and blocks of a
    // fixed size would cut them at different places, including inside multi-byte characters.
    for (int i = 0; i < 9000; ++i) {
        const std::string text = "Сәлем " + std::to_string(i) + " 客户服务中心";
        body += "<w:p><w:r><w:t>" + text + "</w:t></w:r><w:r><w:t xml:space=\"preserve\"> more</w:t></w:r></w:p>";
        expected += (i ? "\n\n" : "") + text + " more";
    }
    // Guards the test itself: if the body shrank below four blocks of 65536 bytes, it would no
    // longer count as a long part.
    ASSERT_GT(body.size(), 4u * 65536);
    EXPECT_EQ(word(body).value(), expected);
    // The added paragraph is never closed, so the body's end tag does not match it. The next check
    // cuts the last end tag to "</w", which runs into the tag after it.
    EXPECT_EQ(word(body + "<w:p>").error(), ImportError{malformed});
    EXPECT_EQ(word(body.substr(0, body.size() - 3)).error(), ImportError{malformed});
}

// Sheets that all name one part: every byte parsed counts against the expanded size, so a small
// file cannot make the reader parse one large part over and over.
TEST(OfficeXMLWorkbook, SheetsNamingOnePartCountEveryParse) {
    // The comment is 1 MiB plus 7 bytes of marks and yields no text, so only the expanded size can
    // grow large.
    const std::string comment = "<!--" + std::string(1 << 20, 'x') + "-->";
    const std::string rows = "<row><c><v>h</v></c></row><row><c><v>1</v></c></row>";
    auto book = [&](int sheets) {
        Workbook b{{}, {{"xl/worksheets/one.xml", comment + rows}}, std::nullopt};
        for (int i = 0; i < sheets; ++i) b.sheets.emplace_back("S" + std::to_string(i), "worksheets/one.xml");
        return b.build();
    };
    DocumentImportLimits l = limits();  // 16 MiB expanded
    // Fifteen parses come to a little over 15 MiB and leave room for the workbook and its
    // relationships. Sixteen take 16 * 1,048,583 = 16,777,328 bytes for the comment alone, above
    // the 16,777,216 of 16 MiB, though the archive holds the part once.
    EXPECT_EQ(readWorkbookSegments(book(128), l).error(), ImportError{tooLarge});
    EXPECT_EQ(readWorkbookSegments(book(15), l).value().size(), 15u);  // each sheet's row, labelled by sheet
    EXPECT_EQ(readWorkbookSegments(book(16), l).error(), ImportError{tooLarge});
}
