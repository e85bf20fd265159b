#pragma once

#include <string>

namespace penwise {

// A random (version 4) UUID in its hyphenated lower-case form: 36 characters.
std::string makeUuid();

}  // namespace penwise
