#include "System/SelectionText.h"

#include <QString>

#include <algorithm>

namespace penwise::x11 {

bool isTextTarget(std::string_view target) {
    return target == "UTF8_STRING" || target == "STRING" || target == "TEXT" || target == "COMPOUND_TEXT" ||
           target == "text/plain" || target == "text/plain;charset=utf-8";
}

// UTF-8 under either of its names first, then the names whose encoding the owner chooses
// (compound text can carry more than Latin-1), Latin-1 last, as far as the owner said what it
// offers; one read only, so a refusal costs one answer.
std::string textTargetOf(const std::vector<std::string>& targets) {
    for (const char* candidate :
         {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "COMPOUND_TEXT", "TEXT", "STRING"}) {
        if (std::find(targets.begin(), targets.end(), candidate) != targets.end()) return candidate;
    }
    return "UTF8_STRING";
}

namespace {

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// A character of the right half (0xA0...0xFF) of ISO 8859-1 or ISO 8859-5.
char32_t latin1Right(unsigned char b) { return b; }
char32_t cyrillicRight(unsigned char b) {
    switch (b) {
    case 0xA0:
        return 0x00A0;
    case 0xAD:
        return 0x00AD;
    case 0xF0:
        return 0x2116;
    case 0xFD:
        return 0x00A7;
    default:
        return char32_t(0x0401 + (b - 0xA1));
    }
}

// Compound text as X clients write it: ASCII on the left half and, on the right half, Latin-1
// unless an escape sequence chose Cyrillic (ISO 8859-5), and UTF-8 segments. Text in any other
// character set gives nothing rather than wrong characters.
std::optional<std::string> decodeCompoundText(std::string_view bytes) {
    std::string out;
    char32_t (*right)(unsigned char) = &latin1Right;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B) {
            const std::string_view rest = bytes.substr(i + 1);
            if (rest.starts_with("(B")) {
                i += 3;  // ASCII on the left half, as it is anyway
            } else if (rest.starts_with("-A")) {
                right = &latin1Right;
                i += 3;
            } else if (rest.starts_with("-L")) {
                right = &cyrillicRight;
                i += 3;
            } else if (rest.starts_with("%G")) {
                const std::size_t end = bytes.find("\x1b%@", i + 3);
                const std::string_view utf8 = bytes.substr(i + 3, end == std::string_view::npos ? end : end - i - 3);
                out += QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toStdString();
                if (end == std::string_view::npos) break;
                i = end + 3;
            } else {
                return std::nullopt;
            }
        } else if (b == 0x9B) {
            // A direction mark (CSI 1 ], CSI 2 ], CSI ]): the characters stay in their order.
            const std::size_t end = bytes.find(']', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            i = end + 1;
        } else if (b < 0x80) {
            out += char(b);
            ++i;
        } else if (b >= 0xA0) {
            appendUtf8(out, right(b));
            ++i;
        } else {
            ++i;  // other C1 controls carry nothing to show
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> textOf(const std::string& target, const std::string& type, const std::string& bytes) {
    const auto latin1 = [&] { return QString::fromLatin1(bytes.data(), qsizetype(bytes.size())).toStdString(); };
    // Invalid sequences become replacement characters, as in any text from outside.
    const auto utf8 = [&] { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString(); };
    if (target == "STRING") return latin1();
    if (target != "TEXT" && target != "COMPOUND_TEXT") return utf8();
    if (type == "UTF8_STRING") return utf8();
    if (type == "STRING") return latin1();
    return decodeCompoundText(bytes);
}

}  // namespace penwise::x11
