// Replacing a file through a temporary beside it, or rewriting it in place where it must keep
// its inode or its folder takes no new name.
#include "SafeFileWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "FileDescriptor.h"
#include "FilePlace.h"

bool SafeFileWriter::unnamedTemporaries = true;

namespace {

constexpr std::size_t longestName = 255;  // NAME_MAX of the usual Linux file systems
const std::string temporaryMark = ".tmp-";
constexpr std::size_t randomLength = 6;
const char randomLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const char aclName[] = "system.posix_acl_access";

std::string cut(const std::string& name, std::size_t room) { return name.size() > room ? name.substr(0, room) : name; }

// "<name>.tmp-XXXXXX", with random letters, never longer than a name may be.
bool temporaryName(const std::string& name, std::string& result) {
    unsigned char bytes[randomLength];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    result = cut(name, longestName - temporaryMark.size() - randomLength) + temporaryMark;
    for (unsigned char b : bytes) result += randomLetters[b % (sizeof randomLetters - 1)];
    return true;
}

bool writeAll(int fd, const char* data, std::size_t size, off_t at) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeBlanks(int fd, off_t from, off_t to) {
    const std::string blanks(4096, ' ');
    while (from < to) {
        const std::size_t n = static_cast<std::size_t>(std::min<off_t>(to - from, static_cast<off_t>(blanks.size())));
        if (!writeAll(fd, blanks.data(), n, from)) return false;
        from += static_cast<off_t>(n);
    }
    return true;
}

bool lacksTemporaryFiles(int error) {
    // EOPNOTSUPP: the file system has none; EISDIR: the kernel does not know O_TMPFILE at all.
    return error == EOPNOTSUPP || error == EISDIR;
}

// A temporary beside the file: unnamed until it is whole where the file system allows it.
struct Temporary {
    FileDescriptor file;
    std::string name;  // its name in the folder, once it has one
};

FileResult makeTemporary(const FilePlace& place, mode_t mode, bool unnamed, Temporary& temporary) {
    if (unnamed) {
        temporary.file.reset(::openat(place.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (temporary.file.isOpen()) return FileResult::done();
        if (!lacksTemporaryFiles(errno)) return FileResult::failed("no new file may be made in its folder");
    }
    // Made exclusively and never through a link planted under the name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name;
        if (!temporaryName(place.name, name)) return FileResult::failed("no temporary name could be drawn");
        temporary.file.reset(
            ::openat(place.folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (temporary.file.isOpen()) {
            temporary.name = name;
            return FileResult::done();
        }
        if (errno != EEXIST) return FileResult::failed("no new file may be made in its folder");
    }
    return FileResult::failed("no new file may be made in its folder", EEXIST);
}

// The unnamed temporary gets a name of its own beside the file, for the rename.
FileResult nameTemporary(const FilePlace& place, Temporary& temporary) {
    if (!temporary.name.empty()) return FileResult::done();
    char byDescriptor[64];
    std::snprintf(byDescriptor, sizeof byDescriptor, "/proc/self/fd/%d", temporary.file.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name;
        if (!temporaryName(place.name, name)) return FileResult::failed("no temporary name could be drawn");
        int linked = ::linkat(temporary.file.get(), "", place.folder.get(), name.c_str(), AT_EMPTY_PATH);
        // Without the right to link by descriptor, by its name in /proc.
        if (linked != 0 && errno != EEXIST) {
            linked = ::linkat(AT_FDCWD, byDescriptor, place.folder.get(), name.c_str(), AT_SYMLINK_FOLLOW);
        }
        if (linked == 0) {
            temporary.name = name;
            return FileResult::done();
        }
        if (errno != EEXIST) return FileResult::failed("its new content could not be given a name");
    }
    return FileResult::failed("its new content could not be given a name", EEXIST);
}

// The old file's owner where the system allows it (root, or a group of ours), its mode and its
// access ACL, or none when it had none (a new file may have one from its folder).
FileResult takeOver(int fd, const FileAttributes& old) {
    if (old.owner != ::geteuid() || old.group != ::getegid()) {
        if (::fchown(fd, old.owner, old.group) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.group);
    }
    if (!old.hasAcl && ::fremovexattr(fd, aclName) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
        return FileResult::failed("its permissions could not be kept");
    }
    if (::fchmod(fd, old.mode) != 0) return FileResult::failed("its permissions could not be kept");
    // Last: the ACL sets the group bits to its mask, as the old file had them.
    if (old.hasAcl && ::fsetxattr(fd, aclName, old.acl.data(), old.acl.size(), 0) != 0) {
        return FileResult::failed("its access ACL could not be kept");
    }
    return FileResult::done();
}

// A temporary with the content, then renamed over the name. nameRefused tells that the folder
// took no new file or no rename over the name (for a rewrite in place instead).
FileResult replaceByRename(const FilePlace& place, const std::string& content, const FileAttributes* old,
                           bool& nameRefused, bool unnamed = SafeFileWriter::unnamedTemporaries) {
    Temporary temporary;
    FileResult result = makeTemporary(place, old != nullptr ? 0600 : 0666, unnamed, temporary);
    if (!result.ok) {
        nameRefused = result.error == EACCES || result.error == EPERM;
        return result;
    }
    if (old != nullptr) result = takeOver(temporary.file.get(), *old);
    if (result.ok && !writeAll(temporary.file.get(), content.data(), content.size(), 0)) {
        result = FileResult::failed("its new content could not be written");
    }
    // The data must be on disk before the rename, or a crash could leave an empty file behind.
    if (result.ok && ::fsync(temporary.file.get()) != 0) {
        result = FileResult::failed("its new content could not be written to the disk");
    }
    if (result.ok) {
        result = nameTemporary(place, temporary);
        // Neither by descriptor nor through /proc (an old kernel, no /proc): a named one then.
        if (!result.ok && temporary.name.empty()) return replaceByRename(place, content, old, nameRefused, false);
    }
    if (result.ok &&
        ::renameat(place.folder.get(), temporary.name.c_str(), place.folder.get(), place.name.c_str()) != 0) {
        result = FileResult::failed("its name may not be replaced in its folder");
        nameRefused = result.error == EACCES || result.error == EPERM;
    }
    if (!result.ok && !temporary.name.empty()) ::unlinkat(place.folder.get(), temporary.name.c_str(), 0);
    return result;
}

// The old content back over a rewrite that failed: padded to the length the file has now, then cut.
void putBack(int fd, const std::string& old) {
    struct stat st {};
    std::string padded = old;
    if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(old.size())) {
        padded.append(static_cast<std::size_t>(st.st_size) - old.size(), ' ');
    }
    if (writeAll(fd, padded.data(), padded.size(), 0)) (void)::ftruncate(fd, static_cast<off_t>(old.size()));
}

// XML allows white space after the root element, so blanks keep a document whole: the file
// grows with blanks behind the old document before the new one is written over it, and the new
// one is padded with blanks to the old length before the file is cut to it.
FileResult rewriteInPlace(int fd, const std::string& content) {
    if (!SafeFileReader::lock(fd, LOCK_EX)) return FileResult::failed("another program holds it for writing");
    std::string old;
    const bool canRestore = SafeFileReader::readAll(fd, old);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const FileResult failed = FileResult::failed("it could not be rewritten");
        ::flock(fd, LOCK_UN);
        return failed;
    }
    const off_t oldSize = st.st_size;
    const off_t newSize = static_cast<off_t>(content.size());
    FileResult result;
    if (newSize > oldSize && !writeBlanks(fd, oldSize, newSize)) {
        result = FileResult::failed("it could not grow to its new length");
        (void)::ftruncate(fd, oldSize);
    }
    if (result.ok) {
        std::string padded = content;
        if (newSize < oldSize) padded.append(static_cast<std::size_t>(oldSize - newSize), ' ');
        if (!writeAll(fd, padded.data(), padded.size(), 0)) {
            result = FileResult::failed("its new content could not be written");
            if (canRestore) putBack(fd, old);
        } else if (newSize < oldSize && ::ftruncate(fd, newSize) != 0) {
            result = FileResult::failed("it could not be cut to its new length");  // whole, with blanks
        } else if (::fsync(fd) != 0) {
            result = FileResult::failed("its new content could not be written to the disk");
        }
    }
    ::flock(fd, LOCK_UN);
    return result;
}

// The file at the place opened for writing, for reading too where it may be read.
int openForWriting(const FilePlace& place) {
    const int fd = place.open(O_RDWR);
    if (fd >= 0 || errno != EACCES) return fd;
    return place.open(O_WRONLY);  // may be written but not read
}

// Why a file that is there could not be opened for writing.
FileResult refusal(const FilePlace& place, int error) {
    struct stat st {};
    if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        return FileResult::refused("it is not a regular file");
    }
    return FileResult::failed("it may not be written", error);
}

}  // namespace

