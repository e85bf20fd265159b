#include "Core/Context/ContextProfileFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Core/Foundation/Log.h"

namespace penwise {
namespace {

namespace fs = std::filesystem;

const Logger logger("ContextProfiles");

std::unexpected<ContextProfileStoreError> fail(ContextProfileStoreError error) {
    return std::unexpected(std::move(error));
}
std::unexpected<ContextProfileStoreError> systemFailure(const char* operation, int code = errno) {
    return std::unexpected<ContextProfileStoreError>(FileSystemError{operation, code});
}

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the outcome: a delayed write error can surface here.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// The raw key, wiped from memory when dropped.
class Key {
public:
    explicit Key(Bytes bytes) : bytes_(std::move(bytes)) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    const unsigned char* data() const { return bytes_.data(); }

private:
    Bytes bytes_;
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// nonce, ciphertext, tag
ContextProfileResult<Bytes> seal(const Key& key, std::string_view plaintext) {
    constexpr auto nonceBytes = ContextProfileFile::nonceBytes, tagBytes = ContextProfileFile::tagBytes;
    Bytes box(nonceBytes + plaintext.size() + tagBytes);
    if (RAND_bytes(box.data(), static_cast<int>(nonceBytes)) != 1) return fail(CipherError::failure);
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0, finalLength = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceBytes), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), box.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), box.data() + nonceBytes, &length,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), box.data() + nonceBytes + length, &finalLength) != 1 ||
        static_cast<std::size_t>(length + finalLength) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagBytes),
                            box.data() + nonceBytes + plaintext.size()) != 1)
        return fail(CipherError::failure);
    return box;
}

ContextProfileResult<std::string> open(const Key& key, const Bytes& box) {
    constexpr auto nonceBytes = ContextProfileFile::nonceBytes, tagBytes = ContextProfileFile::tagBytes;
    if (box.size() < nonceBytes + tagBytes) return fail(CipherError::incorrectParameterSize);
    const std::size_t cipherBytes = box.size() - nonceBytes - tagBytes;
    std::string plaintext(cipherBytes, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0, finalLength = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonceBytes), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), box.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &length,
                          box.data() + nonceBytes, static_cast<int>(cipherBytes)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagBytes),
                            const_cast<unsigned char*>(box.data() + nonceBytes + cipherBytes)) != 1)
        return fail(CipherError::failure);
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + length, &finalLength) != 1)
        return fail(CipherError::authenticationFailed);
    return plaintext;
}

// The stored key; nothing when there is none. A key of the wrong size is invalid storage.
ContextProfileResult<std::optional<Bytes>> storedKey(const SecureStore& store, const std::string& name) {
    auto item = store.read(name);
    if (!item) return fail(item.error());
    if (*item && (*item)->size() != ContextProfileFile::keyBytes) {
        OPENSSL_cleanse((*item)->data(), (*item)->size());
        return fail(ContextStorageError::invalidStorage);
    }
    return std::move(*item);
}

