// Mailslots as Unix datagram sockets at R/mailslot/NAME. The hub binds the socket (CreateMailslotA)
// and reads one message per ReadFile; a client connects (CreateFileA) and sends one datagram per
// WriteFile without ever blocking. The server holds R/mailslot-lock/NAME.lock while it lives, so a
// socket left by a crashed hub is told apart from a live one.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <type_traits>
#include <strings.h>

#include "posix_objects.h"

namespace win32_posix {
namespace {

const char kMailslotPrefix[] = "\\\\.\\mailslot\\";

struct MailslotClient : KernelObject {
    MailslotClient() : KernelObject(Kind::MailslotClient) {}
    ~MailslotClient() override {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
};

struct MailslotServer : KernelObject {
    MailslotServer() : KernelObject(Kind::MailslotServer) {}
    // A child forked since holds copies of the socket and of the lock, and serves on with them as
    // a child that inherits the handle does on Windows: the socket is removed only once the lock,
    // asked through a descriptor of its own, shows that nobody serves any more.
    ~MailslotServer() override {
        if (lockFd >= 0) ::close(lockFd);
        if (fd < 0) return;
        ::close(fd);
        int probe = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (probe < 0) return;
        if (flock(probe, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
        ::close(probe);
    }
    int fd = -1;
    int lockFd = -1;
    std::string path;
    std::string lockPath;
    DWORD maxMessageSize = 0;
    DWORD readTimeout = 0;
};

// The socket address of a mailslot path "\\.\mailslot\NAME"; false sets the last error.
bool mailslotAddress(LPCSTR path, sockaddr_un& address, std::string& name) {
    if (path == nullptr) return fail(ERROR_INVALID_PARAMETER, false);
    size_t prefix = sizeof(kMailslotPrefix) - 1;
    if (std::strlen(path) < prefix || strncasecmp(path, kMailslotPrefix, prefix) != 0) {
        return fail(ERROR_PATH_NOT_FOUND, false);  // only mailslots are files here
    }
    name = path + prefix;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return fail(ERROR_INVALID_NAME, false);
    }
    std::string folder;
    if (!runtimeFolder("mailslot", folder)) return false;
    std::string socketPath = folder + "/" + name;
    if (socketPath.size() >= sizeof(address.sun_path)) return fail(ERROR_FILENAME_EXCED_RANGE, false);
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    return true;
}

int64_t nowMillis() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits until a message is there; false on time-out or error (last error set).
bool waitReadable(int fd, DWORD timeout, int64_t deadline) {
    for (;;) {
        int wait = -1;
        if (timeout != MAILSLOT_WAIT_FOREVER) {
            int64_t left = deadline - nowMillis();
            wait = left <= 0 ? 0 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
        }
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r > 0) return true;
        if (r == 0) return fail(ERROR_SEM_TIMEOUT, false);
        if (errno != EINTR) return fail(errorFromErrno(errno), false);
    }
}

// The end of a mailslot that one ReadFile or WriteFile call works on, or null with the last
// error set: the other end's handle is refused as Windows refuses it (access denied).
template <class End>
std::shared_ptr<End> transferEnd(HANDLE handle, const void* buffer, DWORD bytes, LPDWORD done,
                                 LPOVERLAPPED overlapped) {
    if (done != nullptr) *done = 0;
    const bool server = std::is_same<End, MailslotServer>::value;
    const auto mine = server ? KernelObject::Kind::MailslotServer : KernelObject::Kind::MailslotClient;
    const auto theirs = server ? KernelObject::Kind::MailslotClient : KernelObject::Kind::MailslotServer;
    auto end = findObject<End>(handle, mine);
    if (!end) {
        bool other = findHandle(handle, theirs) != nullptr;
        return fail(other ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE, nullptr);
    }
    if (overlapped != nullptr || (buffer == nullptr && bytes > 0)) return fail(ERROR_INVALID_PARAMETER, nullptr);
    return end;
}

}  // namespace
}  // namespace win32_posix

using namespace win32_posix;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
    sockaddr_un address;
    std::string name;
    if (!mailslotAddress(lpFileName, address, name)) return INVALID_HANDLE_VALUE;
    if (dwCreationDisposition != OPEN_EXISTING) return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    if (!(dwDesiredAccess & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);  // write-only
    auto client = std::make_shared<MailslotClient>();
    client->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (client->fd < 0) return fail(errorFromErrno(errno), INVALID_HANDLE_VALUE);
    if (connect(client->fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // No socket, or nobody bound to it any more: the mailslot does not exist.
        DWORD error = errno == ENOENT || errno == ECONNREFUSED ? ERROR_FILE_NOT_FOUND : errorFromErrno(errno);
        return fail(error, INVALID_HANDLE_VALUE);
    }
    HANDLE h = addHandle(client);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    auto client = transferEnd<MailslotClient>(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                                              lpOverlapped);
    if (!client) return FALSE;
    ssize_t sent;
    do {
        // A hub that does not read fills its queue: that is a failed write, never a stalled caller.
        sent = send(client->fd, lpBuffer, nNumberOfBytesToWrite, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        switch (errno) {
            case EAGAIN:
            case ENOBUFS: return fail(ERROR_NOT_ENOUGH_QUOTA, FALSE);
            case ECONNREFUSED:
            case ENOTCONN: return fail(ERROR_NO_DATA, FALSE);
            default: return fail(errorFromErrno(errno), FALSE);
        }
    }
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = static_cast<DWORD>(sent);
    return TRUE;
}

HANDLE CreateMailslotA(LPCSTR lpName, DWORD nMaxMessageSize, DWORD lReadTimeout, LPSECURITY_ATTRIBUTES) {
    sockaddr_un address;
    std::string name;
    if (!mailslotAddress(lpName, address, name)) return INVALID_HANDLE_VALUE;
    std::string lockFolder;
    if (!runtimeFolder("mailslot-lock", lockFolder)) return INVALID_HANDLE_VALUE;

    auto server = std::make_shared<MailslotServer>();
    server->maxMessageSize = nMaxMessageSize;
    server->readTimeout = lReadTimeout;
    server->lockPath = lockFolder + "/" + name + ".lock";
    server->lockFd = ::open(server->lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (server->lockFd < 0) return fail(errorFromErrno(errno), INVALID_HANDLE_VALUE);
    if (flock(server->lockFd, LOCK_EX | LOCK_NB) != 0) {
        return fail(errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : errorFromErrno(errno), INVALID_HANDLE_VALUE);
    }
    unlink(address.sun_path);  // a socket left behind by a server that died
    server->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (server->fd < 0) return fail(errorFromErrno(errno), INVALID_HANDLE_VALUE);
    if (bind(server->fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        DWORD error = errno == EADDRINUSE ? ERROR_ALREADY_EXISTS : errorFromErrno(errno);
        ::close(server->fd);
        server->fd = -1;
        return fail(error, INVALID_HANDLE_VALUE);
    }
    server->path = address.sun_path;
    chmod(server->path.c_str(), 0600);
    HANDLE h = addHandle(server);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    auto server = transferEnd<MailslotServer>(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                                              lpOverlapped);
    if (!server) return FALSE;
    int64_t deadline = nowMillis() + (server->readTimeout == MAILSLOT_WAIT_FOREVER ? 0 : server->readTimeout);
    for (;;) {
        if (!waitReadable(server->fd, server->readTimeout, deadline)) return FALSE;
        ssize_t length = recv(server->fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return fail(errorFromErrno(errno), FALSE);
        }
        if (server->maxMessageSize != 0 && static_cast<size_t>(length) > server->maxMessageSize) {
            recv(server->fd, nullptr, 0, MSG_DONTWAIT);  // larger than the slot takes: dropped
            continue;
        }
        // As on Windows, a message that does not fit stays queued for a larger buffer.
        if (static_cast<size_t>(length) > nNumberOfBytesToRead) return fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
        ssize_t got = recv(server->fd, lpBuffer, nNumberOfBytesToRead, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return fail(errorFromErrno(errno), FALSE);
        }
        if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = static_cast<DWORD>(got);
        return TRUE;
    }
}
