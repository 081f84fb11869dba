// Reading a file through its descriptor, after the walk of FilePlace.
#include "SafeFileReader.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

std::chrono::microseconds SafeFileReader::lockWait{2000};

namespace {

const char aclName[] = "system.posix_acl_access";

// The value of one extended attribute; false when it is gone or cannot be read.
bool attributeValue(int fd, const char* name, std::string& value) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile
    }
    return false;
}

// The names of the file's extended attributes that a copy carries over: those of the users
// and of root's programs. "system." ones are the ACL, taken apart; "security." ones are the
// system's policy, which labels a new file itself.
std::vector<std::string> carriedNames(int fd) {
    std::vector<std::string> names;
    std::string list;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0) return names;
        list.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        list.clear();
        if (errno != ERANGE) return names;
    }
    for (std::size_t at = 0; at < list.size();) {
        const std::string name = list.c_str() + at;
        at += name.size() + 1;
        if (name.rfind("user.", 0) == 0 || name.rfind("trusted.", 0) == 0) names.push_back(name);
    }
    return names;
}

}  // namespace

FileResult SafeFileReader::read(const std::string& path, std::string& content) {
    const FilePlace place = FilePlace::find(path);
    if (!place.result.ok) return place.result;
    FileDescriptor file;
    bool locked = false;
    FileSnapshot snapshot;
    const FileResult result =
        readAt(place, LOCK_SH, std::chrono::steady_clock::now() + lockWait, file, locked, snapshot);
    if (locked) ::flock(file.get(), LOCK_UN);
    if (!result.ok) return result;
    if (!snapshot.exists) return FileResult::failed("it does not exist", ENOENT);
    content = std::move(snapshot.content);
    return FileResult::done();
}

FileResult SafeFileReader::readAt(const FilePlace& place, int lockOperation,
                                  std::chrono::steady_clock::time_point deadline, FileDescriptor& file, bool& locked,
                                  FileSnapshot& snapshot) {
    struct stat st {};
    for (;;) {
        snapshot = FileSnapshot();
        locked = false;
        const FileResult opened = place.openRegular(O_RDONLY, file, st);
        if (!opened.ok) return opened.error == ENOENT ? FileResult::done() : opened;
        // A rewrite in place holds the lock for a moment; past the wait the file is read until
        // two reads agree, as one taken while a write went on would not.
        locked = lock(file.get(), lockOperation, deadline);
        if (!locked || lockOperation != LOCK_EX) break;
        // A save that held the lock meanwhile may have put a new file under the name: that one.
        struct stat named {};
        if (::fstatat(place.folder.get(), place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
            break;
        }
        ::flock(file.get(), LOCK_UN);
    }
    snapshot.exists = true;
    snapshot.device = st.st_dev;
    snapshot.inode = st.st_ino;
    const bool whole =
        locked ? readAll(file.get(), snapshot.content) : readSettled(file.get(), snapshot.content, snapshot.settled);
    if (!whole) return FileResult::failed("it could not be read");
    snapshot.attributes = attributesOf(file.get(), st);
    return FileResult::done();
}

FileAttributes SafeFileReader::attributesOf(int fd, const struct stat& st) {
    FileAttributes attributes;
    attributes.mode = st.st_mode & 07777;
    attributes.owner = st.st_uid;
    attributes.group = st.st_gid;
    // No ACL (ENODATA), or a file system without them: the mode says it all.
    attributes.hasAcl = attributeValue(fd, aclName, attributes.acl);
    for (const std::string& name : carriedNames(fd)) {
        std::string value;
        if (attributeValue(fd, name.c_str(), value)) attributes.extended.emplace_back(name, std::move(value));
    }
    attributes.hasFlags = ::ioctl(fd, FS_IOC_GETFLAGS, &attributes.flags) == 0;
    return attributes;
}

bool SafeFileReader::readAll(int fd, std::string& content) {
    char buffer[65536];
    content.clear();
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

bool SafeFileReader::readSettled(int fd, std::string& content, bool& settled) {
    settled = false;
    if (!readAll(fd, content)) return false;
    std::string again;
    for (int attempt = 0; attempt < 8 && !settled; ++attempt) {
        if (!readAll(fd, again)) return false;
        settled = again == content;
        content.swap(again);
    }
    return true;
}

bool SafeFileReader::lock(int fd, int operation, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}
