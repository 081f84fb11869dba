// Runs tools/hub_stub as a child process with its standard input and output on pipes: send it
// commands, wait for its lines. The process is ended (SIGTERM, then SIGKILL) when this goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class HubStubProcess {
public:
    // The path is fixed at build time through TB_BINARY_DIR, so the stub is always run from the
    // build tree.
    static std::string binary() { return std::string(TB_BINARY_DIR) + "/tools/hub_stub/hub_stub"; }

    explicit HubStubProcess(const std::vector<std::string>& args) {
        int in[2], out[2];
        // If either pipe cannot be made, no child is started: pid, toStub and fromStub all stay
        // -1.
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid = fork();
        if (pid == 0) {
            // If the test process dies first, the kernel sends the stub SIGTERM, so a crashed test
            // leaves no stub behind.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The child's copies of all four pipe ends are closed after dup2, so only the parent's
            // toStub keeps the stub's input open.
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            std::string path = binary();
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            // Reached only when execv fails; _exit keeps the child from running the test process's
            // exit handlers or flushing its copied stdio buffers.
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toStub = in[1];
        fromStub = out[0];
    }
    ~HubStubProcess() { stop(); }
    HubStubProcess(const HubStubProcess&) = delete;
    HubStubProcess& operator=(const HubStubProcess&) = delete;

    void send(const std::string& line) {
        std::string text = line + "\n";
        (void)!write(toStub, text.data(), text.size());
    }
    // Waits until the stub printed `line` (or, with prefix, a line starting with it), reading
    // from where the last wait stopped; false on time-out or when the stub is gone.
    bool waitFor(const std::string& line, int timeoutMs = 10000, bool prefix = false) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // next is shared by every wait. A line passed over here is never looked at again: with
            // lines "a", "ready 3" and a wait for prefix "ready", both lines are used up.
            while (next < lines.size()) {
                const std::string& l = lines[next++];
                if (l == line || (prefix && l.compare(0, line.size(), line) == 0)) return true;
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
            // readSome gives false on time-out, end of output or a read error, and each of these
            // ends the wait.
            if (left <= 0 || !readSome(left)) return false;
        }
    }
    // Everything read so far, and what arrives within ms.
    const std::vector<std::string>& linesAfter(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
            // Unlike waitFor, this leaves next alone, so a later waitFor still examines the lines
            // read here.
            if (left <= 0 || !readSome(left)) break;
        }
        return lines;
    }
    const std::vector<std::string>& allLines() const { return lines; }
    // Exit code after the stub ended by itself, or -1.
    int wait(int timeoutMs = 10000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        // WNOHANG with 2 ms sleeps, rather than a blocking waitpid, is what lets the time-out
        // hold.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The child has been reaped here, so clearing pid keeps stop from signalling that process
        // id again.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // wait gives -1 both on time-out, when pid is still set, and for a stub ended by the
            // SIGTERM, when pid is already -1. The pid test therefore sends SIGKILL only after a
            // time-out.
            if (wait(5000) < 0 && pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }
        if (toStub >= 0) ::close(toStub);
        if (fromStub >= 0) ::close(fromStub);
        toStub = fromStub = -1;
    }

private:
    bool readSome(int timeoutMs) {
        pollfd p{fromStub, POLLIN, 0};
        // A result of 0 means the time-out ran out with nothing to read.
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(fromStub, buffer, sizeof(buffer));
        if (n <= 0) return false;
        partial.append(buffer, static_cast<size_t>(n));
        // Only complete lines move to `lines`. Reading "ok\nre" adds "ok" and keeps "re"; a later
        // "ady\n" then adds "ready".
        for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
            lines.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
        return true;
    }

    pid_t pid = -1;
    int toStub = -1;
    int fromStub = -1;
    std::string partial;
    std::vector<std::string> lines;
    // This is the index of the first line no waitFor has examined yet.
    size_t next = 0;
};
