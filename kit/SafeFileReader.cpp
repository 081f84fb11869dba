// Reading a file through its descriptor, after the walk of FilePlace.
#include "SafeFileReader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "FileDescriptor.h"
#include "FilePlace.h"

namespace {

const char aclName[] = "system.posix_acl_access";

}  // namespace

// Walks the path with FilePlace, opens the name through its folder, then trusts only what fstat
// says of the descriptor; the content is read under a shared lock when one is got within lockWait,
// and read unlocked otherwise.
FileResult SafeFileReader::read(const std::string& path, std::string& content, FileAttributes* attributes) {
    const FilePlace place = FilePlace::find(path);
    if (!place.result.ok) return place.result;
    const FileDescriptor file(place.open(O_RDONLY));
    if (!file.isOpen()) {
        if (errno == ENOENT) return FileResult::failed("it does not exist");
        struct stat st {};
        // Kept before fstatat, which may overwrite errno; the open's error is the one reported.
        const int error = errno;
        // Looked at without following a link, so a name that is a link, folder or device is
        // refused rather than reported as unreadable.
        if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
            return FileResult::refused("it is not a regular file");
        }
        return FileResult::failed("it may not be read", error);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return FileResult::failed("it may not be read");
    if (!S_ISREG(st.st_mode)) return FileResult::refused("it is not a regular file");
    // An in-place rewrite holds the file for a moment; after the wait it is read all the same.
    const bool locked = lock(file.get(), LOCK_SH);
    const bool whole = readAll(file.get(), content);
    // Saved before the unlock, which could change errno.
    const int error = errno;
    if (locked) ::flock(file.get(), LOCK_UN);
    if (!whole) return FileResult::failed("it could not be read", error);
    if (attributes != nullptr) *attributes = attributesOf(file.get(), st);
    return FileResult::done();
}

FileAttributes SafeFileReader::attributesOf(int fd, const struct stat& st) {
    FileAttributes attributes;
    // Drops the file type bits: an st_mode of 0100644 gives 0644.
    attributes.mode = st.st_mode & 07777;
    attributes.owner = st.st_uid;
    attributes.group = st.st_gid;
    // No ACL (ENODATA), or a file system without them: the mode says it all.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, aclName, nullptr, 0);
        if (size <= 0) break;
        attributes.acl.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, aclName, attributes.acl.data(), attributes.acl.size());
        if (got >= 0) {
            attributes.acl.resize(static_cast<std::size_t>(got));
            attributes.hasAcl = true;
            break;
        }
        attributes.acl.clear();
        if (errno != ERANGE) break;  // ERANGE: it grew meanwhile
    }
    return attributes;
}

bool SafeFileReader::readAll(int fd, std::string& content) {
    char buffer[65536];
    content.clear();
    for (;;) {
        // Reads at offset content.size(), so the descriptor's own position is neither used nor
        // moved; an empty file ends at once with empty content.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

bool SafeFileReader::lock(int fd, int operation) {
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    for (;;) {
        // Tries without blocking and polls every 500 microseconds; with the 2000 ms lockWait that
        // is about 4000 tries before giving up.
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        // Any error other than a held lock or an interruption gives up at once.
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}
