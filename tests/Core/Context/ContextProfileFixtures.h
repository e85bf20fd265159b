/*
 * Helpers for tests that compare stored profiles with what is on disk: they build sample profiles,
 * read and overwrite raw file bytes, report permission bits and decrypt a sealed file. The
 * decryption calls OpenSSL directly, so a test can check the file format without relying on the
 * code that wrote it.
 */
#pragma once

#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Core/Context/ContextProfile.h"
#include "Core/Context/ContextProfileFile.h"
#include "Core/Platform/SecureStore.h"
#include "tests/support/InMemorySecureStore.h"

namespace penwise::testing {

// Ids are random on each call, so keep the returned object to compare against later. With
// attachments = 2 the documents are doc0.txt and doc1.txt, dated 1000 and 1001 seconds.
inline ContextProfile makeProfile(std::string name, std::size_t attachments = 0) {
    ContextProfile p;
    p.id = Uuid::random();
    p.name = std::move(name);
    p.company = "Acme";
    for (std::size_t i = 0; i < attachments; ++i)
        p.attachments.push_back(ContextAttachment{Uuid::random(),
                                                  "doc" + std::to_string(i) + ".txt",
                                                  "txt",
                                                  {ReferenceSegment{"passage " + std::to_string(i), std::nullopt}},
                                                  dateFromSecondsSinceReferenceDate(1000.0 + double(i))});
    return p;
}

// A file that can't be opened reads as an empty string, not an error.
inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// lstat reports on a symlink itself rather than its target, and the mask drops the file type bits,
// leaving values such as 0600.
inline unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Opens a box of the profile file with a key, independently of the code under test.
inline std::optional<std::string> openBox(const Bytes& key, const std::string& box) {
    // A box is a 12-byte nonce, the ciphertext and a 16-byte tag, so 28 bytes hold an empty
    // plaintext; anything shorter would make the size subtraction below wrap.
    if (box.size() < 28 || key.size() != 32) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(box.data());
    std::string plain(box.size() - 28, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    // The tag must be set before the final call, which is where a wrong key or altered byte shows
    // up.
    bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), bytes) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n, bytes + 12,
                          static_cast<int>(plain.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(bytes + box.size() - 16)) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Decrypted bytes are already in the buffer when the tag check fails, so they are discarded
    // here.
    if (!ok) return std::nullopt;
    return plain;
}

}  // namespace penwise::testing
