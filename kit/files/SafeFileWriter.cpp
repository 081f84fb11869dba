// Replacing a file through a temporary beside it, or rewriting it in place where it must keep
// its inode or its folder takes no new name.
#include "SafeFileWriter.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "FileDescriptor.h"

bool SafeFileWriter::unnamedTemporaries = true;

namespace {

using Deadline = std::chrono::steady_clock::time_point;

constexpr std::size_t longestName = 255;  // NAME_MAX of the usual Linux file systems
const std::string temporaryMark = ".tmp-";
constexpr std::size_t randomLength = 6;
const char randomLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const char aclName[] = "system.posix_acl_access";
// A rewrite in place stages the new document from a multiple of this: the kernel copies a
// write page by page, so a kill never leaves the staged document's first page half written.
constexpr std::size_t stagePage = 4096;
const std::string declaration = "<?xml ";
// The inode flags a user may set (chattr) that a new file takes over: not the ones that would
// stop the save itself (immutable, append only) or that only root's programs set.
constexpr int carriedFlags =
    FS_NODUMP_FL | FS_NOATIME_FL | FS_COMPR_FL | FS_NOCOMP_FL | FS_SYNC_FL | FS_SECRM_FL | FS_UNRM_FL | FS_NOCOW_FL;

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

// The old file's owner and group where the system allows it (root, or a group of ours: a new
// file is ours, in our group or in a set-group-id folder's), its mode, its access ACL (or none,
// though a new file may have one from its folder), and its extended attributes and inode flags
// as far as we may set them.
FileResult takeOver(int fd, const FileAttributes& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return FileResult::failed("its permissions could not be kept");
    if (now.st_uid != old.owner || now.st_gid != old.group) {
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
    for (const auto& attribute : old.extended) {
        (void)::fsetxattr(fd, attribute.first.c_str(), attribute.second.data(), attribute.second.size(), 0);
    }
    int flags = 0;
    if (old.hasFlags && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        const int wanted = (flags & ~carriedFlags) | (static_cast<int>(old.flags) & carriedFlags);
        if (wanted != flags) (void)::ioctl(fd, FS_IOC_SETFLAGS, &wanted);
    }
    return FileResult::done();
}

// Whether the name still holds the very file, with the very content, that the snapshot saw.
bool stillAsSeen(const FilePlace& place, const FileSnapshot& expected) {
    FileDescriptor file;
    struct stat st {};
    if (!place.openRegular(O_RDONLY, file, st).ok) return false;
    if (st.st_dev != expected.device || st.st_ino != expected.inode) return false;
    std::string now;
    return SafeFileReader::readAll(file.get(), now) && now == expected.content;
}

// The temporary renamed over the name; with an expected snapshot of no file, only while there
// is still none, and with one of a file, only while it is still that file as it was.
FileResult putInPlace(const FilePlace& place, const Temporary& temporary, const FileSnapshot* expected) {
    const int folder = place.folder.get();
    if (expected != nullptr && !expected->exists) {
        if (::renameat2(folder, temporary.name.c_str(), folder, place.name.c_str(), RENAME_NOREPLACE) == 0) {
            return FileResult::done();
        }
        if (errno == EEXIST) return FileResult::changedMeanwhile();
        if (errno != EINVAL && errno != ENOSYS) return FileResult::failed("its name may not be replaced in its folder");
        // A file system that cannot rename without replacing: a second name, which is never made over another.
        if (::linkat(folder, temporary.name.c_str(), folder, place.name.c_str(), 0) == 0) {
            ::unlinkat(folder, temporary.name.c_str(), 0);
            return FileResult::done();
        }
        if (errno == EEXIST) return FileResult::changedMeanwhile();
        struct stat st {};
        if (::fstatat(folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return FileResult::changedMeanwhile();
    } else if (expected != nullptr && !stillAsSeen(place, *expected)) {
        return FileResult::changedMeanwhile();
    }
    if (::renameat(folder, temporary.name.c_str(), folder, place.name.c_str()) != 0) {
        return FileResult::failed("its name may not be replaced in its folder");
    }
    return FileResult::done();
}

// A temporary with the content, then renamed over the name. nameRefused tells that the folder
// took no new file or no rename over the name (for a rewrite in place instead).
FileResult replaceByRename(const FilePlace& place, const std::string& content, const FileAttributes* old,
                           const FileSnapshot* expected, bool& nameRefused,
                           bool unnamed = SafeFileWriter::unnamedTemporaries) {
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
        if (!result.ok && temporary.name.empty()) {
            return replaceByRename(place, content, old, expected, nameRefused, false);
        }
    }
    if (result.ok) {
        result = putInPlace(place, temporary, expected);
        nameRefused = !result.ok && !result.changed && (result.error == EACCES || result.error == EPERM);
    }
    if (!result.ok && !temporary.name.empty()) ::unlinkat(place.folder.get(), temporary.name.c_str(), 0);
    return result;
}

// The old content back over a rewrite that failed after its staged copy: the start first, padded
// to the staged copy, then the file cut to it. Where the start cannot be written, the staged
// copy stays, and the file loads as the new document.
void putBack(int fd, const std::string& old, std::size_t stage) {
    std::string padded = old;
    if (padded.size() < stage) padded.append(stage - padded.size(), ' ');
    if (writeAll(fd, padded.data(), padded.size(), 0)) (void)::ftruncate(fd, static_cast<off_t>(old.size()));
}

// The rewrite itself, under the lock: between any two of its steps, and wherever a kill cuts
// one short, the file loads as the old document or the new one (see documentsIn).
FileResult rewriteLocked(int fd, const std::string& content, const FileSnapshot* expected) {
    std::string old;
    const bool canRestore = SafeFileReader::readAll(fd, old);
    if (expected != nullptr && (!canRestore || old != expected->content)) return FileResult::changedMeanwhile();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FileResult::failed("it could not be rewritten");
    const off_t oldSize = st.st_size;
    const off_t newSize = static_cast<off_t>(content.size());
    // Past the old content and past the new one, which is written at the start later.
    const std::size_t stage = (static_cast<std::size_t>(std::max(oldSize, newSize)) / stagePage + 1) * stagePage;
    // Blanks after the old document (XML allows white space there), as room for the staged copy.
    if (!writeBlanks(fd, oldSize, static_cast<off_t>(stage) + newSize)) {
        const FileResult failed = FileResult::failed("it could not grow to its new length");
        (void)::ftruncate(fd, oldSize);
        return failed;
    }
    if (!writeAll(fd, content.data(), content.size(), static_cast<off_t>(stage))) {
        const FileResult failed = FileResult::failed("its new content could not be written");
        (void)::ftruncate(fd, oldSize);
        return failed;
    }
    std::string padded = content;
    if (padded.size() < stage) padded.append(stage - padded.size(), ' ');
    if (!writeAll(fd, padded.data(), padded.size(), 0)) {
        const FileResult failed = FileResult::failed("its new content could not be written");
        if (canRestore) putBack(fd, old, stage);
        return failed;
    }
    if (::ftruncate(fd, newSize) != 0) return FileResult::failed("it could not be cut to its new length");
    return FileResult::done();
}

FileResult rewriteInPlace(int fd, const std::string& content, const FileSnapshot* expected, bool locked,
                          Deadline deadline) {
    // Never beside another rewrite in place; another program's lock is waited for only briefly.
    if (!locked && !SafeFileReader::lock(fd, LOCK_EX, deadline)) {
        return FileResult::refused("another program holds a lock on it");
    }
    FileResult result = rewriteLocked(fd, content, expected);
    if (!locked) ::flock(fd, LOCK_UN);
    if (result.ok && ::fsync(fd) != 0) result = FileResult::failed("its new content could not be written to the disk");
    return result;
}

// The regular file at the place opened for writing, for reading too where it may be read.
FileResult openForWriting(const FilePlace& place, FileDescriptor& file, struct stat& st) {
    const FileResult result = place.openRegular(O_RDWR, file, st);
    if (result.ok || result.error != EACCES) return result;
    return place.openRegular(O_WRONLY, file, st);  // may be written but not read
}

FileResult replaceAt(const FilePlace& place, const std::string& content, const FileSnapshot* expected, bool locked,
                     Deadline deadline) {
    bool nameRefused = false;
    FileDescriptor file;
    struct stat st {};
    const FileResult opened = openForWriting(place, file, st);
    if (!opened.ok) {
        if (opened.error != ENOENT) return opened;
        if (expected != nullptr && expected->exists) return FileResult::changedMeanwhile();
        return replaceByRename(place, content, nullptr, expected, nameRefused);
    }
    if (expected != nullptr && (!expected->exists || st.st_dev != expected->device || st.st_ino != expected->inode)) {
        return FileResult::changedMeanwhile();
    }
    // Every name of the file sees the new content only when it keeps its inode.
    if (st.st_nlink > 1) return rewriteInPlace(file.get(), content, expected, locked, deadline);
    const FileAttributes old = SafeFileReader::attributesOf(file.get(), st);
    const FileResult replaced = replaceByRename(place, content, &old, expected, nameRefused);
    if (!replaced.ok && nameRefused) return rewriteInPlace(file.get(), content, expected, locked, deadline);
    return replaced;
}

}  // namespace

FileResult SafeFileWriter::write(const std::string& path, const std::string& content) {
    const FilePlace place = FilePlace::find(path);
    if (!place.result.ok) return place.result;
    return replaceAt(place, content, nullptr, false, std::chrono::steady_clock::now() + SafeFileReader::lockWait);
}

FileResult SafeFileWriter::replace(const FilePlace& place, const std::string& content, const FileSnapshot& expected,
                                   bool locked, Deadline deadline) {
    return replaceAt(place, content, &expected, locked, deadline);
}

FileResult SafeFileWriter::writeCopy(const std::string& path, const std::string& content,
                                     const FileAttributes& attributes) {
    const FilePlace place = FilePlace::find(path, FilePlace::LastLink::Keep);
    if (!place.result.ok) return place.result;
    bool nameRefused = false;
    return replaceByRename(place, content, &attributes, nullptr, nameRefused);
}

FileResult SafeFileWriter::mayWrite(const FilePlace& place) {
    FileDescriptor file;
    struct stat st {};
    return openForWriting(place, file, st);
}

std::vector<std::pair<std::size_t, std::size_t>> SafeFileWriter::documentsIn(const std::string& content) {
    std::vector<std::size_t> staged;
    for (std::size_t at = stagePage; at < content.size(); at += stagePage) {
        if (content[at - 1] == ' ' && content.compare(at, declaration.size(), declaration) == 0) staged.push_back(at);
    }
    std::vector<std::pair<std::size_t, std::size_t>> documents;
    std::size_t end = content.size();
    for (auto at = staged.rbegin(); at != staged.rend(); ++at) {
        documents.emplace_back(*at, end - *at);
        end = *at;
    }
    documents.emplace_back(0, end);
    return documents;
}

std::string SafeFileWriter::siblingPath(const std::string& path, const std::string& suffix) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + cut(name, longestName - suffix.size()) + suffix;
}
