/*
 * Ties a uniquely named directory to the object's lifetime.
 */
#include "AppDriver/TempDir.h"

#include <cstdlib>
#include <string>

namespace penwise::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "penwise-test-XXXXXX").string();
    // Replaces the X's in place, so `pattern` then holds the real name.
    if (!mkdtemp(pattern.data()))
        throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // With an error code, a failed removal doesn't throw from the destructor.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace penwise::testing
