// Named shared-memory objects with Windows' lifetime: an object lives while a process holds it.
// Every holder keeps a shared flock on its own descriptor; opening and last-closing take an
// exclusive flock on the object's lock file R/shm/NAME.lock, so "am I the only holder?" is
// answered by trying an exclusive flock on the object without blocking.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "posix_objects.h"

namespace win32_posix {
namespace {

// Windows refuses object names longer than MAX_PATH; here the lock file's ".lock" must fit too.
constexpr size_t kMaxObjectName = 250;
// How long a last close waits for holders that are exiting; they take a millisecond or so, more
// on a loaded machine. Only a close that meets such a holder waits at all.
constexpr int kExitingHolderWaitMs = 1000;

int flockRetry(int fd, int operation) {
    int r;
    do {
        r = flock(fd, operation);
    } while (r != 0 && errno == EINTR);
    return r;
}

// Holds the exclusive lock of one lock file for the life of the guard.
class LockFileGuard {
public:
    explicit LockFileGuard(const std::string& path) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 && flockRetry(fd, LOCK_EX) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~LockFileGuard() {
        if (fd >= 0) ::close(fd);  // closing drops the lock
    }
    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};

// The named objects this process holds. A child forked from it gets copies of their
// descriptors, and so shares each open file and its flock with the parent: a close in either
// would then change the other's hold. The child therefore gives each copy an open file and a
// shared flock of its own at once, as a child that inherits a handle holds the object on its own
// on Windows. (Its copies of views keep mapping the parent's open file, which the parent unlocks
// explicitly when it closes.)
struct HolderList {
    std::mutex lock;
    std::set<SharedObject*> objects;
};

HolderList& holders() {
    static HolderList* list = [] {
        auto* made = new HolderList;  // never destroyed: objects may be closed at exit
        pthread_atfork([] { holders().lock.lock(); }, [] { holders().lock.unlock(); },
                       [] {
                           for (SharedObject* object : holders().objects) object->holdInForkedChild();
                           holders().lock.unlock();
                       });
        return made;
    }();
    return *list;
}

}  // namespace

void SharedObject::holdInForkedChild() {
    // No lock file here: the parent's hold, which this process shares until it has its own, keeps
    // anybody from making the object afresh or removing it meanwhile. (A thread of the parent may
    // be closing it right now; then the name may lead elsewhere, and the copy keeps the parent's.)
    int own = shm_open(("/" + name_).c_str(), O_RDWR, 0);
    if (own < 0) return;
    struct stat held, st;
    if (fstat(fd_, &held) == 0 && fstat(own, &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino &&
        flock(own, LOCK_SH | LOCK_NB) == 0) {
        dup3(own, fd_, O_CLOEXEC);  // the copy's descriptor now names an open file of this process's
    }
    ::close(own);
}

bool validObjectName(const char* name) {
    size_t n = std::strlen(name);
    if (n > kMaxObjectName) return fail(ERROR_FILENAME_EXCED_RANGE, false);
    if (n == 0 || std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return fail(ERROR_INVALID_NAME, false);
    }
    return true;
}

std::shared_ptr<SharedObject> SharedObject::open(const std::string& name, size_t size, bool& fresh,
                                                 const std::function<bool(int fd)>& initialise) {
    fresh = false;
    if (!validObjectName(name.c_str())) return nullptr;
    std::string folder;
    if (!runtimeFolder("shm", folder)) return nullptr;

    std::shared_ptr<SharedObject> object(new SharedObject);
    object->name_ = name;
    object->lockPath_ = folder + "/" + name + ".lock";
    LockFileGuard guard(object->lockPath_);
    if (!guard.held()) return fail(errorFromErrno(errno), nullptr);

    std::string shmName = "/" + name;
    int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return fail(errorFromErrno(errno), nullptr);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        return fail(ERROR_ACCESS_DENIED, nullptr);
    }
    if (flockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: new, or left behind by a process that died. Start from zero bytes.
        bool made = size != 0 && ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
        DWORD error = size == 0 ? ERROR_INVALID_PARAMETER : errorFromErrno(errno);
        if (made && initialise && !initialise(fd)) {
            made = false;
            error = GetLastError();
        }
        if (!made) {
            shm_unlink(shmName.c_str());
            ::close(fd);
            return fail(error, nullptr);
        }
        fresh = true;
    }
    if (flockRetry(fd, LOCK_SH) != 0 || fstat(fd, &st) != 0) {
        DWORD error = errorFromErrno(errno);
        ::close(fd);
        return fail(error, nullptr);
    }
    object->fd_ = fd;
    object->size_ = static_cast<size_t>(st.st_size);
    HolderList& list = holders();
    std::lock_guard<std::mutex> listed(list.lock);
    list.objects.insert(object.get());
    return object;
}

std::shared_ptr<SharedObject> SharedObject::anonymous(size_t size) {
    if (size == 0) return fail(ERROR_INVALID_PARAMETER, nullptr);
    int fd = memfd_create("trigger-bridge-mapping", MFD_CLOEXEC);
    if (fd < 0) return fail(errorFromErrno(errno), nullptr);
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        DWORD error = errorFromErrno(errno);
        ::close(fd);
        return fail(error, nullptr);
    }
    std::shared_ptr<SharedObject> object(new SharedObject);
    object->fd_ = fd;
    object->size_ = size;
    return object;
}

SharedObject::~SharedObject() {
    if (fd_ < 0) return;
    if (name_.empty()) {
        ::close(fd_);
        return;
    }
    {
        HolderList& list = holders();
        std::lock_guard<std::mutex> listed(list.lock);
        list.objects.erase(this);
    }
    LockFileGuard guard(lockPath_);
    // A holder that died a moment ago may not have let go yet (see outwaitExitingHolders).
    bool last = flockRetry(fd_, LOCK_EX | LOCK_NB) == 0 ||
                (outwaitExitingHolders(fd_, kExitingHolderWaitMs) && flockRetry(fd_, LOCK_EX | LOCK_NB) == 0);
    if (last) shm_unlink(("/" + name_).c_str());
    // A mapping keeps the descriptor's file open, so the lock is dropped explicitly.
    flockRetry(fd_, LOCK_UN);
    ::close(fd_);
}

}  // namespace win32_posix
