// What the POSIX side of the Windows objects shares: the handle table, the runtime folder,
// errno translation and the named shared-memory object with its flock lifetime rule.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "win32.h"

namespace win32_posix {

// [SECTION] Handles
// Every handle the layer gives out is the address of one of these, kept in a table, so a stale
// or made-up handle is recognised and answered with ERROR_INVALID_HANDLE.
struct KernelObject {
    enum class Kind { FileMapping, Mutex, MailslotClient, MailslotServer, RegistryKey };
    explicit KernelObject(Kind k) : kind(k) {}
    virtual ~KernelObject() = default;
    const Kind kind;
};

HANDLE addHandle(std::shared_ptr<KernelObject> object);
// The object behind a live handle of that kind, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> findHandle(const void* handle, KernelObject::Kind kind);
// Removes the handle; the object goes when nothing else holds it. False for an unknown handle.
bool removeHandle(const void* handle, KernelObject::Kind kind);

template <class T>
std::shared_ptr<T> findObject(const void* handle, KernelObject::Kind kind) {
    return std::static_pointer_cast<T>(findHandle(handle, kind));
}

// [SECTION] Errors
DWORD errorFromErrno(int err);
// Sets the last error and gives back the value to return, for one-line failure paths.
template <class T>
T fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// [SECTION] Folders
// The runtime folder R ($XDG_RUNTIME_DIR/trigger-bridge, else /tmp/trigger-bridge-<uid>) with
// the given sub folder, created 0700 and checked to be ours; false sets the last error.
bool runtimeFolder(const std::string& sub, std::string& path);
// Creates every missing folder of path (0700). The last one must be a folder (not a link); when
// strict it must also be ours and closed to others. False sets the last error.
bool makeFolder(const std::string& path, bool strict);
// The registry file: $XDG_CONFIG_HOME/trigger-bridge/registry.reg (~/.config without it);
// empty when there is no home folder to put it in.
std::string registryFilePath();
// How often the registry file has been parsed in this process (tests look at it).
size_t registryParseCount();

// [SECTION] Named shared-memory objects
// Object names become "/NAME" in the shared-memory namespace: no '/', not "." or "..", and
// short enough for the object and its lock file.
bool validObjectName(const char* name);

// One holder's descriptor of a named shared-memory object, mapped whole. The object exists while
// some holder keeps its shared flock; the last one to go unlinks it.
class SharedObject {
public:
    // Opens or creates the object. A new (or stale) object gets `size` zero bytes and `fresh` is
    // set; an existing one keeps its creator's size. False sets the last error.
    // `initialise`, when given, runs on a new object before anybody else can open it.
    static std::shared_ptr<SharedObject> open(const std::string& name, size_t size, bool& fresh,
                                              const std::function<bool(int fd)>& initialise = nullptr);
    // An object without a name: private to the process (and its handles), zero-filled.
    static std::shared_ptr<SharedObject> anonymous(size_t size);
    ~SharedObject();
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    int fd() const { return fd_; }
    size_t size() const { return size_; }  // the object's size when this holder opened it
    const std::string& name() const { return name_; }
    // In a child just forked: gives this copy a hold of its own (see the holder list).
    void holdInForkedChild();

private:
    SharedObject() = default;
    std::string name_;
    std::string lockPath_;
    int fd_ = -1;
    size_t size_ = 0;
};

// A named mutex's object: at least a mutex's size and starting with its mark. Anything else under
// a name is a file mapping's.
bool isMutexObject(const SharedObject& object);

// For a closer whose exclusive flock on the object was refused: true when every other holder of
// the object is a process that has begun to exit, once they have ended or boundMs has passed (the
// flock then tells); false at once when a holder lives on, this process included.
bool outwaitExitingHolders(int fd, int boundMs);

}  // namespace win32_posix
