// Sends the process's standard output into a pipe while it lives, so a test can read exactly
// what printf wrote.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        saved = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
    }
    ~StdoutCapture() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far (the pipe holds 64 KiB; read before that fills).
    const std::string& text() {
        std::fflush(stdout);
        char buffer[4096];
        ssize_t n;
        while (fds[0] >= 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0) captured.append(buffer, static_cast<std::size_t>(n));
        return captured;
    }

private:
    int fds[2] = {-1, -1};
    int saved = -1;
    std::string captured;
};