// Creates the folder and its missing parents, each with mode 0700.
ContextProfileResult<void> createDirectories(const fs::path& directory) {
    fs::path prefix;
    for (const auto& part : directory) {
        prefix /= part;
        struct stat info;
        if (::stat(prefix.c_str(), &info) == 0) continue;
        if (errno != ENOENT) return systemFailure("stat folder");
        if (::mkdir(prefix.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return systemFailure("create folder");
        }
        if (::chmod(prefix.c_str(), 0700) != 0) return systemFailure("set folder permissions");
    }
    return {};
}

// A write's temporary file: ".profiles-v1.aicontext.tmp-" and 16 lower-case hex digits.
constexpr std::size_t temporaryRandomDigits = 16;

std::string temporaryPrefix() { return std::string(".") + ContextProfileFile::fileName + ".tmp-"; }

bool isTemporaryName(std::string_view name) {
    const std::string prefix = temporaryPrefix();
    if (name.size() != prefix.size() + temporaryRandomDigits || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string temporaryName() {
    unsigned char random[temporaryRandomDigits / 2];
    if (RAND_bytes(random, sizeof random) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = temporaryPrefix();
    for (unsigned char b : random) {
        name.push_back(hex[b >> 4]);
        name.push_back(hex[b & 0x0f]);
    }
    return name;
}

bool writeAll(int fd, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes `data` to `name` in the folder so that the name always holds the old or the
// complete new content: a private temporary file beside it is written, given its final
// mode, flushed to disk and renamed over the old one; then the folder is flushed.
ContextProfileResult<void> replaceAtomically(const fs::path& directory, const char* name, const Bytes& data) {
    FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return fail(ContextStorageError::invalidStorage);
        return systemFailure("open folder");
    }
    const std::string temporary = temporaryName();
    if (temporary.empty()) return fail(CipherError::failure);
    FileDescriptor file(
        ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return systemFailure("create temporary file");
    // Held until the file is renamed or dropped: the clean-up at a load leaves a locked one alone.
    (void)::flock(file.get(), LOCK_EX | LOCK_NB);

    const char* failed = nullptr;
    if (!writeAll(file.get(), data))
        failed = "write file";
    else if (::fchmod(file.get(), 0600) != 0)
        failed = "set file permissions";
    else if (::fsync(file.get()) != 0)
        failed = "flush file";
    else if (file.close() != 0)
        failed = "close file";
    else if (::renameat(folder.get(), temporary.c_str(), folder.get(), name) != 0)
        failed = "replace file";
    if (failed) {
        const int code = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return systemFailure(failed, code);
    }
    // The new file is in place and complete; a failed flush of the folder only means the
    // rename might not survive a power loss, so it is logged rather than reported.
    if (::fsync(folder.get()) != 0)
        logger.notice(std::string("Could not flush the profile folder: ") + std::strerror(errno));
    return {};
}

// Removes the temporary files that writes killed midway left in the folder: only names of our
// own pattern, only regular files, never through a link, and none that a live write holds
// locked. Best effort: whatever cannot be removed stays for the next load.
void removeStaleTemporaries(const fs::path& directory) {
    const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    DIR* listing = ::fdopendir(folder);  // owns `folder` from here
    if (!listing) {
        ::close(folder);
        return;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name)) continue;
        FileDescriptor file(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info;
        if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // The name must still be the file that was checked and locked.
        struct stat named;
        if (::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != info.st_dev ||
            named.st_ino != info.st_ino)
            continue;
        if (::unlinkat(folder, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    if (removed > 0) logger.notice("Removed " + std::to_string(removed) + " unfinished temporary profile files");
}

// The whole file, opened without following a link and checked on the open descriptor,
// so that nothing can be swapped in between the check and the read.
ContextProfileResult<std::optional<Bytes>> readFile(const fs::path& path, std::int64_t maximumBytes) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        const int code = errno;
        if (code == ENOENT) return std::optional<Bytes>();
        if (code == ELOOP) {
            // A link whose target does not exist counts as no file.
            struct stat target;
            if (::stat(path.c_str(), &target) != 0 && errno == ENOENT) return std::optional<Bytes>();
            return fail(ContextStorageError::invalidStorage);
        }
        return systemFailure("open file", code);
    }
    struct stat info;
    if (::fstat(file.get(), &info) != 0) return systemFailure("inspect file");
    if (!S_ISREG(info.st_mode) || info.st_size < 0 || info.st_size > maximumBytes)
        return fail(ContextStorageError::invalidStorage);
    Bytes data(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
        const ssize_t n = ::read(file.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemFailure("read file");
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        if (done == data.size()) {
            // The file grew while it was read; never take more than the limit.
            if (static_cast<std::int64_t>(done) > maximumBytes) return fail(ContextStorageError::invalidStorage);
            data.resize(std::min<std::size_t>(data.size() * 2, static_cast<std::size_t>(maximumBytes) + 1));
        }
    }
    data.resize(done);
    return std::optional<Bytes>(std::move(data));
}

}  // namespace

std::optional<fs::path> ContextProfileFile::defaultDirectory() {
    fs::path base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && fs::path(data).is_absolute()) {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        std::string fromPasswd;
        if (!home || !*home) {
            char buffer[4096];
            struct passwd entry, *found = nullptr;
            if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
                fromPasswd = found->pw_dir;
            home = fromPasswd.c_str();
        }
        if (!fs::path(home).is_absolute()) return std::nullopt;
        base = fs::path(home) / ".local" / "share";
    }
    return base / "PenWise" / "Context";
}

ContextProfileFile::ContextProfileFile(std::shared_ptr<SecureStore> store, fs::path directory)
    : store(std::move(store)), directory(std::move(directory)) {}

ContextProfileResult<std::vector<ContextProfile>> ContextProfileFile::read() const {
    auto result = [&]() -> ContextProfileResult<std::vector<ContextProfile>> {
        if (directory.empty()) return fail(ContextStorageError::invalidStorage);
        removeStaleTemporaries(directory);
        auto box = readFile(filePath(), maximumBytes);
        if (!box) return fail(box.error());
        if (!*box) return std::vector<ContextProfile>();
        auto keyItem = storedKey(*store, keyName);
        if (!keyItem) return fail(keyItem.error());
        if (!*keyItem) return fail(ContextStorageError::invalidStorage);
        const Key key(std::move(**keyItem));
        auto plaintext = open(key, **box);
        if (!plaintext) return fail(plaintext.error());
        auto profiles = decodeContextProfiles(*plaintext);
        if (!profiles) return fail(profiles.error());
        if (profiles->size() > ContextProfile::maximumProfiles) return fail(ContextStorageError::tooLarge);
        for (const auto& profile : *profiles)
            if (auto valid = profile.validate(); !valid) return fail(valid.error());
        return std::move(*profiles);
    }();
    known_->store(result.has_value());
    return result;
}

ContextProfileResult<void> ContextProfileFile::write(const std::vector<ContextProfile>& profiles) const {
    const std::string plaintext = encodeContextProfiles(profiles);
    if (static_cast<std::int64_t>(plaintext.size()) >= maximumBytes - 128) return fail(ContextStorageError::tooLarge);
    // A file that could not be read may hold profiles this list lacks: keep it until a read succeeds.
    if (!contentKnown() || directory.empty()) return fail(ContextStorageError::invalidStorage);

    auto keyItem = storedKey(*store, keyName);
    if (!keyItem) return fail(keyItem.error());
    if (!*keyItem) {
        // Created only where none stands, and read back: another process creating the key at
        // the same moment ends up with this same key, never a second one.
        Bytes fresh(keyBytes);
        if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return fail(CipherError::failure);
        auto standing = store->createIfAbsent(fresh, keyName);
        OPENSSL_cleanse(fresh.data(), fresh.size());
        if (!standing) return fail(standing.error());
        if (standing->size() != keyBytes) {
            OPENSSL_cleanse(standing->data(), standing->size());
            return fail(ContextStorageError::invalidStorage);
        }
        *keyItem = std::move(*standing);
    }
    const Key key(std::move(**keyItem));
    auto box = seal(key, plaintext);
    if (!box) return fail(box.error());

    if (auto created = createDirectories(directory); !created) return created;
    struct stat info;
    if (::lstat(directory.c_str(), &info) != 0) return systemFailure("inspect folder");
    if (!S_ISDIR(info.st_mode)) return fail(ContextStorageError::invalidStorage);
    if (auto replaced = replaceAtomically(directory, fileName, *box); !replaced) return replaced;
    known_->store(true);
    return {};
}

ContextProfileResult<void> ContextProfileFile::removeAll() const {
    if (directory.empty()) return fail(ContextStorageError::invalidStorage);
    if (::unlink(filePath().c_str()) != 0 && errno != ENOENT) return systemFailure("remove file");
    known_->store(true);  // no file: nothing left that a write could lose
    if (auto removed = store->remove(keyName); !removed) return fail(removed.error());
    return {};
}

}  // namespace penwise
