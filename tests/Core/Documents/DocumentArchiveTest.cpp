/*
 * Builds ZIP archives in memory, many of them bent in one chosen way, and checks what the reader
 * accepts and which error it gives. An archive passes two stages: opening judges the directory,
 * meaning names, flags, declared sizes and number of entries, and data() then checks one entry's
 * local header and content. Tests of the second stage therefore first require that the damaged
 * archive opens. Entries are changed between add() and build(), so that the altered fields end up
 * in the written bytes. The last test calls the inflate and checksum functions directly.
 */
#include "Core/Documents/DocumentArchive.h"

#include <gtest/gtest.h>

#include "Core/Documents/ZipInflate.h"
#include "Fixtures/ZipBuilder.h"

using namespace penwise;
using penwise::testing::ZipBuilder;
using enum DocumentImportError;

namespace {

DocumentImportLimits limits() { return DocumentImportLimits::standard(); }

std::expected<DocumentArchive, DocumentImportError> open(std::string bytes, DocumentImportLimits l = limits()) {
    return DocumentArchive::open(std::move(bytes), l);
}

std::string emptyArchive() { return ZipBuilder{}.build(); }

}  // namespace

TEST(DocumentArchive, ReadsStoredAndDeflatedEntries) {
    ZipBuilder zip;
    zip.add("word/document.xml", std::string(5000, 'x') + "end");
    // The last argument stores the bytes as they are instead of deflating them.
    zip.add("docProps/app.xml", "<stored/>", false);
    zip.add("empty.txt", "");
    const std::string bytes = zip.build();
    auto archive = open(bytes);
    ASSERT_TRUE(archive.has_value());
    EXPECT_EQ(archive->entries().size(), 3u);
    // The result has two layers: an error for a damaged entry, and an empty optional for a name
    // the archive does not hold. An entry of no bytes is a third case and gives an empty string.
    EXPECT_EQ(archive->data("word/document.xml").value(), std::string(5000, 'x') + "end");
    EXPECT_EQ(archive->data("docProps/app.xml").value(), "<stored/>");
    EXPECT_EQ(archive->data("empty.txt").value(), "");
    EXPECT_EQ(archive->data("word/Document.xml").value(), std::nullopt);  // names are case-sensitive
    EXPECT_EQ(archive->data("missing").value(), std::nullopt);
}

TEST(DocumentArchive, EndRecordBoundaries) {
    // An end record takes at least 22 bytes, so 21 cannot hold one.
    EXPECT_EQ(open(std::string(21, '\0')).error(), malformed);
    auto empty = open(emptyArchive());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->entries().empty());

    ZipBuilder zip;
    zip.add("a.txt", "hello");
    // The end record declares an empty comment, so with one more byte behind it the record no
    // longer ends the data.
    EXPECT_EQ(open(zip.build() + "x").error(), malformed);

    // A signature inside the comment whose own comment length does not end the data is passed over.
    std::string fake;
    // The imitation is a full 22 bytes, 4 + 16 + 2, and lies closer to the end of the data than
    // the real record. It claims a comment of 1000 bytes where just the 5 of " tail" follow, and
    // that mismatch gives it away.
    ZipBuilder::put32(fake, 0x06054b50);
    fake += std::string(16, '\0');
    ZipBuilder::put16(fake, 1000);
    zip.comment = "note " + fake + " tail";
    auto withComment = open(zip.build());
    ASSERT_TRUE(withComment.has_value());
    EXPECT_EQ(withComment->data("a.txt").value(), "hello");
}

TEST(DocumentArchive, RefusesUnsafeDirectories) {
    {
        ZipBuilder zip;
        zip.add("a", "x");
        zip.totalOverride = 0xFFFF;  // the ZIP64 marker
        EXPECT_EQ(open(zip.build()).error(), unsafeArchive);
    }
    {
        ZipBuilder zip;
        zip.add("a", "x");
        // A disk number other than zero means an archive split over several volumes.
        zip.diskOverride = 1;
        EXPECT_EQ(open(zip.build()).error(), unsafeArchive);
    }
    {
        ZipBuilder zip;
        for (int i = 0; i < 3; ++i) zip.add("f" + std::to_string(i), "x");
        // The limit is inclusive: three entries fail under a limit of two and pass under a limit
        // of three.
        DocumentImportLimits two = limits();
        two.maximumArchiveEntries = 2;
        EXPECT_EQ(open(zip.build(), two).error(), unsafeArchive);
        two.maximumArchiveEntries = 3;
        EXPECT_TRUE(open(zip.build(), two).has_value());
    }
}

