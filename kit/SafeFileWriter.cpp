// Replacing a file through a temporary beside it: links followed, mode and owner kept, the
// temporary made exclusively under an unpredictable name, and temporaries of killed writes
// removed on the next write of the same file.
#include "SafeFileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t longestName = 255;  // NAME_MAX of the usual Linux file systems
constexpr int mostLinks = 40;              // the kernel's own limit on links followed
const std::string temporaryMark = ".tmp-";
constexpr std::size_t randomLength = 6;
const char randomLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int f = -1) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

struct Place {
    std::string folder;  // with its closing slash; empty for the working folder
    std::string name;
};

Place placeOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string cut(const std::string& name, std::size_t room) { return name.size() > room ? name.substr(0, room) : name; }

std::string temporaryPrefix(const std::string& name) {
    return cut(name, longestName - temporaryMark.size() - randomLength) + temporaryMark;
}

// The file that the path leads to: each symbolic link on its last part replaced by its target.
std::optional<std::string> followLinks(std::string path) {
    for (int hops = 0; hops <= mostLinks; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) return std::nullopt;
        const std::string text(target, static_cast<std::size_t>(length));
        path = text[0] == '/' ? text : placeOf(path).folder + text;
    }
    return std::nullopt;  // a circle of links
}

bool isAllOf(const std::string& text, std::size_t from, bool (*test)(char)) {
    if (from >= text.size()) return false;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (!test(text[i])) return false;
    }
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isRandomLetter(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Temporaries of this file: ours, and the "<name>.tmp<pid>" of earlier builds.
bool isTemporaryOf(const std::string& entry, const std::string& name) {
    const std::string prefix = temporaryPrefix(name);
    if (entry.size() == prefix.size() + randomLength && entry.compare(0, prefix.size(), prefix) == 0) {
        return isAllOf(entry, prefix.size(), isRandomLetter);
    }
    const std::string old = name + ".tmp";
    return entry.compare(0, old.size(), old) == 0 && isAllOf(entry, old.size(), isDigit);
}

// A write holds a lock on its temporary while it lasts, so one that can be locked is a
// killed write's. Links and anything but regular files are not ours and stay.
void removeStaleTemporaries(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (isTemporaryOf(entry->d_name, name)) stale.push_back(entry->d_name);
    }
    for (const std::string& entry : stale) {
        const Descriptor file(::openat(::dirfd(dir), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(::dirfd(dir), entry.c_str(), 0);
        }
    }
    ::closedir(dir);
}

// Made exclusively and never through a link planted under the name.
int createTemporary(const std::string& prefix, mode_t mode, std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[randomLength];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return -1;
        path = prefix;
        for (unsigned char b : bytes) path += randomLetters[b % (sizeof randomLetters - 1)];
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool writeAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, std::string& content) {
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

bool replaceContent(int fd, const std::string& content) {
    return writeAll(fd, content) && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 && ::fsync(fd) == 0;
}

// Not all or nothing: when the new content does not go in whole, the old one is put back.
bool rewriteInPlace(int fd, const std::string& content) {
    std::string old;
    const bool canRestore = readAll(fd, old);
    if (replaceContent(fd, content)) return true;
    if (canRestore) replaceContent(fd, old);
    return false;
}

int openForWriting(const std::string& path) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open(path.c_str(), O_RDWR | flags);
    if (fd >= 0 || errno != EACCES) return fd;
    return ::open(path.c_str(), O_WRONLY | flags);  // may be written but not read
}

// The old file's owner where the system allows it (root, or a group of ours), then its mode.
bool takeOver(int fd, const struct stat& old) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace

bool SafeFileWriter::write(const std::string& path, const std::string& content, int newFileMode) {
    const std::optional<std::string> target = followLinks(path);
    if (!target) return false;
    const Place place = placeOf(*target);
    if (place.name.empty()) return false;

    struct stat old {};
    const bool exists = ::lstat(target->c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && !S_ISREG(old.st_mode)) return false;
    // The file itself must take a write: a read-only one is refused, not replaced.
    const Descriptor file(exists ? openForWriting(*target) : -1);
    if (exists && file.get() < 0) return false;

    removeStaleTemporaries(place.folder, place.name);
    // A new file with the default mode lets the kernel apply the umask.
    const bool defaultMode = !exists && newFileMode == sameAsANewFile;
    std::string temporaryPath;
    const Descriptor temporary(createTemporary(place.folder + temporaryPrefix(place.name), defaultMode ? 0666 : 0600,
                                               temporaryPath));
    if (temporary.get() < 0) {
        // A folder that takes no new file: a file that may be written is rewritten in place.
        if (exists && (errno == EACCES || errno == EPERM)) return rewriteInPlace(file.get(), content);
        return false;
    }
    ::flock(temporary.get(), LOCK_EX);

    bool written = true;
    if (exists) {
        written = takeOver(temporary.get(), old);
    } else if (!defaultMode) {
        written = ::fchmod(temporary.get(), static_cast<mode_t>(newFileMode) & 07777) == 0;
    }
    // The data must be on disk before the rename, or a crash could leave an empty file behind.
    written = written && writeAll(temporary.get(), content) && ::fsync(temporary.get()) == 0;
    if (!written || ::rename(temporaryPath.c_str(), target->c_str()) != 0) {
        ::unlink(temporaryPath.c_str());
        return false;
    }
    return true;
}

bool SafeFileWriter::mayReplace(const std::string& path) {
    const std::optional<std::string> target = followLinks(path);
    if (!target) return false;
    struct stat st {};
    if (::lstat(target->c_str(), &st) != 0) return errno == ENOENT;
    const Descriptor file(S_ISREG(st.st_mode) ? openForWriting(*target) : -1);
    return file.get() >= 0;
}

std::string SafeFileWriter::siblingPath(const std::string& path, const std::string& suffix) {
    const Place place = placeOf(path);
    return place.folder + cut(place.name, longestName - suffix.size()) + suffix;
}
