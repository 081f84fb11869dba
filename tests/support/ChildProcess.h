// Runs a program as a child process with its standard output and error captured, so a test
// can drive whole programs (the bridge, oscsend, xdotool) and read what they print.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// How a ChildProcess starts.
struct ChildProcessOptions {
    std::string workingDirectory;            // empty: the test's own
    std::vector<std::string> unsetVariables; // removed from the child's environment
    std::vector<std::pair<std::string, std::string>> setVariables;
    // The child starts with INT, QUIT, TERM and HUP at their defaults and nothing blocked, as
    // from a terminal, whatever this test process inherited; true keeps this thread's mask.
    bool inheritSignalMask = false;
};

class ChildProcess {
public:
    using Options = ChildProcessOptions;

    // Starts argv[0] (searched in PATH) with the arguments; started() tells whether it ran.
    explicit ChildProcess(const std::vector<std::string>& argv, const Options& options = Options());
    ~ChildProcess();  // a child still running is killed and reaped
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t getPid() const { return pid; }

    // Collects output until `text` appears in standard output (or error), or the time is up.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    bool waitForError(const std::string& text, std::chrono::milliseconds timeout);
    // Collects output for the given time (or until both streams end).
    void collect(std::chrono::milliseconds time);

    const std::string& out() const { return stdoutText; }
    const std::string& err() const { return stderrText; }

    bool isRunning();
    // Waits for the end, collecting output; the wait status, or nothing when the time is up.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    void signal(int sig);

private:
    bool pump(std::chrono::milliseconds timeout);  // false when nothing can arrive any more
    bool waitFor(const std::string& stream, const std::string& text, std::chrono::milliseconds timeout);
    bool reap(bool block);

    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::string stdoutText;
    std::string stderrText;
    std::optional<int> status;
};

// Runs a command to its end; the exit status (-1 when it did not start, end or exit normally)
// and its standard output.
struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
CommandResult runCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
