// Kills a process at a chosen step of its work, as a power cut or kill -9 would at that moment:
// a seccomp filter ends the process at its first call of one system call (optionally only
// when the call's file offset is or is not 0), before the call does anything. The same filter
// can make the call fail instead, as a system that lacks it would.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace killpoint {

#if defined(__x86_64__)
constexpr unsigned int thisArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned int thisArch = AUDIT_ARCH_AARCH64;
#else
#error "kill points know the system call numbers of x86-64 and arm64 only"
#endif

enum class Offset { Any, Zero, NotZero };

struct Point {
    const char* name;
    long call;                  // the system call number
    Offset offset = Offset::Any;
    unsigned int offsetArg = 3;  // which argument holds the offset (pwrite64: the fourth)
};

// The steps at which a save changes a file or a folder.
inline const Point savePoints[] = {
    {"write at the start", SYS_pwrite64, Offset::Zero},
    {"write further on", SYS_pwrite64, Offset::NotZero},
    {"truncate", SYS_ftruncate},
    {"sync", SYS_fsync},
    {"change owner", SYS_fchown},
    {"change mode", SYS_fchmod},
    {"set an extended attribute", SYS_fsetxattr},
    {"remove an extended attribute", SYS_fremovexattr},
    {"link", SYS_linkat},
#ifdef SYS_renameat
    {"rename", SYS_renameat},
#endif
    {"rename (new form)", SYS_renameat2},
    {"remove a name", SYS_unlinkat},
#ifdef SYS_rename
    {"rename (old form)", SYS_rename},
    {"remove a name (old form)", SYS_unlink},
#endif
};

// Installs the filter in the calling process (a forked child: it cannot be taken back). The
// death writes no core file. With an error number, the call fails with it instead, every time.
// False when the system refuses seccomp filters.
inline bool arm(const Point& point, int failWith = 0) {
    const unsigned int hit = failWith == 0 ? SECCOMP_RET_KILL_PROCESS
                                           : SECCOMP_RET_ERRNO | (static_cast<unsigned int>(failWith) & SECCOMP_RET_DATA);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const unsigned int lowOffset = static_cast<unsigned int>(offsetof(seccomp_data, args) + 8 * point.offsetArg);
    sock_filter any[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, thisArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(point.call), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The offset test: both 32-bit halves zero or not (little-endian: low half first).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, lowOffset),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, lowOffset + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, point.offset == Offset::Zero ? SECCOMP_RET_ALLOW : hit),
        BPF_STMT(BPF_RET | BPF_K, point.offset == Offset::NotZero ? SECCOMP_RET_ALLOW : hit),
    };
    const std::size_t length = point.offset == Offset::Any ? 7 : sizeof any / sizeof any[0];
    if (point.offset == Offset::Any) any[6] = BPF_STMT(BPF_RET | BPF_K, hit);
    sock_fprog program{static_cast<unsigned short>(length), any};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace killpoint