FileResult SafeFileWriter::write(const std::string& path, const std::string& content) {
    const FilePlace place = FilePlace::find(path);
    if (!place.result.ok) return place.result;
    bool nameRefused = false;
    const FileDescriptor file(openForWriting(place));
    if (!file.isOpen()) {
        if (errno != ENOENT) return refusal(place, errno);
        return replaceByRename(place, content, nullptr, nameRefused);
    }
    // What was opened decides, not what the name showed a moment before.
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return FileResult::failed("it may not be written");
    if (!S_ISREG(st.st_mode)) return FileResult::refused("it is not a regular file");
    // Every name of the file sees the new content only when it keeps its inode.
    if (st.st_nlink > 1) return rewriteInPlace(file.get(), content);
    const FileAttributes old = SafeFileReader::attributesOf(file.get(), st);
    const FileResult replaced = replaceByRename(place, content, &old, nameRefused);
    if (!replaced.ok && nameRefused) return rewriteInPlace(file.get(), content);
    return replaced;
}

FileResult SafeFileWriter::writeCopy(const std::string& path, const std::string& content,
                                     const FileAttributes& attributes) {
    const FilePlace place = FilePlace::find(path, FilePlace::LastLink::Keep);
    if (!place.result.ok) return place.result;
    bool nameRefused = false;
    return replaceByRename(place, content, &attributes, nameRefused);
}

bool SafeFileWriter::mayReplace(const std::string& path) {
    const FilePlace place = FilePlace::find(path);
    if (!place.result.ok) return false;
    const FileDescriptor file(openForWriting(place));
    if (!file.isOpen()) return errno == ENOENT;
    struct stat st {};
    return ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string SafeFileWriter::siblingPath(const std::string& path, const std::string& suffix) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + cut(name, longestName - suffix.size()) + suffix;
}
