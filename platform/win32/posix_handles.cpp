// The handle table, CloseHandle and the thread's last error.
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "posix_objects.h"

namespace win32_posix {
namespace {

struct HandleTable {
    std::mutex mutex;
    // Keyed by the handle value, which is the object's own address; the table owns the object
    // until the handle is closed.
    std::unordered_map<const void*, std::shared_ptr<KernelObject>> objects;
};

HandleTable& table() {
    static HandleTable* t = new HandleTable;  // never destroyed: handles may be closed at exit
    return *t;
}

// Each thread keeps its own last error, as on Windows.
thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

HANDLE addHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The address stays unique for as long as the table keeps the object alive.
    HANDLE h = object.get();
    t.objects[h] = std::move(object);
    return h;
}

std::shared_ptr<KernelObject> findHandle(const void* handle, KernelObject::Kind kind) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(handle);
    // A handle of another kind is treated like an unknown one.
    if (it == t.objects.end() || it->second->kind != kind) {
        lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return it->second;
}

bool removeHandle(const void* handle, KernelObject::Kind kind) {
    std::shared_ptr<KernelObject> doomed;  // released after the table's lock
    HandleTable& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(handle);
        // Returns false without setting the last error; CloseHandle() sets it only after every
        // kind has failed.
        if (it == t.objects.end() || it->second->kind != kind) return false;
        doomed = std::move(it->second);
        t.objects.erase(it);
    }
    return true;
}

DWORD errorFromErrno(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
        case ENOSPC:
        case EFBIG: return ERROR_NOT_ENOUGH_MEMORY;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EEXIST: return ERROR_ALREADY_EXISTS;
        // Any errno not listed here maps to ERROR_GEN_FAILURE.
        default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace win32_posix

using namespace win32_posix;

BOOL CloseHandle(HANDLE hObject) {
    // The handle's kind is not known from the handle alone, so each kind is tried in turn until
    // one removal succeeds.
    for (auto kind : {KernelObject::Kind::FileMapping, KernelObject::Kind::Mutex,
                      KernelObject::Kind::MailslotClient, KernelObject::Kind::MailslotServer}) {
        if (removeHandle(hObject, kind)) return TRUE;
    }
    return fail(ERROR_INVALID_HANDLE, FALSE);
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }
