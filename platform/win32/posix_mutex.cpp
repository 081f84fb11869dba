// Named mutexes: a robust, recursive, process-shared pthread mutex in a shared-memory object of
// the mutex's name. A mutex whose owner died is handed to the next waiter as WAIT_ABANDONED.
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include <cerrno>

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

struct Mutex : KernelObject {
    Mutex() : KernelObject(Kind::Mutex) {}
    ~Mutex() override {
        if (object) {
            if (block != nullptr) munmap(block, sizeof(MutexBlock));
        } else if (block != nullptr) {
            pthread_mutex_destroy(&block->mutex);
            delete block;
        }
    }
    std::shared_ptr<SharedObject> object;  // null for an unnamed mutex
    MutexBlock* block = nullptr;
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

}  // namespace
}  // namespace win32_posix

using namespace win32_posix;

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    auto mutex = std::make_shared<Mutex>();
    bool fresh = true;
    if (lpName == nullptr || lpName[0] == '\0') {
        mutex->block = new MutexBlock();
        if (!initialiseMutex(mutex->block, false)) {
            delete mutex->block;
            mutex->block = nullptr;
            return nullptr;
        }
    } else {
        mutex->object = SharedObject::open(lpName, sizeof(MutexBlock), fresh, initialiseShared);
        if (!mutex->object) return nullptr;
        // Another kind of object under this name: Windows answers ERROR_INVALID_HANDLE.
        if (mutex->object->size() < sizeof(MutexBlock)) return fail(ERROR_INVALID_HANDLE, HANDLE(nullptr));
        void* p = mmap(nullptr, sizeof(MutexBlock), PROT_READ | PROT_WRITE, MAP_SHARED, mutex->object->fd(), 0);
        if (p == MAP_FAILED) return fail(errorFromErrno(errno), HANDLE(nullptr));
        mutex->block = static_cast<MutexBlock*>(p);
        if (mutex->block->magic != kMutexMagic) return fail(ERROR_INVALID_HANDLE, HANDLE(nullptr));
    }
    if (bInitialOwner && fresh) {
        int r = pthread_mutex_lock(&mutex->block->mutex);
        if (r == EOWNERDEAD) pthread_mutex_consistent(&mutex->block->mutex);
    }
    HANDLE h = addHandle(mutex);
    SetLastError(fresh ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return h;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    auto mutex = findObject<Mutex>(hHandle, KernelObject::Kind::Mutex);
    if (!mutex) return WAIT_FAILED;
    pthread_mutex_t* m = &mutex->block->mutex;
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
        return WAIT_ABANDONED;
    }
    return waitResult(r);
}

BOOL ReleaseMutex(HANDLE hMutex) {
    auto mutex = findObject<Mutex>(hMutex, KernelObject::Kind::Mutex);
    if (!mutex) return FALSE;
    int r = pthread_mutex_unlock(&mutex->block->mutex);
    if (r == EPERM) return fail(ERROR_NOT_OWNER, FALSE);
    if (r != 0) return fail(errorFromErrno(r), FALSE);
    return TRUE;
}
