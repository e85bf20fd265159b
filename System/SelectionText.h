#pragma once

// The text forms of an X selection: which target to ask for text, and how to read the answer.
// Shared by every reader of other programs' text (the copied text, a paste into our fields).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise::x11 {

// The X names of plain text.
bool isTextTarget(std::string_view target);

// The target to ask for text, of those the owner offers (TARGETS).
std::string textTargetOf(const std::vector<std::string>& targets);

// The text of an answer for `target` as UTF-8, read in the type the owner gave it where the
// target lets the owner choose the encoding. Nothing when it is in an encoding we cannot read.
std::optional<std::string> textOf(const std::string& target, const std::string& type, const std::string& bytes);

}  // namespace penwise::x11
