// File mappings backed by the paging file: named POSIX shared-memory objects, mapped by views.
// A view keeps its object alive after the mapping's handle is closed, as on Windows.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "posix_objects.h"

namespace win32_posix {
namespace {

// View offsets must be multiples of 64 KiB: an offset of 65536 passes, while 4096 fails with
// ERROR_MAPPED_ALIGNMENT.
constexpr uint64_t kAllocationGranularity = 65536;

// The object a handle refers to; the shared object inside it is also held by each of its views.
struct FileMapping : KernelObject {
    FileMapping() : KernelObject(Kind::FileMapping) {}
    std::shared_ptr<SharedObject> object;
    // Set from the protection given at creation; a write view of a read-only mapping is refused.
    bool writable = true;
};

// The record kept for each mapped view; its protection is what VirtualQuery reports.
struct View {
    size_t length;
    DWORD protect;
    std::shared_ptr<SharedObject> object;  // keeps the section alive while mapped
};

struct ViewTable {
    std::mutex mutex;
    std::map<uintptr_t, View> views;  // by base address
};

ViewTable& views() {
    // The table is created on first use and never deleted, so views unmapped during exit still
    // find it.
    static ViewTable* t = new ViewTable;
    return *t;
}

size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace
}  // namespace win32_posix

using namespace win32_posix;

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName) {
    // Only INVALID_HANDLE_VALUE is accepted, which selects the paging file; mappings of real files
    // fail.
    if (hFile != INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE, HANDLE(nullptr));  // paging file only
    // Only the low byte, where the PAGE_ values lie, is checked.
    DWORD protect = flProtect & 0xFFu;  // the SEC_ flags above change nothing here
    if (protect != PAGE_READWRITE && protect != PAGE_READONLY) return fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));
    uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    // A size of zero is refused, and the upper bound keeps the size representable as size_t.
    if (size == 0 || size > static_cast<uint64_t>(SIZE_MAX / 2)) return fail(ERROR_INVALID_PARAMETER, HANDLE(nullptr));

    auto mapping = std::make_shared<FileMapping>();
    // open() clears this flag when an object of that name already exists.
    bool fresh = true;
    if (lpName == nullptr || lpName[0] == '\0') {
        mapping->object = SharedObject::anonymous(static_cast<size_t>(size));
    } else {
        mapping->object = SharedObject::open(lpName, static_cast<size_t>(size), fresh);
    }
    if (!mapping->object) return nullptr;
    // A mutex under this name is no section: Windows refuses it, and a view would expose the mutex.
    if (!fresh && isMutexObject(*mapping->object)) return fail(ERROR_INVALID_HANDLE, HANDLE(nullptr));
    mapping->writable = protect == PAGE_READWRITE;
    HANDLE h = addHandle(mapping);
    // As on Windows, opening an existing name still returns a handle; the caller tells the two
    // cases apart by GetLastError().
    SetLastError(fresh ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return h;
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    auto mapping = findObject<FileMapping>(hFileMappingObject, KernelObject::Kind::FileMapping);
    if (!mapping) return nullptr;
    int prot = PROT_READ;
    int flags = MAP_SHARED;
    DWORD protect = PAGE_READONLY;
    // FILE_MAP_COPY shares its bit with FILE_MAP_ALL_ACCESS: it means copy-on-write only alone.
    if (dwDesiredAccess == FILE_MAP_COPY) {
        prot |= PROT_WRITE;
        flags = MAP_PRIVATE;
        protect = PAGE_READWRITE;
    } else if (dwDesiredAccess & FILE_MAP_WRITE) {
        if (!mapping->writable) return fail(ERROR_ACCESS_DENIED, LPVOID(nullptr));
        prot |= PROT_WRITE;
        protect = PAGE_READWRITE;
    } else if (!(dwDesiredAccess & FILE_MAP_READ)) {
        return fail(ERROR_INVALID_PARAMETER, LPVOID(nullptr));
    }

    struct stat st;
    if (fstat(mapping->object->fd(), &st) != 0) return fail(errorFromErrno(errno), LPVOID(nullptr));
    // The bounds come from the object's real size, which for an existing name may differ from the
    // size asked for at creation.
    uint64_t sectionSize = static_cast<uint64_t>(st.st_size);
    uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    if (offset % kAllocationGranularity != 0) return fail(ERROR_MAPPED_ALIGNMENT, LPVOID(nullptr));
    if (offset >= sectionSize) return fail(ERROR_ACCESS_DENIED, LPVOID(nullptr));
    // With a section of 131072 bytes and an offset of 65536, a length of 0 maps the remaining
    // 65536 bytes, while a length of 70000 is refused.
    uint64_t length = dwNumberOfBytesToMap == 0 ? sectionSize - offset : dwNumberOfBytesToMap;
    if (length > sectionSize - offset) return fail(ERROR_ACCESS_DENIED, LPVOID(nullptr));

    void* base = mmap(nullptr, static_cast<size_t>(length), prot, flags, mapping->object->fd(),
                      static_cast<off_t>(offset));
    if (base == MAP_FAILED) return fail(errorFromErrno(errno), LPVOID(nullptr));
    ViewTable& t = views();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.views[reinterpret_cast<uintptr_t>(base)] = View{static_cast<size_t>(length), protect, mapping->object};
    return base;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    std::shared_ptr<SharedObject> object;  // may be the last holder: released after the table's lock
    ViewTable& t = views();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.views.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
        // Only a view's exact base address is accepted; an address inside a view fails.
        if (it == t.views.end()) return fail(ERROR_INVALID_ADDRESS, FALSE);
        munmap(const_cast<void*>(lpBaseAddress), it->second.length);
        object = std::move(it->second.object);
        t.views.erase(it);
    }
    return TRUE;
}

SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
    if (lpBuffer == nullptr) return fail(ERROR_INVALID_PARAMETER, SIZE_T(0));
    if (dwLength < sizeof(MEMORY_BASIC_INFORMATION)) return fail(ERROR_BAD_LENGTH, SIZE_T(0));
    uintptr_t address = reinterpret_cast<uintptr_t>(lpAddress);
    ViewTable& t = views();
    std::lock_guard<std::mutex> lock(t.mutex);
    // upper_bound() finds the first view starting above the address, so the view before it is the
    // only one that can contain the address.
    auto it = t.views.upper_bound(address);
    if (it == t.views.begin()) return fail(ERROR_INVALID_PARAMETER, SIZE_T(0));
    --it;
    uintptr_t base = it->first;
    size_t page = pageSize();
    // With 4096-byte pages, a view of 5000 bytes ends 8192 bytes after its base.
    uintptr_t end = base + (it->second.length + page - 1) / page * page;  // views end on a page boundary
    if (address >= end) return fail(ERROR_INVALID_PARAMETER, SIZE_T(0));
    // The region runs from the address's page to the end of the view, reported as one committed,
    // mapped stretch with a single protection.
    uintptr_t regionStart = address / page * page;
    lpBuffer->BaseAddress = reinterpret_cast<LPVOID>(regionStart);
    lpBuffer->AllocationBase = reinterpret_cast<LPVOID>(base);
    lpBuffer->AllocationProtect = it->second.protect;
    lpBuffer->RegionSize = end - regionStart;
    lpBuffer->State = MEM_COMMIT;
    lpBuffer->Protect = it->second.protect;
    lpBuffer->Type = MEM_MAPPED;
    return sizeof(MEMORY_BASIC_INFORMATION);
}
