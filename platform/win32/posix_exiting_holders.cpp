// Holders of a named object that are on their way out. The kernel wakes the waiters of a dead
// owner's robust mutex before it closes the dead process's files, so a waiter that closes at once
// still sees that process's flock on the object. /proc/locks names each flock's process, and
// /proc/PID tells whether that process is on its way out; such holders are waited for, briefly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "posix_objects.h"

namespace win32_posix {
namespace {

constexpr unsigned long kExitingFlag = 0x4;              // PF_EXITING in the flags of /proc/PID/stat
constexpr unsigned long kKillBit = 1ul << (SIGKILL - 1);  // in a mask of pending signals

// A whole file from /proc; empty when it cannot be read, with errno saying why.
std::string readProcFile(const char* path) {
    std::string text;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[8192];
    ssize_t n;
    int error = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (errno != EINTR) {
            error = errno;
            text.clear();
            break;
        }
    }
    ::close(fd);
    errno = error;
    return text;
}

// The processes holding a flock on the file (device, inode); false when /proc/locks is unreadable.
bool flockHolders(dev_t device, ino_t inode, std::vector<long>& pids) {
    std::string table = readProcFile("/proc/locks");
    if (table.empty() && errno != 0) return false;
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        if (end == std::string::npos) end = table.size();
        std::string line = table.substr(at, end - at);
        at = end + 1;
        // "7: FLOCK  ADVISORY  READ  1234 00:1a:5678 0 EOF"; waiters have "->" after the number.
        char kind[16], mode[16], type[16];
        long pid = 0;
        unsigned int major = 0, minor = 0;
        unsigned long long number = 0;
        size_t colon = line.find(':');
        if (colon == std::string::npos || line.find("->") != std::string::npos) continue;
        if (std::sscanf(line.c_str() + colon + 1, "%15s %15s %15s %ld %x:%x:%llu", kind, mode, type, &pid, &major,
                        &minor, &number) != 7) {
            continue;
        }
        if (std::strcmp(kind, "FLOCK") != 0 || number != inode || makedev(major, minor) != device) continue;
        pids.push_back(pid);
    }
    return true;
}

enum class Holder { Live, Exiting, Ended };

// A number from a "Name:" line of /proc/PID/status, in the given base; fallback when missing.
unsigned long long statusField(const std::string& status, const char* name, int base, unsigned long long fallback) {
    size_t at = status.find(std::string("\n") + name + ":");
    if (at == std::string::npos) return fallback;
    return std::strtoull(status.c_str() + at + std::strlen(name) + 2, nullptr, base);
}

// Whether a process that held a flock lives on, is on its way out (its files may still be open)
// or has ended (a flock still there is held by someone else). A leader that ended before the
// other threads is a zombie that leaves the files open while any of them runs or exits; and a
// thread that is about to exit shows it only by a SIGKILL queued, for itself or, after a kill
// of the process, for all of them. (The list in /proc/PID/task is no help: it may end early
// while threads leave.)
Holder holderState(long pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    std::string stat = readProcFile((folder + "/stat").c_str());
    if (stat.empty()) return errno == ENOENT || errno == ESRCH ? Holder::Ended : Holder::Live;
    std::string status = readProcFile((folder + "/status").c_str());
    if (status.empty()) return errno == ENOENT || errno == ESRCH ? Holder::Ended : Holder::Live;
    size_t name = stat.rfind(')');  // the command name may hold anything, even ")"
    if (name == std::string::npos) return Holder::Live;
    // After the name: field 3 the state, 9 the flags, 31 the leader's own pending signals.
    const char* at = stat.c_str() + name + 1;
    while (*at == ' ') ++at;
    const char state = *at;
    if (state == 'Z' || state == 'X') {
        return statusField(status, "Threads", 10, 1) > 1 ? Holder::Exiting : Holder::Ended;
    }
    if (state != '\0') ++at;
    unsigned long flags = 0, pending = 0;
    for (int field = 4; field <= 31; ++field) {
        char* end = nullptr;
        unsigned long value = std::strtoul(at, &end, 10);
        if (end == at) return Holder::Live;
        if (field == 9) flags = value;
        if (field == 31) pending = value;
        at = end;
    }
    bool killed = ((pending | statusField(status, "ShdPnd", 16, 0)) & kKillBit) != 0;
    return (flags & kExitingFlag) != 0 || killed ? Holder::Exiting : Holder::Live;
}

int64_t monotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int remainingMs(int64_t deadline) { return static_cast<int>(std::max<int64_t>(deadline - monotonicMs(), 0)); }

// Waits until the process has ended (its files closed) or the deadline passed.
void waitForEnd(long pid, int64_t deadline) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (poll(&p, 1, remainingMs(deadline)) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        return;
    }
    if (errno == ESRCH) return;  // already gone
    while (holderState(pid) == Holder::Exiting && remainingMs(deadline) > 0) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

bool outwaitExitingHolders(int fd, int boundMs) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    std::vector<long> pids;
    if (!flockHolders(st.st_dev, st.st_ino, pids)) return false;
    const long self = static_cast<long>(getpid());
    std::vector<long> leaving;
    for (long pid : pids) {
        // Another handle of this process, or a holder that lives on: the object stays.
        if (pid <= 0 || pid == self) return false;
        Holder state = holderState(pid);
        if (state == Holder::Live) return false;
        if (state == Holder::Exiting) leaving.push_back(pid);
    }
    const int64_t deadline = monotonicMs() + boundMs;
    for (long pid : leaving) waitForEnd(pid, deadline);
    return true;
}

}  // namespace win32_posix
