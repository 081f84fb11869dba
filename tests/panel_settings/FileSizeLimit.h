// Runs a save in a child process whose files may grow only to a given size, so that the write
// stops part-way as on a full disk.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

// True when the save, run under the limit, reported its failure.
inline bool saveFailsUnderFileSizeLimit(rlim_t bytes, const std::function<bool()>& save) {
    const pid_t child = ::fork();
    if (child == -1) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(save() ? 1 : 0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the saving child did not exit normally";
        return false;
    }
    return WEXITSTATUS(status) == 0;
}
