// Runs a function in a forked child process, the other side of a cross-process test, with a
// pipe each way so the two can wait for each other. The child's return value is its exit code.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

class ForkedPeer {
public:
    explicit ForkedPeer(const std::function<int(ForkedPeer&)>& body) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(down[1]);
            ::close(up[0]);
            readFd = down[0];
            writeFd = up[1];
            int code = body(*this);
            _exit(code);
        }
        ::close(down[0]);
        ::close(up[1]);
        readFd = up[0];
        writeFd = down[1];
    }
    ~ForkedPeer() {
        if (pid > 0 && !joined) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (readFd >= 0) ::close(readFd);
        if (writeFd >= 0) ::close(writeFd);
    }
    ForkedPeer(const ForkedPeer&) = delete;
    ForkedPeer& operator=(const ForkedPeer&) = delete;

    bool started() const { return pid > 0; }
    // One byte to the other side.
    void tell() {
        char c = 'x';
        (void)!write(writeFd, &c, 1);
    }
    // Waits for one byte from the other side; false on time-out or when it is gone.
    bool hear(int timeoutMs = 10000) {
        pollfd p{readFd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char c;
        return read(readFd, &c, 1) == 1;
    }
    // The child's exit code, or -1 when it did not exit normally (or took longer than timeoutMs).
    int join(int timeoutMs = 20000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                joined = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        joined = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid = -1;
    int readFd = -1;
    int writeFd = -1;
    bool joined = false;
};
