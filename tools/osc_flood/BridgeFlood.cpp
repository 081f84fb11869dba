// The bridge as a child process with a folder and runtime folders of its own, its console on a
// pseudo-terminal or a pipe read here; the flood goes to port 7001, so run this under the port's
// lock and a display (xvfb-run).
#include "BridgeFlood.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FloodSender.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A working folder with data/ and private runtime and config folders for the bridge.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/tbfloodXXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        root = pattern;
        fs::create_directories(root + "/work/data");
        fs::create_directories(root + "/run");
        fs::create_directories(root + "/config");
        fs::permissions(root + "/run", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    }
    ~Scratch() {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
    std::string root;
};

class BridgeChild {
public:
    BridgeChild(const std::string& path, const std::string& folder, bool terminal) {
        int fds[2] = {-1, -1};
        pid_t parent = getpid();
        if (terminal) {
            pid = forkpty(&out, nullptr, nullptr, nullptr);
        } else {
            if (pipe2(fds, O_CLOEXEC) != 0) return;
            pid = fork();
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent || chdir(folder.c_str()) != 0) _exit(126);
            if (!terminal) {
                int devnull = open("/dev/null", O_RDWR);
                dup2(devnull, STDIN_FILENO);
                dup2(fds[1], STDOUT_FILENO);
            }
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (!terminal) {
            close(fds[1]);
            out = fds[0];
        }
    }
    ~BridgeChild() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
    BridgeChild(const BridgeChild&) = delete;
    BridgeChild& operator=(const BridgeChild&) = delete;

    // A field of /proc/PID/<file>, such as VmRSS (kB) or syscw; -1 when not there.
    long procField(const char* file, const std::string& key) const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
        std::string word;
        long value = -1;
        while (in >> word) {
            if (word == key && (in >> value)) return value;
        }
        return -1;
    }

    pid_t pid = -1;
    int out = -1;
};

// Reads the console on a thread of its own, at most `pace` lines a second (0: as fast as it can),
// counting the flood's lines and noting the probe and the warnings.
class ConsoleReader {
public:
    ConsoleReader(int fd, long pace) : fd(fd), pace(pace), thread([this] { run(); }) {}
    ~ConsoleReader() { thread.join(); }  // ends with the child's console

    void resetSpan() {
        std::lock_guard<std::mutex> lock(mutex);
        floodLines = 0;
        firstAt = lastAt = Clock::time_point();
    }
    long flood() {
        std::lock_guard<std::mutex> lock(mutex);
        return floodLines;
    }
    double span() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::chrono::duration<double>(lastAt - firstAt).count();
    }
    long probes() {
        std::lock_guard<std::mutex> lock(mutex);
        return probeLines;
    }
    std::vector<std::string> warningLines() {
        std::lock_guard<std::mutex> lock(mutex);
        return warnings;
    }
    long warningCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return warningTotal;
    }

private:
    void run() {
        std::string partial;
        char buffer[4096];
        // Paced without credit: time spent waiting for output is not made up by a faster read later.
        Clock::time_point next = Clock::now();
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            Clock::time_point now = Clock::now();
            partial.append(buffer, static_cast<std::size_t>(n));
            std::size_t from = 0, end;
            long lines = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                while ((end = partial.find('\n', from)) != std::string::npos) {
                    take(partial.substr(from, end - from), now);
                    ++lines;
                    from = end + 1;
                }
            }
            partial.erase(0, from);
            if (pace > 0) {
                next = std::max(next, now - std::chrono::milliseconds(10)) +
                       std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(lines) / static_cast<double>(pace)));
                std::this_thread::sleep_until(next);
            }
        }
    }
    void take(const std::string& line, Clock::time_point now) {
        // An enter note, or a warning, may run into the next line; the flood sends no enters.
        std::size_t warning = line.find("[warning]");
        if (warning != std::string::npos) {
            if (warnings.size() < 12) warnings.push_back(line.substr(warning));
            ++warningTotal;
        }
        if (line.find("/flood: i:") != std::string::npos) {
            if (floodLines++ == 0) firstAt = now;
            lastAt = now;
        }
        if (line.find("/probe:") != std::string::npos) ++probeLines;
    }

    int fd;
    long pace;
    std::mutex mutex;
    long floodLines = 0;
    long probeLines = 0;
    long warningTotal = 0;
    std::vector<std::string> warnings;
    Clock::time_point firstAt, lastAt;
    std::thread thread;
};

// "/probe" with no arguments.
void sendProbe(Sender& sender) {
    Datagram d;
    std::memset(d.bytes, 0, sizeof d.bytes);
    std::memcpy(d.bytes, "/probe\0\0,\0\0\0", 12);
    sender.send(d);
}

