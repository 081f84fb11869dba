// Child processes for whole-program tests: posix_spawn with pipes for the two output streams.
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

// On any failure (empty argv, a pipe or the spawn failing) it returns with pid and both
// descriptors at -1, so started() is false and the destructor closes nothing; each pipe end opened
// so far is closed before returning.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return;
    }
    std::vector<std::string> env;
    // An inherited entry is dropped when its name is unset or set in the options, so a set
    // variable appears once, with the options' value: setting HOME to /x drops the inherited HOME,
    // and the loop below adds HOME=/x.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (auto& u : options.unsetVariables) drop = drop || u == name;
        for (auto& s : options.setVariables) drop = drop || s.first == name;
        if (!drop) env.push_back(entry);
    }
    for (auto& s : options.setVariables) env.push_back(s.first + "=" + s.second);
    // These pointer arrays point into env and argv, which stay alive until after posix_spawnp.
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 gives the child non-close-on-exec copies of the write ends, while O_CLOEXEC closes the
    // originals at exec. Standard input reads /dev/null, so the child never waits on the test's
    // terminal.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // INT, QUIT, TERM and HUP are reset to their defaults, and the empty mask is applied only when
    // SETSIGMASK is set below.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF |
                                                             (options.inheritSignalMask ? 0 : POSIX_SPAWN_SETSIGMASK)));
    pid_t child = -1;
    int rc = posix_spawnp(&child, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends whether or not the spawn worked, so reads see end of file
    // once the child's copies close.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return;
    }
    pid = child;
    outFd = outPipe[0];
    errFd = errPipe[0];
    // Non-blocking reads let pump take only what poll reported, without blocking on a stream.
    fcntl(outFd, F_SETFL, O_NONBLOCK);
    fcntl(errFd, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    // A child not yet reaped is killed and then waited for, so no zombie remains.
    if (pid > 0 && !status) {
        kill(pid, SIGKILL);
        reap(true);
    }
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
}

// Returns false only once both streams have ended; a poll time-out or error still returns true, so
// callers loop until their own deadline.
bool ChildProcess::pump(std::chrono::milliseconds timeout) {
    pollfd fds[2];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (n == 0) return false;
    int ready = poll(fds, n, static_cast<int>(timeout.count()));
    if (ready <= 0) return true;
    for (int i = 0; i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        // The reference picks the member, so closing a stream sets it to -1 and it drops out of
        // later polls.
        int& fd = fds[i].fd == outFd ? outFd : errFd;
        std::string& text = fds[i].fd == outFd ? stdoutText : stderrText;
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(fd);
            fd = -1;
        }
    }
    return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero, because a negative poll time-out would wait with no limit.
std::chrono::milliseconds leftUntil(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

bool ChildProcess::waitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    while (stream.find(text) == std::string::npos) {
        // Polls in slices of at most 50 ms (a 120 ms timeout gives 50, 50, 20); when time is up or
        // both streams ended, one last search decides.
        if (Clock::now() >= end || !pump(std::min(leftUntil(end), std::chrono::milliseconds(50)))) {
            return stream.find(text) != std::string::npos;
        }
    }
    return true;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    return waitFor(stdoutText, text, timeout);
}

bool ChildProcess::waitForError(const std::string& text, std::chrono::milliseconds timeout) {
    return waitFor(stderrText, text, timeout);
}

void ChildProcess::collect(std::chrono::milliseconds time) {
    auto end = Clock::now() + time;
    while (Clock::now() < end && pump(std::min(leftUntil(end), std::chrono::milliseconds(50)))) {
    }
}

// status caches the wait status, since a pid can be waited for only once; later calls return true
// without calling waitpid.
bool ChildProcess::reap(bool block) {
    if (status) return true;
    if (pid <= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid, &st, block ? 0 : WNOHANG);
    if (r == pid) {
        status = st;
        return true;
    }
    return false;
}

bool ChildProcess::isRunning() { return pid > 0 && !reap(false); }

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    auto end = Clock::now() + timeout;
    while (!reap(false)) {
        if (Clock::now() >= end) return std::nullopt;
        // When both streams have already ended, pump returns at once, so the sleep keeps this loop
        // from spinning.
        if (!pump(std::min(leftUntil(end), std::chrono::milliseconds(20)))) {
            usleep(10000);
        }
    }
    while ((outFd >= 0 || errFd >= 0) && pump(std::chrono::milliseconds(10))) {
        // Drain what the child wrote before it ended; its pipes are closed by now.
        if (Clock::now() >= end + std::chrono::seconds(1)) break;
    }
    return status;
}

// Only before reaping, so a pid reused after the reap is never signalled.
void ChildProcess::signal(int sig) {
    if (pid > 0 && !status) kill(pid, sig);
}

// exitCode stays -1 when the command does not start, outlasts the timeout (the destructor then
// kills it) or ends by a signal; out and err hold whatever was collected.
CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    CommandResult result;
    ChildProcess child(argv);
    if (!child.started()) return result;
    auto st = child.waitForExit(timeout);
    result.out = child.out();
    result.err = child.err();
    if (st && WIFEXITED(*st)) result.exitCode = WEXITSTATUS(*st);
    return result;
}