TEST(DocumentArchive, EntryRules) {
    struct Case {
        const char* what;
        void (*change)(ZipBuilder::Entry&);
        DocumentImportError error;
    };
    // Bit 0 of the flags marks encryption and 0x40 strong encryption. The upper 16 bits of the
    // attributes hold the Unix mode, so 0xA1FF is a symbolic link and 0x11B6 a fifo. The last name
    // ends in a UTF-8 lead byte with nothing after it.
    const Case cases[] = {
        {"encrypted", [](ZipBuilder::Entry& e) { e.flags = 1; }, unsafeArchive},
        {"strong encryption", [](ZipBuilder::Entry& e) { e.flags = 0x40; }, unsafeArchive},
        {"method 12", [](ZipBuilder::Entry& e) { e.method = 12; }, unsafeArchive},
        {"zip64 compressed size", [](ZipBuilder::Entry& e) { e.compressed = 0xFFFFFFFF; }, unsafeArchive},
        {"zip64 expanded size", [](ZipBuilder::Entry& e) { e.expanded = 0xFFFFFFFF; }, unsafeArchive},
        {"symbolic link", [](ZipBuilder::Entry& e) { e.attributes = 0xA1FF0000; }, unsafeArchive},
        {"fifo", [](ZipBuilder::Entry& e) { e.attributes = 0x11B60000; }, unsafeArchive},
        {"invalid UTF-8 name", [](ZipBuilder::Entry& e) { e.name = "a\xC3"; }, unsafeArchive},
    };
    for (const Case& c : cases) {
        ZipBuilder zip;
        // add() returns the entry it has just filled in, so the change overrides one value and the
        // rest of the archive stays valid.
        c.change(zip.add("doc.xml", "<x/>"));
        EXPECT_EQ(open(zip.build()).error(), c.error) << c.what;
    }
    ZipBuilder plain;
    // Zero attributes carry no Unix file type, which must not count as a special file.
    plain.add("doc.xml", "<x/>").attributes = 0;
    EXPECT_TRUE(open(plain.build()).has_value());
}

TEST(DocumentArchive, NameRules) {
    // Parts of a path may be empty or "...", but not "." or "..". The name vbaProject is refused
    // in either case and with another extension. For programs the final extension decides, so
    // setup.EXE fails and report.exe.txt passes. The name with a NUL needs its length of 3, or the
    // string would stop after "a".
    const std::pair<std::string, bool> cases[] = {
        {"/etc/passwd", false},
        {"word\\document.xml", false},
        {"C:stream", false},
        {std::string("a\0b", 3), false},
        {"../evil", false},
        {"word/../../evil", false},
        {"./doc.xml", false},
        {"word/./doc.xml", false},
        {"xl/vbaProject.bin", false},
        {"macros/VBAPROJECT.data", false},
        {"setup.EXE", false},
        {"word//document.xml", true},
        {"word/", true},
        {"...", true},
        {"report.exe.txt", true},
    };
    for (const auto& [name, accepted] : cases) {
        ZipBuilder zip;
        zip.add(name, "x");
        auto archive = open(zip.build());
        EXPECT_EQ(archive.has_value(), accepted) << name;
        if (!accepted) {
            EXPECT_EQ(archive.error(), unsafeArchive) << name;
        }
    }
}

TEST(DocumentArchive, DuplicateNamesIncludingCanonicalEquivalents) {
    ZipBuilder zip;
    zip.add("a.xml", "1");
    zip.add("a.xml", "2");
    EXPECT_EQ(open(zip.build()).error(), unsafeArchive);

    ZipBuilder equivalent;
    // The two names differ in bytes but are the same text once normalised, so they count as
    // duplicates.
    equivalent.add("caf\xC3\xA9.xml", "1");   // precomposed e-acute
    equivalent.add("cafe\xCC\x81.xml", "2");  // e + combining acute
    EXPECT_EQ(open(equivalent.build()).error(), unsafeArchive);

    ZipBuilder single;
    single.add("cafe\xCC\x81.xml", "decomposed");
    const std::string bytes = single.build();
    auto archive = open(bytes);
    ASSERT_TRUE(archive.has_value());
    // Lookup follows the same rule: the entry was stored decomposed and is found by its
    // precomposed name.
    EXPECT_EQ(archive->data("caf\xC3\xA9.xml").value(), "decomposed");
}

TEST(DocumentArchive, DeclaredSizeBombIsRefusedBeforeInflating) {
    DocumentImportLimits small = limits();
    small.maximumExpandedBytes = 1000;
    ZipBuilder zip;
    zip.add("a", std::string(600, 'a'));
    zip.add("b", std::string(400, 'b'));
    EXPECT_TRUE(open(zip.build(), small).has_value());
    // The sum of declared sizes is what counts: 600 + 400 = 1000 just meets the limit, 600 + 401
    // exceeds it.
    zip.entries[1].expanded = 401;  // one byte above, never read
    EXPECT_EQ(open(zip.build(), small).error(), tooLarge);

    // A tiny stream that claims 4 GiB less one byte.
    ZipBuilder bomb;
    // One below 0xFFFFFFFF, the ZIP64 marker, which would be refused as unsafeArchive before the
    // size mattered.
    bomb.add("bomb.xml", std::string(1 << 20, '\0')).expanded = 0xFFFFFFFE;
    EXPECT_EQ(open(bomb.build()).error(), tooLarge);
}

TEST(DocumentArchive, OverlappingEntryBomb) {
    // Many central records point at one local header, each claiming the same data.
    const std::string raw(1 << 20, 'z');
    ZipBuilder zip;
    zip.add("part0", raw);
    std::string bytes = zip.build();
    // Re-create the directory with 40 records all pointing at offset 0.
    ZipBuilder many;
    // This builder is never built; it supplies the names, checksums and expanded sizes for the
    // records below.
    for (int i = 0; i < 40; ++i) many.add("part" + std::to_string(i), raw);
    std::string directoryOnly;
    // The first central record starts where the local part ends, so this cut keeps part0's header
    // and data without the old directory.
    const std::size_t localEnd = bytes.find(std::string("\x50\x4b\x01\x02", 4));
    std::string local = bytes.substr(0, localEnd);
    std::string directory;
    for (int i = 0; i < 40; ++i) {
        const auto& e = many.entries[static_cast<std::size_t>(i)];
        // The fields must follow the order of a central directory record: versions, flags, method
        // 8 for deflate, time and date, checksum, sizes and name length. The four zeros after that
        // are the extra length, comment length, disk and internal attributes.
        ZipBuilder::put32(directory, 0x02014b50);
        ZipBuilder::put16(directory, 20);
        ZipBuilder::put16(directory, 20);
        ZipBuilder::put16(directory, 0);
        ZipBuilder::put16(directory, 8);
        ZipBuilder::put32(directory, 0);
        ZipBuilder::put32(directory, e.crc);
        ZipBuilder::put32(directory, zip.entries[0].compressed);
        ZipBuilder::put32(directory, e.expanded);
        ZipBuilder::put16(directory, static_cast<std::uint32_t>(e.name.size()));
        for (int k = 0; k < 4; ++k) ZipBuilder::put16(directory, 0);
        ZipBuilder::put32(directory, 0);
        ZipBuilder::put32(directory, 0);  // every record at offset 0
        directory += e.name;
    }
    std::string overlapping = local + directory;
    ZipBuilder::put32(overlapping, 0x06054b50);
    // One 32-bit zero fills both 16-bit disk numbers of the end record.
    ZipBuilder::put32(overlapping, 0);
    ZipBuilder::put16(overlapping, 40);
    ZipBuilder::put16(overlapping, 40);
    // The directory follows the local part directly, so the local part's size is also the
    // directory's offset.
    ZipBuilder::put32(overlapping, static_cast<std::uint32_t>(directory.size()));
    ZipBuilder::put32(overlapping, static_cast<std::uint32_t>(local.size()));
    ZipBuilder::put16(overlapping, 0);
    // 40 MiB declared in all: refused by the sum before anything is inflated.
    EXPECT_EQ(open(overlapping).error(), tooLarge);

    // Under a generous limit the archive opens, but only the entry whose local name matches reads.
    DocumentImportLimits generous(64 << 20, 64 << 20, 100, 100, 100);
    auto archive = open(overlapping, generous);
    ASSERT_TRUE(archive.has_value());
    // The one local header names part0. part7 has the same checksum and sizes, so the name is what
    // tells them apart.
    EXPECT_EQ(archive->data("part0").value(), raw);
    EXPECT_EQ(archive->data("part7").error(), malformed);
}

