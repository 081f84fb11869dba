// Runs a save in a child process whose files may grow only to a given size, so that the write
// stops part-way as on a full disk, or the child dies in the middle of it as under kill -9.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

// What a write past the limit does: fail with EFBIG (SIGXFSZ ignored), or kill the child.
enum class PastTheLimit { Fails, Kills };

// The body's result; nothing when the child did not exit normally (killed by the limit).
inline std::optional<bool> runUnderFileSizeLimit(rlim_t bytes, PastTheLimit past, const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == -1) {
        ADD_FAILURE() << "fork failed";
        return std::nullopt;
    }
    if (child == 0) {
        if (past == PastTheLimit::Fails) ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const rlimit noCore{0, 0};  // a death by the limit writes no core file
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::_exit(body() ? 1 : 0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

// True when the save, run under the limit, reported its failure.
inline bool saveFailsUnderFileSizeLimit(rlim_t bytes, const std::function<bool()>& save) {
    const std::optional<bool> saved = runUnderFileSizeLimit(bytes, PastTheLimit::Fails, save);
    if (!saved) ADD_FAILURE() << "the saving child did not exit normally";
    return saved.has_value() && !*saved;
}
