#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Core/Context/ContextProfile.h"
#include "Core/Foundation/Json.h"
#include "Core/Platform/SecureStore.h"

namespace penwise {

// A failed system call on the profile file or its folder: what was being done and errno.
struct FileSystemError {
    std::string operation;
    int code = 0;
    bool operator==(const FileSystemError&) const = default;
};

// A failure of AES-GCM: a box too short to hold a nonce and a tag, a box that does not
// authenticate under the key (another key, altered bytes), or the cipher itself failing.
enum class CipherError { incorrectParameterSize, authenticationFailed, failure };

// Everything the profile store can fail with: its own errors, and those of the file system,
// the keyring, the cipher and the JSON decoder, passed on unchanged.
using ContextProfileStoreError =
    std::variant<ContextStorageError, FileSystemError, SecureStoreError, CipherError, json::DecodeError>;

template <class T>
using ContextProfileResult = std::expected<T, ContextProfileStoreError>;

// The encrypted profile file: "profiles-v1.aicontext" in `directory`, one AES-256-GCM box
// (12-byte nonce, ciphertext, 16-byte tag) over the JSON list of profiles. Its 32-byte key
// lives in `store` under `keyName` and is fetched anew for every read and write.
//
// Copies share what they know of the file on disk: a write replaces the file only after a
// read of it succeeded (or found no file), so that profiles that could not be read are
// never overwritten by a shorter list.
struct ContextProfileFile {
    std::shared_ptr<SecureStore> store;
    std::filesystem::path directory;  // empty: no folder could be found; every access fails
    std::string keyName = "context.profiles.encryption-key.v1";
    std::int64_t maximumBytes = 33'554'432;

    static constexpr const char* fileName = "profiles-v1.aicontext";
    // The keyring service of the store the running application gives the profile store.
    static constexpr const char* keychainService = "kz.penwise.macos.context";
    static constexpr std::size_t keyBytes = 32, nonceBytes = 12, tagBytes = 16;

    // "PenWise/Context" under $XDG_DATA_HOME, else under ~/.local/share; nothing when neither
    // an absolute XDG_DATA_HOME nor a home folder is known.
    static std::optional<std::filesystem::path> defaultDirectory();

    ContextProfileFile(std::shared_ptr<SecureStore> store, std::filesystem::path directory);

    std::filesystem::path filePath() const { return directory / fileName; }

    // The stored list; no file gives the empty list and creates nothing. First removes the
    // temporary files that killed writes left in the folder (regular files of the writer's own
    // name pattern that no write holds).
    ContextProfileResult<std::vector<ContextProfile>> read() const;
    // Encrypts and stores a list atomically: readers see the old file or the whole new one.
    ContextProfileResult<void> write(const std::vector<ContextProfile>& profiles) const;
    // Deletes the file, then the key item. The folder stays.
    ContextProfileResult<void> removeAll() const;

    // True once the file on disk is known: read successfully, written or removed by us.
    bool contentKnown() const { return known_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> known_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace penwise
