// Named mutexes: a robust, recursive, process-shared pthread mutex in a shared-memory object of
// the mutex's name. A mutex whose owner died is handed to the next waiter as WAIT_ABANDONED.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "posix_objects.h"

namespace win32_posix {
namespace {

// The shared object's layout; a Linux hub that opens the same mutex must use it too.
struct MutexBlock {
    uint32_t magic;    // kMutexMagic once initialised by the creator
    uint32_t reserved;
    pthread_mutex_t mutex;
};
constexpr uint32_t kMutexMagic = 0x584D4254;  // "TBMX"

using ObjectKey = std::pair<dev_t, ino_t>;

// The memory of one mutex in this process, shared by all of its handles. An owner's robust list
// points into it, and glibc and the kernel write there when the owner locks another mutex,
// unlocks or ends. So while a thread here owns the mutex, the memory stays mapped and the process
// keeps holding the object even when its last handle is closed: nobody else may make the object
// afresh (or remove it) under the owner. A thread that ends owning it gives up the hold then, but
// the memory stays for the life of the process, as the kernel walks the list after the thread's end.
struct MutexMemory {
    MutexBlock* block = nullptr;
    bool named = false;    // mapped from a shared object, else on the heap
    ObjectKey key{};       // the object's identity, for a named mutex
    size_t handles = 0;    // handles open on it
    size_t owned = 0;      // successful waits not yet released, by threads of this process that live
    std::shared_ptr<SharedObject> hold;  // the object, held past the last handle while owned
    bool keepMapped = false;             // a thread ended owning it
};

struct MemoryTable {
    std::mutex lock;
    std::map<ObjectKey, MutexMemory*> named;  // by object, never by name: a name may be reused
    pid_t process = 0;                        // the process whose threads the counts are of
};

MemoryTable& memoryTable() {
    static MemoryTable* t = new MemoryTable;  // never destroyed: handles may be closed at exit
    return *t;
}

// Called with the table's lock held when neither a handle nor an owner is left. The hold, if
// any, is handed back for release after the lock (a last close may wait on other processes).
std::shared_ptr<SharedObject> retire(MutexMemory* memory) {
    std::shared_ptr<SharedObject> hold = std::move(memory->hold);
    if (memory->named) {
        memoryTable().named.erase(memory->key);
        if (!memory->keepMapped) munmap(memory->block, sizeof(MutexBlock));
    } else if (!memory->keepMapped) {
        pthread_mutex_destroy(&memory->block->mutex);
        delete memory->block;
    }
    delete memory;
    return hold;
}

// A forked child starts with copies of these records, but none of its threads owns what a
// thread of the parent owned (the mutex names its owner by thread), so the child drops the
// counts and the holds kept for them, and retires what only they kept. Called with the table's
// lock held; what is released goes after it.
void adoptProcess(std::vector<std::shared_ptr<SharedObject>>& released) {
    MemoryTable& t = memoryTable();
    const pid_t self = getpid();
    if (t.process == self) return;
    const bool forked = t.process != 0;
    t.process = self;
    if (!forked) return;
    for (auto it = t.named.begin(); it != t.named.end();) {
        MutexMemory* memory = (it++)->second;  // retire() erases its entry
        memory->owned = 0;
        if (memory->hold) released.push_back(std::move(memory->hold));
        if (memory->handles == 0) released.push_back(retire(memory));
    }
}

// The mutexes the calling thread owns, and how often; when the thread ends, its process gives up
// what it held only for them.
struct ThreadOwnership {
    std::map<MutexMemory*, size_t> counts;
    pid_t process = 0;  // where they were counted: a forked child's thread owns none of them
    ~ThreadOwnership();
    // The counts, once the process is the one they were counted in.
    std::map<MutexMemory*, size_t>& here() {
        const pid_t self = getpid();
        if (process != self) {
            counts.clear();
            process = self;
        }
        return counts;
    }
};

thread_local ThreadOwnership threadOwnership;

// The thread runs nothing more that touches the mutexes. The kernel then walks its robust list:
// it reads the links and marks as abandoned only words that hold this thread's id, so an object
// that another process makes afresh meanwhile comes to no harm.
ThreadOwnership::~ThreadOwnership() {
    std::vector<std::shared_ptr<SharedObject>> released;
    {
        MemoryTable& t = memoryTable();
        std::lock_guard<std::mutex> guard(t.lock);
        adoptProcess(released);
        for (auto& [memory, count] : here()) {
            memory->owned -= count;
            memory->keepMapped = true;
            if (memory->owned > 0) continue;
            released.push_back(memory->handles == 0 ? retire(memory) : std::move(memory->hold));
        }
    }
}

// The handle's own hold on the object is kept when it was the last handle and a thread here owns
// the mutex; otherwise it goes with the handle.
void dropHandle(MutexMemory* memory, std::shared_ptr<SharedObject> object) {
    std::vector<std::shared_ptr<SharedObject>> released;
    MemoryTable& t = memoryTable();
    std::lock_guard<std::mutex> guard(t.lock);
    adoptProcess(released);
    if (--memory->handles > 0) return;
    if (memory->owned > 0) {
        if (!memory->hold) memory->hold = std::move(object);
        return;
    }
    released.push_back(retire(memory));
}

void countOwner(MutexMemory* memory, bool acquired) {
    std::vector<std::shared_ptr<SharedObject>> released;
    MemoryTable& t = memoryTable();
    std::lock_guard<std::mutex> guard(t.lock);
    adoptProcess(released);
    auto& counts = threadOwnership.here();
    if (acquired) {
        ++memory->owned;
        ++counts[memory];
        return;
    }
    auto it = counts.find(memory);
    if (it == counts.end()) return;
    if (--it->second == 0) counts.erase(it);
    // The handles that are open hold the object now.
    if (--memory->owned == 0) released.push_back(std::move(memory->hold));
}

struct Mutex : KernelObject {
    Mutex() : KernelObject(Kind::Mutex) {}
    ~Mutex() override {
        if (memory != nullptr) dropHandle(memory, std::move(object));
    }
    std::shared_ptr<SharedObject> object;  // null for an unnamed mutex
    MutexMemory* memory = nullptr;
    MutexBlock* block() const { return memory->block; }
};

bool initialiseMutex(MutexBlock* block, bool shared) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setpshared(&attributes, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    int r = pthread_mutex_init(&block->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (r != 0) return fail(errorFromErrno(r), false);
    block->magic = kMutexMagic;
    return true;
}

bool initialiseShared(int fd) {
    void* p = mmap(nullptr, sizeof(MutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return fail(errorFromErrno(errno), false);
    bool ok = initialiseMutex(static_cast<MutexBlock*>(p), true);
    munmap(p, sizeof(MutexBlock));
    return ok;
}

DWORD waitResult(int r) {
    switch (r) {
        case 0: return WAIT_OBJECT_0;
        case ETIMEDOUT:
        case EBUSY: return WAIT_TIMEOUT;
        default: return fail(errorFromErrno(r), WAIT_FAILED);
    }
}

// The memory of the named mutex object behind fd, mapped once per process; null sets the last error.
MutexMemory* namedMemory(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(errorFromErrno(errno), static_cast<MutexMemory*>(nullptr));
    ObjectKey key{st.st_dev, st.st_ino};
    MemoryTable& t = memoryTable();
    std::vector<std::shared_ptr<SharedObject>> released;  // after the table's lock
    std::lock_guard<std::mutex> guard(t.lock);
    adoptProcess(released);
    auto it = t.named.find(key);
    if (it != t.named.end()) {
        ++it->second->handles;
        return it->second;
    }
    void* p = mmap(nullptr, sizeof(MutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return fail(errorFromErrno(errno), static_cast<MutexMemory*>(nullptr));
    auto* block = static_cast<MutexBlock*>(p);
    // Another kind of object under this name: Windows answers ERROR_INVALID_HANDLE.
    if (block->magic != kMutexMagic) {
        munmap(p, sizeof(MutexBlock));
        return fail(ERROR_INVALID_HANDLE, static_cast<MutexMemory*>(nullptr));
    }
    auto* memory = new MutexMemory;
    memory->block = block;
    memory->named = true;
    memory->key = key;
    memory->handles = 1;
    t.named[key] = memory;
    return memory;
}

}  // namespace

bool isMutexObject(const SharedObject& object) {
    uint32_t magic = 0;
    return object.size() >= sizeof(MutexBlock) &&
           pread(object.fd(), &magic, sizeof(magic), 0) == static_cast<ssize_t>(sizeof(magic)) && magic == kMutexMagic;
}

}  // namespace win32_posix

using namespace win32_posix;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    auto mutex = std::make_shared<Mutex>();
    bool fresh = true;
    if (lpName == nullptr || lpName[0] == '\0') {
        auto* block = new MutexBlock();
        if (!initialiseMutex(block, false)) {
            delete block;
            return nullptr;
        }
        mutex->memory = new MutexMemory;
        mutex->memory->block = block;
        mutex->memory->handles = 1;
    } else {
        mutex->object = SharedObject::open(lpName, sizeof(MutexBlock), fresh, initialiseShared);
        if (!mutex->object) return nullptr;
        if (mutex->object->size() < sizeof(MutexBlock)) return fail(ERROR_INVALID_HANDLE, HANDLE(nullptr));
        mutex->memory = namedMemory(mutex->object->fd());
        if (mutex->memory == nullptr) return nullptr;
    }
    if (bInitialOwner && fresh) {
        int r = pthread_mutex_lock(&mutex->block()->mutex);
        if (r == EOWNERDEAD) pthread_mutex_consistent(&mutex->block()->mutex);
        countOwner(mutex->memory, true);
    }
    HANDLE h = addHandle(mutex);
    SetLastError(fresh ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return h;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    auto mutex = findObject<Mutex>(hHandle, KernelObject::Kind::Mutex);
    if (!mutex) return WAIT_FAILED;
    pthread_mutex_t* m = &mutex->block()->mutex;
    int r;
    if (dwMilliseconds == INFINITE) {
        r = pthread_mutex_lock(m);
    } else if (dwMilliseconds == 0) {
        r = pthread_mutex_trylock(m);
    } else {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += dwMilliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(dwMilliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        r = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
    }
    if (r == EOWNERDEAD) {
        // The owner died holding it: without consistent() the mutex is lost for everybody.
        pthread_mutex_consistent(m);
        countOwner(mutex->memory, true);
        return WAIT_ABANDONED;
    }
    if (r == 0) countOwner(mutex->memory, true);
    return waitResult(r);
}

BOOL ReleaseMutex(HANDLE hMutex) {
    auto mutex = findObject<Mutex>(hMutex, KernelObject::Kind::Mutex);
    if (!mutex) return FALSE;
    int r = pthread_mutex_unlock(&mutex->block()->mutex);
    if (r == EPERM) return fail(ERROR_NOT_OWNER, FALSE);
    if (r != 0) return fail(errorFromErrno(r), FALSE);
    countOwner(mutex->memory, false);
    return TRUE;
}