// Probes until one is traced: the bridge listens and its frames run. The time it took, or < 0.
double waitForProbe(Sender& sender, ConsoleReader& reader, double limit) {
    long before = reader.probes();
    Clock::time_point start = Clock::now();
    while (secondsSince(start) < limit) {
        sendProbe(sender);
        for (int i = 0; i < 20 && reader.probes() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (reader.probes() > before) return secondsSince(start);
    }
    return -1;
}

void printWarnings(ConsoleReader& reader) {
    std::printf("  warning lines on the console: %ld\n", reader.warningCount());
    for (const std::string& w : reader.warningLines()) std::printf("    %s\n", w.c_str());
}

int terminalRun(const BridgeFloodOptions& o, BridgeChild& bridge, ConsoleReader& reader, Sender& sender) {
    for (int round = 1; round <= 3; ++round) {
        reader.resetSpan();
        long writesBefore = bridge.procField("io", "syscw:");
        double sentAt = sender.flood(o.messages, 4000000);
        long last = -1;
        Clock::time_point quiet = Clock::now();
        while (reader.flood() < o.messages && secondsSince(quiet) < 2.0) {
            if (reader.flood() != last) {
                last = reader.flood();
                quiet = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        long traced = reader.flood();
        long writes = bridge.procField("io", "syscw:") - writesBefore;
        double span = reader.span();
        std::printf("  burst %d: %ld sent at %.0fk/s, %ld traced in %.3f s: %.0f lines/s, %ld write calls (%.1f per 1000 lines)\n",
                    round, o.messages, sentAt / 1000, traced, span, span > 0 ? static_cast<double>(traced) / span : 0.0,
                    writes, traced > 0 ? 1000.0 * static_cast<double>(writes) / static_cast<double>(traced) : 0.0);
        std::fflush(stdout);
    }
    printWarnings(reader);
    return 0;
}

int slowReaderRun(const BridgeFloodOptions& o, BridgeChild& bridge, ConsoleReader& reader, Sender& sender) {
    long count = static_cast<long>(static_cast<double>(o.rate) * o.seconds);
    std::atomic<bool> flooding{true};
    double achieved = 0;
    reader.resetSpan();
    Clock::time_point start = Clock::now();
    std::thread flood([&] {
        achieved = sender.flood(count, o.rate);
        flooding = false;
    });
    long peak = 0;
    auto sample = [&](const char* when) {
        long rss = bridge.procField("status", "VmRSS:");
        peak = std::max(peak, rss);
        std::printf("  %6.1f s %-6s resident %7.1f MB, traced %9ld\n", secondsSince(start), when,
                    static_cast<double>(rss) / 1024, reader.flood());
        std::fflush(stdout);
    };
    sample("start");
    for (int s = 1; flooding; ++s) {
        std::this_thread::sleep_until(start + std::chrono::seconds(s));
        sample(flooding ? "flood" : "end");
    }
    flood.join();
    Clock::time_point floodEnd = Clock::now();
    std::printf("  flood: %ld messages at %.0fk/s\n", count, achieved / 1000);
    // Frames resume once the backlog is traced: a probe shows when.
    long probesBefore = reader.probes();
    std::thread probing([&] {
        double took = waitForProbe(sender, reader, 600);
        std::printf("  probe sent after the flood traced within %.1f s\n", took);
    });
    while (reader.probes() == probesBefore || secondsSince(floodEnd) < 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        sample("drain");
    }
    probing.join();
    std::printf("  peak resident %.1f MB; %ld of %ld flood messages traced\n", static_cast<double>(peak) / 1024,
                reader.flood(), count);
    printWarnings(reader);
    return 0;
}

}  // namespace

int runBridgeFlood(const BridgeFloodOptions& o) {
    Scratch scratch;
    if (scratch.root.empty()) return 1;
    BridgeChild bridge(o.bridge, scratch.root + "/work", o.terminal);
    if (bridge.pid < 0 || bridge.out < 0) return 1;
    long failed = 0;
    {
        ConsoleReader reader(bridge.out, o.terminal ? 0 : o.readerLines);
        Sender sender;
        sender.to(7001);
        if (waitForProbe(sender, reader, 20) < 0) {
            std::fprintf(stderr, "osc_flood: the bridge traced nothing (port 7001 taken, or no display?)\n");
            failed = 1;
        } else {
            std::printf("%s, pid %d:\n", o.bridge.c_str(), static_cast<int>(bridge.pid));
            failed = o.terminal ? terminalRun(o, bridge, reader, sender) : slowReaderRun(o, bridge, reader, sender);
        }
        kill(bridge.pid, SIGTERM);  // the console ends, and with it the reader
        waitpid(bridge.pid, nullptr, 0);
        bridge.pid = -1;
    }
    return static_cast<int>(failed);
}
