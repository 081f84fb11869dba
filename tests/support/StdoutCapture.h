// Sends the process's standard output into a pipe while it lives, so a test can read exactly
// what the console (and printf) wrote. The console's writer thread writes later than the
// caller: text() waits until it has written all it holds.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ofConsole.h"

class StdoutCapture {
public:
    StdoutCapture() {
        // What was written before goes where it was meant to.
        ofGetConsole().waitUntilWritten(std::chrono::seconds(10));
        std::fflush(stdout);
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        saved = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
    }
    ~StdoutCapture() {
        text();
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far, read while the console writes it out (the pipe holds 64 KiB).
    const std::string& text() {
        std::fflush(stdout);
        if (fds[0] < 0) return captured;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool written = ofGetConsole().waitUntilWritten(std::chrono::milliseconds(1));
            readAvailable();
            if (written || std::chrono::steady_clock::now() > end) break;
        }
        readAvailable();
        return captured;
    }

    // What has arrived so far, without handing the console anything or waiting for it.
    const std::string& arrived() {
        if (fds[0] >= 0) readAvailable();
        return captured;
    }

private:
    void readAvailable() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) captured.append(buffer, static_cast<std::size_t>(n));
    }

    int fds[2] = {-1, -1};
    int saved = -1;
    std::string captured;
};
