// Permission checks do not apply to root, so the cases about them run in a child process that
// has dropped to an ordinary user (nobody, 65534). A test not run as root keeps its own user.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace unprivileged {

inline bool isRoot() { return ::geteuid() == 0; }
inline uid_t uid() { return isRoot() ? 65534 : ::geteuid(); }
inline gid_t gid() { return isRoot() ? 65534 : ::getegid(); }

// Hands a file or folder to that user (only root has to).
inline void own(const std::filesystem::path& path) {
    if (isRoot()) {
        EXPECT_EQ(::lchown(path.c_str(), uid(), gid()), 0) << path;
    }
}

enum class Outcome { False, True, CouldNotDrop, Crashed };

// Runs the body as that user in a child process and gives its result.
inline Outcome run(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == -1) return Outcome::Crashed;
    if (child == 0) {
        if (isRoot()) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid()) != 0 || ::setuid(uid()) != 0) ::_exit(3);
            // Back to root must be impossible now, or the checks would still be bypassed.
            if (::geteuid() == 0 || ::setuid(0) == 0) ::_exit(3);
        }
        ::_exit(body() ? 1 : 0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return Outcome::Crashed;
    switch (WEXITSTATUS(status)) {
        case 0: return Outcome::False;
        case 1: return Outcome::True;
        case 3: return Outcome::CouldNotDrop;
        default: return Outcome::Crashed;
    }
}

}  // namespace unprivileged
