// SharedBlock: the file mapping, its view and its mutex.
#include "SharedBlock.h"

#include <cstring>
#include <string>

int SharedBlock::open(const char* blockName, uint64_t blockSize) {
    if (mapping != nullptr) return 0;
    refusedSize = 0;
    mutexRefused = false;
    if (blockName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Only the low 32 bits reach the system; an existing section keeps its creator's size.
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 static_cast<DWORD>(blockSize & 0xFFFFFFFFu), blockName);
    if (mapping == nullptr) return -1;
    view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) return fail(GetLastError());
    // A section that the other side made smaller than asked would let reads and writes run past
    // its end: such a block does not open.
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(view, &info, sizeof(info)) == 0) return fail(GetLastError());
    if (info.RegionSize < blockSize) {
        refusedSize = info.RegionSize;
        return fail(GetLastError());  // ERROR_ALREADY_EXISTS: only another's section is smaller
    }
    std::string mutexName = std::string(blockName) + "_mutex";
    mutex = CreateMutexA(nullptr, FALSE, mutexName.c_str());
    if (mutex == nullptr) {
        mutexRefused = true;
        return fail(GetLastError());
    }
    std::strncpy(name, blockName, sizeof(name) - 1);
    name[sizeof(name) - 1] = '\0';
    size = blockSize;
    return 0;
}

int SharedBlock::fail(DWORD error) {
    close();
    SetLastError(error);  // as the failed step left it, whatever closing did
    return -1;
}

void SharedBlock::close() {
    std::memset(name, 0, sizeof(name));
    size = 0;
    if (mutex != nullptr) {
        CloseHandle(mutex);
        mutex = nullptr;
    }
    if (view != nullptr) {
        UnmapViewOfFile(view);
        view = nullptr;
    }
    if (mapping != nullptr) {
        CloseHandle(mapping);
        mapping = nullptr;
    }
}

void* SharedBlock::lock() {
    if (lockCount < 0 || mutex == nullptr || view == nullptr) return nullptr;
    if (lockCount > 0) {
        ++lockCount;
        return view;
    }
    DWORD result = WaitForSingleObject(mutex, kLockWaitMs);
    if (result == WAIT_OBJECT_0) {
        lockCount = 1;
        return view;
    }
    if (result == WAIT_ABANDONED) {
        // The hub died holding it: free it now so the next attempt waits afresh.
        ReleaseMutex(mutex);
    }
    return nullptr;
}

void SharedBlock::unlock() {
    --lockCount;
    if (lockCount == 0) ReleaseMutex(mutex);
}