TEST(DocumentArchive, ReadingChecksLocalHeaderAndContent) {
    struct Case {
        const char* what;
        void (*change)(ZipBuilder::Entry&);
    };
    const Case cases[] = {
        {"one byte more than declared", [](ZipBuilder::Entry& e) { e.expanded -= 1; }},
        {"one byte less than declared", [](ZipBuilder::Entry& e) { e.expanded += 1; }},
        {"trailing bytes after the stream",
         [](ZipBuilder::Entry& e) {
             // The compressed size grows with the data, so the reader is handed the four extra
             // bytes and has to notice that the stream ended before them.
             e.data += "junk";
             e.compressed += 4;
         }},
        {"flipped byte", [](ZipBuilder::Entry& e) { e.crc ^= 1; }},
        {"local flags differ", [](ZipBuilder::Entry& e) { e.localFlags = 8; }},
        {"local name differs", [](ZipBuilder::Entry& e) { e.localName = "other.xml"; }},
        {"truncated stream",
         [](ZipBuilder::Entry& e) {
             // The compressed size is cut to match, so the fault lies in the stream itself and not
             // in the length of the archive.
             e.data.resize(e.data.size() / 2);
             e.compressed = static_cast<std::uint32_t>(e.data.size());
         }},
    };
    for (const Case& c : cases) {
        ZipBuilder zip;
        c.change(zip.add("doc.xml", std::string(3000, 'q') + "tail"));
        const std::string bytes = zip.build();
        auto archive = open(bytes);
        ASSERT_TRUE(archive.has_value()) << c.what;
        EXPECT_EQ(archive->data("doc.xml").error(), malformed) << c.what;
    }

    ZipBuilder stored;
    // A stored entry has equal sizes by nature, so 3 bytes declared as 4 contradict each other.
    stored.add("s.txt", "abc", false).expanded = 4;
    const std::string bytes = stored.build();
    auto archive = open(bytes);  // opens: sizes are only compared when read
    ASSERT_TRUE(archive.has_value());
    EXPECT_EQ(archive->data("s.txt").error(), malformed);

    // Data running past the end of the archive.
    ZipBuilder past;
    // Both sizes say 1000, so they agree with each other, and it takes a check against the end of
    // the data to refuse the entry.
    past.add("p.txt", "abc", false).compressed = 1000;
    past.entries[0].expanded = 1000;
    const std::string pastBytes = past.build();
    auto pastArchive = open(pastBytes);
    ASSERT_TRUE(pastArchive.has_value());
    EXPECT_EQ(pastArchive->data("p.txt").error(), malformed);
}

TEST(DocumentArchive, InflateShimRules) {
    const std::string raw = "hello hello hello";
    const std::string packed = ZipBuilder::deflate(raw);
    std::string out(raw.size(), '\0');
    auto in = reinterpret_cast<const std::uint8_t*>(packed.data());
    auto buffer = reinterpret_cast<std::uint8_t*>(out.data());
    // The result is 1 for success and 0 for failure. The output is compared at once because the
    // calls below are given the same buffer.
    EXPECT_EQ(pen_wise_inflate(in, packed.size(), buffer, raw.size()), 1);
    EXPECT_EQ(out, raw);
    // The output size must be exact: a buffer one byte short fails rather than returning a cut
    // text. On the next line the input lacks its last byte.
    EXPECT_EQ(pen_wise_inflate(in, packed.size(), buffer, raw.size() - 1), 0);
    EXPECT_EQ(pen_wise_inflate(in, packed.size() - 1, buffer, raw.size()), 0);
    // zlib counts input in 32 bits on common platforms, where 2^32 would wrap to 0. The length has
    // to be refused before any reading, as the buffer here is far smaller.
    EXPECT_EQ(pen_wise_inflate(in, std::uint64_t{1} << 32, buffer, raw.size()), 0);
    // The standard check value of CRC-32 for the digits 1 to 9, which pins down the variant in
    // use.
    EXPECT_EQ(pen_wise_crc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(pen_wise_crc32(in, std::uint64_t{1} << 32), 0u);
}
