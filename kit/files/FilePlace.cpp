// The walk of a path, part by part, with links followed as a shared folder allows.
#include "FilePlace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>

namespace {

constexpr int mostLinks = 40;  // the kernel's own limit on links followed

// The parts of a path, without empty ones and ".".
std::deque<std::string> partsOf(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
        std::size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(from, slash - from);
        if (!part.empty() && part != ".") parts.push_back(part);
        from = slash + 1;
    }
    return parts;
}

// The kernel's rule for links in sticky folders that everyone may write, held in every folder
// that someone else may write (its group, everyone, or its owner when that is another user):
// only the user's own links, and those of the folder's owner, are followed there.
bool mayFollow(int folder, const struct stat& link) {
    if (link.st_uid == ::geteuid()) return true;
    struct stat st {};
    if (::fstat(folder, &st) != 0) return false;
    const bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != ::geteuid();
    return !othersMayWrite || st.st_uid == link.st_uid;
}

int openFolder(int at, const char* name) { return ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

}  // namespace

FilePlace FilePlace::find(const std::string& path, LastLink last) {
    FilePlace place;
    if (path.empty()) {
        place.result = FileResult::failed("it has no name", ENOENT);
        return place;
    }
    place.folder.reset(openFolder(AT_FDCWD, path[0] == '/' ? "/" : "."));
    if (!place.folder.isOpen()) {
        place.result = FileResult::failed("its folder cannot be reached");
        return place;
    }
    std::deque<std::string> parts = partsOf(path);
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        const bool isLast = parts.empty();
        struct stat st {};
        if (::fstatat(place.folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && isLast) {  // a file still to be made
                place.name = part;
                return place;
            }
            place.result = FileResult::failed(isLast ? "it cannot be reached" : "its folder cannot be reached");
            return place;
        }
        if (S_ISLNK(st.st_mode) && (!isLast || last == LastLink::Follow)) {
            if (++links > mostLinks) {
                place.result = FileResult::failed("it lies behind too many links", ELOOP);
                return place;
            }
            if (!mayFollow(place.folder.get(), st)) {
                place.result = FileResult::refused(
                    "it lies behind a link that another user made in a shared folder, which is not followed");
                return place;
            }
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(place.folder.get(), part.c_str(), target, sizeof target);
            if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) {
                place.result = FileResult::failed("a link on its way cannot be read", length < 0 ? errno : ENAMETOOLONG);
                return place;
            }
            if (target[0] == '/') {
                place.folder.reset(openFolder(AT_FDCWD, "/"));
                if (!place.folder.isOpen()) {
                    place.result = FileResult::failed("its folder cannot be reached");
                    return place;
                }
            }
            const std::deque<std::string> more = partsOf(std::string(target, static_cast<std::size_t>(length)));
            parts.insert(parts.begin(), more.begin(), more.end());
            place.throughLink = true;
            continue;
        }
        if (isLast) {
            place.name = part;
            place.exists = true;
            place.seen = st;
            return place;
        }
        FileDescriptor next(openFolder(place.folder.get(), part.c_str()));
        if (!next.isOpen()) {
            place.result = FileResult::failed("its folder cannot be reached");
            return place;
        }
        place.folder = std::move(next);
    }
    // The path ends in a folder ("/", or a link to one), not in a file.
    place.result = FileResult::refused("it is not a regular file");
    return place;
}

FileResult FilePlace::openRegular(int flags, FileDescriptor& file, struct stat& st) const {
    file.reset();
    if (exists && !S_ISREG(seen.st_mode) && !S_ISLNK(seen.st_mode)) return FileResult::refused("it is not a regular file");
    // A file replaced at the name meanwhile is looked at again, a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Opened as a path only, nothing acts on the file; a link there now is opened as itself.
        const FileDescriptor path(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!path.isOpen()) {
            if (errno == ENOENT) return FileResult::failed("it does not exist");
            return FileResult::failed("it cannot be reached");
        }
        struct stat found {};
        if (::fstat(path.get(), &found) != 0) return FileResult::failed("it cannot be reached");
        if (!S_ISREG(found.st_mode)) return FileResult::refused("it is not a regular file");
        const int more = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        char byDescriptor[64];
        std::snprintf(byDescriptor, sizeof byDescriptor, "/proc/self/fd/%d", path.get());
        file.reset(::open(byDescriptor, flags | more));
        if (!file.isOpen() && errno == ENOENT) {
            // No /proc, or a file system that cannot open a file replaced meanwhile through it
            // (FUSE): by its name, and then it must be the file checked a moment ago.
            file.reset(::openat(folder.get(), name.c_str(), flags | more | O_NOFOLLOW));
        }
        if (!file.isOpen()) {
            if (errno == ENOENT) continue;
            return FileResult::failed((flags & O_ACCMODE) == O_RDONLY ? "it may not be read" : "it may not be written");
        }
        if (::fstat(file.get(), &st) != 0) return FileResult::failed("it cannot be reached");
        if (!S_ISREG(st.st_mode)) {
            file.reset();
            return FileResult::refused("it is not a regular file");
        }
        if (st.st_dev == found.st_dev && st.st_ino == found.st_ino) return FileResult::done();
        file.reset();
    }
    return FileResult::refused("another program kept replacing it while it was opened");
}
