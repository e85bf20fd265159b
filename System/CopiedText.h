#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Core/Foundation/Clock.h"

namespace penwise {

// Text another application put on the clipboard, with the change that carried it and the
// moment this process first noticed that change (not the moment of reading).
struct CopiedText {
    std::string text;  // exactly as read, not trimmed
    std::int64_t changeCount = 0;
    Date observedAt{};

    bool operator==(const CopiedText&) const = default;
};

// What a request for freshly copied text found. Callers treat everything but `text` as
// nothing copied; the other kinds only tell the reasons apart.
class CopiedTextResult {
public:
    enum class Kind { text, none, concealed, denied };

    static CopiedTextResult text(CopiedText copied) { return CopiedTextResult(Kind::text, std::move(copied)); }
    static CopiedTextResult none() { return CopiedTextResult(Kind::none, std::nullopt); }
    static CopiedTextResult concealed() { return CopiedTextResult(Kind::concealed, std::nullopt); }
    static CopiedTextResult denied() { return CopiedTextResult(Kind::denied, std::nullopt); }

    Kind kind() const { return kind_; }
    // The copied text when the kind is `text`, else nothing.
    const std::optional<CopiedText>& copiedText() const { return copied_; }

    bool operator==(const CopiedTextResult&) const = default;

private:
    CopiedTextResult(Kind kind, std::optional<CopiedText> copied) : kind_(kind), copied_(std::move(copied)) {}
    Kind kind_;
    std::optional<CopiedText> copied_;
};

}  // namespace penwise
