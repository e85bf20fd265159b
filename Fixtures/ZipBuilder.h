/*
 * Builds a ZIP archive in memory from a list of entries. `add` stores the data, deflated or as it
 * is, and fills in the checksum and sizes; a caller may then change any field, and `build` writes
 * the fields as they stand, without checking or recomputing them. Local headers with their data
 * come first, then the central directory, then the end record.
 */
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace penwise::testing {

// Writes ZIP archives by hand, so that tests and benchmarks can make both ordinary archives and
// every kind of broken or hostile one. Each field of an entry can be overridden after `add`.
struct ZipBuilder {
    struct Entry {
        std::string name;
        std::string data;  // what is stored (already deflated when method is 8)
        std::uint16_t method = 0;
        std::uint16_t flags = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressed = 0;
        std::uint32_t expanded = 0;
        // The Unix mode sits in the upper 16 bits: 0x81A4 is octal 100644.
        std::uint32_t attributes = 0x81A40000;  // regular file, rw-r--r--
        std::optional<std::string> localName;   // a different name in the local header
        std::uint16_t localFlags = 0xFFFF;      // 0xFFFF: same as flags
    };

    std::vector<Entry> entries;
    std::string comment;
    // Replaces both entry counts in the end record; the directory still lists every entry.
    std::optional<std::uint16_t> totalOverride;
    std::optional<std::uint16_t> diskOverride;

    static std::string deflate(const std::string& raw) {
        z_stream s{};
        // Window bits of -15 give raw deflate data without the zlib header and trailer, which is
        // what ZIP method 8 holds.
        deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // The bound covers the worst case, so a single call with Z_FINISH can complete the stream;
        // the string is then cut to the bytes written.
        std::string out(deflateBound(&s, raw.size()), '\0');
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        s.avail_in = static_cast<uInt>(raw.size());
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = static_cast<uInt>(out.size());
        ::deflate(&s, Z_FINISH);
        out.resize(s.total_out);
        deflateEnd(&s);
        return out;
    }

    // The checksum and expanded size come from the raw bytes, the compressed size from the stored
    // ones. The reference points into `entries`, so the next `add` may invalidate it: finish the
    // overrides first.
    Entry& add(std::string name, const std::string& raw, bool compress = true) {
        Entry e;
        e.name = std::move(name);
        e.method = compress ? 8 : 0;
        e.data = compress ? deflate(raw) : raw;
        e.crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size())));
        e.compressed = static_cast<std::uint32_t>(e.data.size());
        e.expanded = static_cast<std::uint32_t>(raw.size());
        entries.push_back(std::move(e));
        return entries.back();
    }

    static void put16(std::string& s, std::uint32_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    // Low half first, and low byte first within it: 0x04034b50 goes out as 50 4B 03 04.
    static void put32(std::string& s, std::uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    }

    std::string build() const {
        std::string out, directory;
        for (const Entry& e : entries) {
            // Taken before the local header is appended, since the directory must point at that
            // header's first byte.
            const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
            const std::string& local = e.localName ? *e.localName : e.name;
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, e.localFlags == 0xFFFF ? e.flags : e.localFlags);
            put16(out, e.method);
            put32(out, 0);
            put32(out, e.crc);
            put32(out, e.compressed);
            put32(out, e.expanded);
            put16(out, static_cast<std::uint32_t>(local.size()));
            put16(out, 0);
            out += local;
            out += e.data;

            put32(directory, 0x02014b50);
            // The high byte, 3, marks a Unix maker, which tells readers to look for the mode in
            // the upper half of the attributes.
            put16(directory, 0x031E);
            put16(directory, 20);
            put16(directory, e.flags);
            put16(directory, e.method);
            put32(directory, 0);
            put32(directory, e.crc);
            put32(directory, e.compressed);
            put32(directory, e.expanded);
            put16(directory, static_cast<std::uint32_t>(e.name.size()));
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put16(directory, 0);
            put32(directory, e.attributes);
            put32(directory, offset);
            directory += e.name;
        }
        const std::uint32_t directoryOffset = static_cast<std::uint32_t>(out.size());
        out += directory;
        const std::uint16_t total = totalOverride.value_or(static_cast<std::uint16_t>(entries.size()));
        put32(out, 0x06054b50);
        put16(out, diskOverride.value_or(0));
        put16(out, 0);
        put16(out, total);
        put16(out, total);
        put32(out, static_cast<std::uint32_t>(directory.size()));
        put32(out, directoryOffset);
        put16(out, static_cast<std::uint32_t>(comment.size()));
        out += comment;
        return out;
    }
};

}  // namespace penwise::testing
