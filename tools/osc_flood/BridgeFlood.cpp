// The bridge as a child process with a folder and runtime folders of its own, its console on a
// pseudo-terminal or a pipe read here; the flood goes to port 7001, so run this under the port's
// lock and a display (xvfb-run).
#include "BridgeFlood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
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
#include "ofConsole.h"
#include "ofxOscReceiver.h"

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

// Where the bridge's console goes.
enum class Console { terminal, pipe, devNull };

class BridgeChild {
public:
    // With errorsToPipe, standard error goes to a pipe of its own (errors) whatever the console is.
    BridgeChild(const std::string& path, const std::string& folder, Console console, bool errorsToPipe = false) {
        int fds[2] = {-1, -1};
        int errFds[2] = {-1, -1};
        if (errorsToPipe && pipe2(errFds, O_CLOEXEC) != 0) return;
        pid_t parent = getpid();
        if (console == Console::terminal) {
            pid = forkpty(&out, nullptr, nullptr, nullptr);
        } else {
            if (console == Console::pipe && pipe2(fds, O_CLOEXEC) != 0) return;
            pid = fork();
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent || chdir(folder.c_str()) != 0) _exit(126);
            if (console != Console::terminal) {
                int devnull = open("/dev/null", O_RDWR);
                dup2(devnull, STDIN_FILENO);
                dup2(console == Console::pipe ? fds[1] : devnull, STDOUT_FILENO);
            }
            if (errorsToPipe) dup2(errFds[1], STDERR_FILENO);
            execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (console == Console::pipe) {
            close(fds[1]);
            out = fds[0];
        }
        if (errorsToPipe) {
            close(errFds[1]);
            errors = errFds[0];
        }
    }
    ~BridgeChild() {
        stop(SIGTERM);
        if (out >= 0) close(out);
        if (errors >= 0) close(errors);
    }
    BridgeChild(const BridgeChild&) = delete;
    BridgeChild& operator=(const BridgeChild&) = delete;

    // Sends sig and waits for the end; the seconds it took, and the wait status in status.
    double stop(int sig, int* status = nullptr) {
        if (pid <= 0) return 0;
        Clock::time_point start = Clock::now();
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        if (status) *status = st;
        pid = -1;
        return secondsSince(start);
    }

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
    int out = -1;     // the console's other end: a terminal's master side or a pipe; -1 for /dev/null
    int errors = -1;  // standard error's pipe, when asked for
};

// hub_stub with 16 channels printing its doorbells, its lines read and stamped on a thread.
class HubWatch {
public:
    explicit HubWatch(const std::string& path) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(126);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(fds[1], STDOUT_FILENO);
            execl(path.c_str(), path.c_str(), "--channels", "16", "--print-knocks", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        fd = fds[0];
        thread = std::thread([this] { run(); });
    }
    ~HubWatch() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (thread.joinable()) thread.join();  // the pipe ends with the hub
        if (fd >= 0) close(fd);
    }
    HubWatch(const HubWatch&) = delete;
    HubWatch& operator=(const HubWatch&) = delete;

    bool waitFor(const std::function<bool()>& done, double seconds) {
        Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (done()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::lock_guard<std::mutex> lock(mutex);
        return done();
    }
    // Under the lock: the doorbells' arrival times, when channel 5 first went to 255 (after how
    // many), and every channel's every rise to 255.
    std::mutex mutex;
    bool ready = false;
    std::vector<Clock::time_point> knocks;
    Clock::time_point channel5Up{};
    long knocksAtChannel5Up = -1;
    std::vector<std::pair<int, Clock::time_point>> ups;

private:
    void run() {
        std::string partial;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            Clock::time_point now = Clock::now();
            partial.append(buffer, static_cast<std::size_t>(n));
            std::lock_guard<std::mutex> lock(mutex);
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
                std::string line = partial.substr(0, end);
                if (line == "ready") ready = true;
                if (line.rfind("knock ", 0) == 0) knocks.push_back(now);
                if (line == "CHANNEL_5 = 255" && knocksAtChannel5Up < 0) {
                    channel5Up = now;
                    knocksAtChannel5Up = static_cast<long>(knocks.size());
                }
                int channel = 0;
                if (std::sscanf(line.c_str(), "CHANNEL_%d = 255", &channel) == 1 && line.size() > 6 &&
                    line.compare(line.size() - 6, 6, " = 255") == 0)
                    ups.emplace_back(channel, now);
            }
        }
    }

    pid_t pid = -1;
    int fd = -1;
    std::thread thread;
};

// The messages a count line of the console or the receiver tells of (each datagram of these floods
// holds one message); 0 for any other line.
long messagesToldIn(const std::string& line) {
    auto after = [&](const char* head) { return line.rfind(head, 0) == 0 ? line.c_str() + std::strlen(head) : nullptr; };
    const char* rest = nullptr;
    if ((rest = after("[warning] ofConsole: dropped ")) != nullptr) return std::atol(rest);
    if ((rest = after("[error] ofConsole: ")) != nullptr)
        return line.find(" not written: ") != std::string::npos ? std::atol(rest) : 0;
    if ((rest = after("[warning] ofxOscReceiver: stopped with ")) != nullptr) return std::atol(rest);
    if ((rest = after("[warning] ofxOscReceiver: dropped ")) != nullptr) {
        // One malformed or oversized datagram told in full, or a count.
        if (std::strncmp(rest, "malformed datagram ", 19) == 0 || std::strncmp(rest, "datagram of ", 12) == 0) return 1;
        return std::atol(rest);
    }
    return 0;
}

// Reads the console on a thread of its own, at most `lines` lines and `bytes` bytes a second (0:
// as fast as it can), counting the flood's lines and the messages the count lines tell of, and
// noting the probe and the log lines.
class ConsoleReader {
public:
    ConsoleReader(int fd, long lines, long bytes = 0)
        : fd(fd), paceLines(lines), paceBytes(bytes), thread([this] { run(); }) {}
    ~ConsoleReader() { waitForEnd(); }
    void waitForEnd() {  // the child's console ends
        if (thread.joinable()) thread.join();
    }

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
    long told() {
        std::lock_guard<std::mutex> lock(mutex);
        return toldMessages;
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
            std::size_t unsearched = partial.size();  // a line of megabytes is searched once
            partial.append(buffer, static_cast<std::size_t>(n));
            std::size_t from = 0, end;
            long lines = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                while ((end = partial.find('\n', std::max(from, unsearched))) != std::string::npos) {
                    take(partial.substr(from, end - from), now);
                    ++lines;
                    from = end + 1;
                }
            }
            partial.erase(0, from);
            double wait = 0;
            if (paceLines > 0) wait = static_cast<double>(lines) / static_cast<double>(paceLines);
            if (paceBytes > 0) wait = std::max(wait, static_cast<double>(n) / static_cast<double>(paceBytes));
            if (wait > 0) {
                next = std::max(next, now - std::chrono::milliseconds(10)) +
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
                std::this_thread::sleep_until(next);
            }
        }
    }
    void take(const std::string& line, Clock::time_point now) {
        // An enter note, or a warning, may run into the next line; the flood sends no enters.
        std::size_t warning = line.find("[warning]");
        if (warning == std::string::npos && line.rfind("[error]", 0) == 0) warning = 0;
        if (warning != std::string::npos) {
            if (warnings.size() < 12) warnings.push_back(line.substr(warning));
            ++warningTotal;
        }
        toldMessages += messagesToldIn(line);
        if (line.find("/flood: i:") != std::string::npos || line.rfind("/n: N:", 0) == 0) {
            if (floodLines++ == 0) firstAt = now;
            lastAt = now;
        }
        if (line.find("/probe:") != std::string::npos) ++probeLines;
    }

    int fd;
    long paceLines;
    long paceBytes;
    std::mutex mutex;
    long floodLines = 0;
    long probeLines = 0;
    long toldMessages = 0;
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

// Probes until one is traced: the bridge listens and its frames run. The time it took, or < 0;
// the probes sent are added to *sent.
double waitForProbe(Sender& sender, ConsoleReader& reader, double limit, long* sent = nullptr) {
    long before = reader.probes();
    Clock::time_point start = Clock::now();
    while (secondsSince(start) < limit) {
        sendProbe(sender);
        if (sent) ++*sent;
        for (int i = 0; i < 20 && reader.probes() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (reader.probes() > before) return secondsSince(start);
    }
    return -1;
}

void printWarnings(ConsoleReader& reader, const char* where = "the console") {
    std::printf("  warning and error lines on %s: %ld\n", where, reader.warningCount());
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

// Sends `packet` to port 7001 at `rate` a second for `seconds` or until *stop, `number` changing
// it before each send when given; the packets sent.
long floodPackets(std::vector<char>& packet, long rate, double seconds, const std::atomic<bool>* stop = nullptr,
                  const std::function<void(std::vector<char>&, long)>& number = nullptr) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 8 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(7001);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    long sent = 0;
    Clock::time_point start = Clock::now();
    while (!(stop && *stop)) {
        double elapsed = secondsSince(start);
        if (elapsed >= seconds) break;
        long due = static_cast<long>(elapsed * static_cast<double>(rate));
        if (sent >= due) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        if (number) number(packet, sent);
        if (sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) ++sent;
    }
    close(fd);
    return sent;
}

// "/n" with 65,000 nil type tags: 65,008 bytes on the wire, megabytes once parsed and traced.
std::vector<char> nilTagDatagram() {
    std::vector<char> d = {'/', 'n', 0, 0, ','};
    d.insert(d.end(), 65000, 'N');
    do d.push_back(0); while (d.size() % 4 != 0);
    return d;
}

// Beyond this the flood of nil-tag datagrams stops: the bound is missed by far (an unbounded queue
// would take the machine's memory).
const long kResidentCapKb = 4000L * 1024;

int slowReaderRun(const BridgeFloodOptions& o, BridgeChild& bridge, ConsoleReader& reader, ConsoleReader& errors,
                  Sender& sender) {
    long count = static_cast<long>(static_cast<double>(o.rate) * o.seconds);
    std::atomic<bool> flooding{true};
    std::atomic<bool> stopFlood{false};
    double achieved = 0;
    reader.resetSpan();
    long probesBefore = reader.probes();
    long startKb = bridge.procField("status", "VmRSS:");
    Clock::time_point start = Clock::now();
    std::thread flood([&] {
        if (o.nilTags) {
            std::vector<char> d = nilTagDatagram();
            count = floodPackets(d, o.rate, o.seconds, &stopFlood);
            achieved = static_cast<double>(count) / secondsSince(start);
        } else {
            achieved = sender.flood(count, o.rate);
        }
        flooding = false;
    });
    long peak = 0;
    auto sample = [&](const char* when) {
        long rss = bridge.procField("status", "VmRSS:");
        peak = std::max(peak, rss);
        if (rss > kResidentCapKb && o.nilTags && !stopFlood) {
            stopFlood = true;
            std::printf("  resident memory passed %ld MB: the flood stops\n", kResidentCapKb / 1024);
        }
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
    long probesSent = 0;
    if (o.nilTags) {
        std::printf("  flood: %ld datagrams of 65,000 nil tags (%zu bytes each) at %.0f/s\n", count,
                    nilTagDatagram().size(), achieved);
    } else {
        std::printf("  flood: %ld messages at %.0fk/s\n", count, achieved / 1000);
        // Frames resume once the backlog is traced: a probe shows when. (Behind nil-tag traces of
        // 1.8 MB each, a slow reader would take long to reach it.)
        std::thread probing([&] {
            double took = waitForProbe(sender, reader, 600, &probesSent);
            std::printf("  probe sent after the flood traced within %.1f s\n", took);
        });
        while (reader.probes() == probesBefore || secondsSince(floodEnd) < 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            sample("drain");
        }
        probing.join();
    }
    peak = std::max(peak, bridge.procField("status", "VmHWM:"));

    // The end: what the console still holds goes out for a while, and the lines that count what
    // did not come out follow, on standard output or error.
    int status = 0;
    double took = bridge.stop(SIGTERM, &status);
    reader.waitForEnd();
    errors.waitForEnd();
    std::printf("  TERM ended the bridge in %.2f s, %s %d\n", took, WIFEXITED(status) ? "exit status" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    double boundMb = static_cast<double>(ofxOscReceiverSettings().maxQueuedBytes + ofConsole::defaultBufferSize) / (1 << 20);
    double peakMb = static_cast<double>(peak) / 1024;
    std::printf("  resident at start %.1f MB, peak %.1f MB (%.1f MB more); bound (queue and console buffer) + 100 MB: "
                "%.1f MB: %s\n",
                static_cast<double>(startKb) / 1024, peakMb, static_cast<double>(peak - startKb) / 1024, boundMb + 100,
                peakMb <= boundMb + 100 ? "under" : "OVER");
    long traced = reader.flood() + (reader.probes() - probesBefore);
    long told = reader.told() + errors.told();
    std::printf("  sent %ld messages: %ld traced + %ld told in count lines = %ld (%s)\n", count + probesSent, traced,
                told, traced + told, traced + told == count + probesSent ? "every one accounted for" : "MISMATCH");
    printWarnings(reader);
    printWarnings(errors, "standard error");
    return 0;
}

// "/x/N" with the one int32 3: an enter of channel N (1 to 9).
void sendEnter(Sender& sender, int channel = 5) {
    Datagram d;
    std::memset(d.bytes, 0, sizeof d.bytes);
    std::memcpy(d.bytes, "/x/5\0\0\0\0,i\0\0\0\0\0\3", 16);
    d.bytes[3] = static_cast<char>('0' + channel);
    sender.send(d);
}

// A bundle of `perBundle` "/flood" messages, and how to number them for the packet's turn.
std::vector<char> floodBundle(int perBundle) {
    std::vector<char> bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < perBundle; ++i) {
        const char element[4] = {0, 0, 0, 16};
        bundle.insert(bundle.end(), element, element + 4);
        Datagram d;
        bundle.insert(bundle.end(), d.bytes, d.bytes + sizeof d.bytes);
    }
    return bundle;
}

void numberBundle(std::vector<char>& b, long packet, int perBundle) {
    for (int i = 0; i < perBundle; ++i) {
        uint32_t n = htonl(static_cast<uint32_t>(packet * perBundle + i));
        std::memcpy(b.data() + 16 + static_cast<std::size_t>(i) * 20 + 4 + 12, &n, 4);
    }
}

// OSC text: the bytes, a terminating NUL and the padding to a multiple of 4.
void appendOscText(std::vector<char>& d, const std::string& text) {
    d.insert(d.end(), text.begin(), text.end());
    do d.push_back(0); while (d.size() % 4 != 0);
}

// One datagram of a costly flood shape (see BridgeFloodOptions::shape); empty for an unknown one.
std::vector<char> costlyDatagram(const std::string& shape) {
    if (shape == "nil-tags") return nilTagDatagram();
    std::vector<char> d;
    if (shape == "slashes") {
        appendOscText(d, std::string(65000, '/'));
        appendOscText(d, ",");
    } else if (shape == "address-bytes") {
        appendOscText(d, "/" + std::string(64990, '\x01'));
        appendOscText(d, ",");
    } else if (shape == "string-bytes") {
        appendOscText(d, "/s");
        appendOscText(d, ",s");
        appendOscText(d, std::string(65000, '\x01'));
    }
    return d;
}

// Doorbells per whole second between from and to, and the longest gap between two of them.
void doorbellFigures(const std::vector<Clock::time_point>& knocks, Clock::time_point from, Clock::time_point to) {
    std::vector<long> perSecond;
    double longest = 0;
    Clock::time_point previous{};
    for (Clock::time_point k : knocks) {
        if (k < from || k > to) continue;
        auto second = static_cast<std::size_t>(std::chrono::duration<double>(k - from).count());
        if (perSecond.size() <= second) perSecond.resize(second + 1, 0);
        ++perSecond[second];
        if (previous != Clock::time_point{}) longest = std::max(longest, std::chrono::duration<double>(k - previous).count());
        previous = k;
    }
    if (!perSecond.empty() && std::chrono::duration<double>(to - from).count() < static_cast<double>(perSecond.size()))
        perSecond.pop_back();  // a second cut short
    if (perSecond.empty()) {
        std::printf("  no doorbells\n");
        return;
    }
    long low = *std::min_element(perSecond.begin(), perSecond.end());
    long high = *std::max_element(perSecond.begin(), perSecond.end());
    long all = 0;
    for (long n : perSecond) all += n;
    std::printf("  doorbells per second over %zu s: lowest %ld, highest %ld, mean %.1f; longest gap %.1f ms\n",
                perSecond.size(), low, high, static_cast<double>(all) / static_cast<double>(perSecond.size()), longest * 1000);
}

// What the bridge wrote on standard error, once it has ended.
void printErrors(BridgeChild& bridge) {
    std::string errors;
    char buffer[4096];
    ssize_t n;
    while ((n = read(bridge.errors, buffer, sizeof buffer)) > 0) errors.append(buffer, static_cast<std::size_t>(n));
    if (!errors.empty()) std::printf("  its standard error:\n%s", errors.c_str());
}

// The flood of a frame-gaps run, from `senders` threads each at `rate` (messages for bundles,
// datagrams otherwise) until *stop; the messages sent.
long floodFromSenders(const BridgeFloodOptions& o, const std::atomic<bool>& stop) {
    const int perBundle = 50;
    bool bundles = o.shape == "bundles";
    std::atomic<long> messages{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < o.senders; ++i) {
        threads.emplace_back([&] {
            std::vector<char> d = bundles ? floodBundle(perBundle) : costlyDatagram(o.shape);
            long sent = bundles ? floodPackets(d, std::max(1L, o.rate / perBundle), 1e9, &stop,
                                               [&](std::vector<char>& b, long packet) { numberBundle(b, packet, perBundle); })
                                : floodPackets(d, o.rate, 1e9, &stop);
            messages += bundles ? sent * perBundle : sent;
        });
    }
    for (std::thread& t : threads) t.join();
    return messages;
}

// A frame-gaps run: the doorbells while the flood lasts, an enter each second (channels 1 to 9 in
// turn) and how soon each reached the hub, then TERM while the flood goes on.
int floodedHubRun(const BridgeFloodOptions& o, HubWatch& hub, BridgeChild& bridge, Clock::time_point start) {
    if (o.shape != "bundles" && costlyDatagram(o.shape).empty()) {
        std::fprintf(stderr, "osc_flood: no flood shape %s\n", o.shape.c_str());
        return 2;
    }
    std::atomic<bool> stop{false};
    long sent = 0;
    std::thread flood([&] { sent = floodFromSenders(o, stop); });
    Sender enter;
    enter.to(7001);
    std::vector<std::pair<int, Clock::time_point>> enters;
    for (int k = 1; k < o.seconds; ++k) {
        std::this_thread::sleep_until(start + std::chrono::seconds(k));
        int channel = 1 + (k - 1) % 9;
        enters.emplace_back(channel, Clock::now());
        sendEnter(enter, channel);
    }
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds)));
    Clock::time_point end = Clock::now();
    int status = 0;
    double took = bridge.stop(SIGTERM, &status);  // in the flood
    stop = true;
    flood.join();
    double floodSeconds = std::chrono::duration<double>(end - start).count();
    std::size_t size = o.shape == "bundles" ? 16 + 50 * 20 : costlyDatagram(o.shape).size();
    std::printf("  flood: %s (%zu bytes a datagram) from %d sender%s, %.0f messages/s for %.1f s\n", o.shape.c_str(), size,
                o.senders, o.senders == 1 ? "" : "s", static_cast<double>(sent) / secondsSince(start), floodSeconds);
    {
        std::lock_guard<std::mutex> lock(hub.mutex);
        doorbellFigures(hub.knocks, start, end);
        std::vector<double> delays;
        long lost = 0;
        for (const auto& [channel, sentAt] : enters) {
            auto up = std::find_if(hub.ups.begin(), hub.ups.end(),
                                   [&](const auto& u) { return u.first == channel && u.second >= sentAt; });
            if (up == hub.ups.end() || up->second > sentAt + std::chrono::seconds(5)) {
                ++lost;
            } else {
                delays.push_back(std::chrono::duration<double>(up->second - sentAt).count());
            }
        }
        std::sort(delays.begin(), delays.end());
        if (!delays.empty()) {
            std::printf("  %zu enters reached the hub in %.0f ms median, %.0f ms at the longest", delays.size(),
                        delays[delays.size() / 2] * 1000, delays.back() * 1000);
        } else {
            std::printf("  no enter reached the hub");
        }
        std::printf("; %ld of %zu did not within 5 s (or before TERM)\n", lost, enters.size());
    }
    std::printf("  TERM in the flood ended the bridge in %.2f s, %s %d\n", took, WIFEXITED(status) ? "exit status" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    printErrors(bridge);
    return 0;
}

// The bridge with a hub: its doorbells while its console is a terminal nobody reads, or while a
// flood goes into a console on /dev/null.
int hubRun(const BridgeFloodOptions& o, const std::string& folder) {
    HubWatch hub(o.hub);
    if (!hub.waitFor([&] { return hub.ready; }, 10)) {
        std::fprintf(stderr, "osc_flood: hub_stub (%s) did not start\n", o.hub.c_str());
        return 1;
    }
    bool paused = o.pausedSeconds > 0;
    BridgeChild bridge(o.bridge, folder, paused ? Console::terminal : Console::devNull, true);
    if (bridge.pid < 0) return 1;
    if (!hub.waitFor([&] { return hub.knocks.size() >= 30; }, 20)) {
        std::fprintf(stderr, "osc_flood: the bridge never published (port 7001 taken, or no display?)\n");
        return 1;
    }
    std::printf("%s, pid %d, console %s:\n", o.bridge.c_str(), static_cast<int>(bridge.pid),
                paused ? "a terminal nobody reads" : "/dev/null");
    Sender sender;
    sender.to(7001);
    Clock::time_point start = Clock::now();
    if (paused) {
        // Far more than the terminal holds, then a steady stream that fills the console's buffer.
        sender.flood(100000, 4000000);
        std::atomic<bool> flooding{true};
        long rate = o.rate;
        std::thread flood([&] {
            while (flooding) sender.flood(rate / 10, rate);
        });
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.pausedSeconds / 2)));
        Sender enter;
        enter.to(7001);
        long knocksAtSend = 0;
        {
            std::lock_guard<std::mutex> lock(hub.mutex);
            knocksAtSend = static_cast<long>(hub.knocks.size());
        }
        Clock::time_point sentAt = Clock::now();
        sendEnter(enter);
        bool up = hub.waitFor([&] { return hub.knocksAtChannel5Up >= 0; }, 5);
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.pausedSeconds)));
        flooding = false;
        flood.join();
        Clock::time_point end = Clock::now();
        std::printf("  console paused for %.1f s, %ld msg/s sent into it after a burst of 100000\n", secondsSince(start), rate);
        std::lock_guard<std::mutex> lock(hub.mutex);
        doorbellFigures(hub.knocks, start, end);
        if (up) {
            std::printf("  an enter sent %.1f s into the pause reached the hub in %.1f ms, with doorbell %ld after it was sent\n",
                        std::chrono::duration<double>(sentAt - start).count(),
                        std::chrono::duration<double>(hub.channel5Up - sentAt).count() * 1000,
                        hub.knocksAtChannel5Up - knocksAtSend);
        } else {
            std::printf("  an enter sent in the pause never reached the hub\n");
        }
    } else {
        return floodedHubRun(o, hub, bridge, start);
    }
    int status = 0;
    double took = bridge.stop(SIGTERM, &status);
    std::printf("  TERM ended the bridge in %.2f s, %s %d\n", took, WIFEXITED(status) ? "exit status" : "signal",
                WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    printErrors(bridge);
    return 0;
}

}  // namespace

int runBridgeFlood(const BridgeFloodOptions& o) {
    Scratch scratch;
    if (scratch.root.empty()) return 1;
    if (o.pausedSeconds > 0 || o.frameGaps) return hubRun(o, scratch.root + "/work");
    // A slow reader's run counts the lines on standard error too.
    BridgeChild bridge(o.bridge, scratch.root + "/work", o.terminal ? Console::terminal : Console::pipe, !o.terminal);
    if (bridge.pid < 0 || bridge.out < 0) return 1;
    long failed = 0;
    {
        ConsoleReader reader(bridge.out, o.terminal ? 0 : o.readerLines, o.terminal ? 0 : o.readerBytes);
        ConsoleReader errors(bridge.errors, 0);
        Sender sender;
        sender.to(7001);
        if (waitForProbe(sender, reader, 20) < 0) {
            std::fprintf(stderr, "osc_flood: the bridge traced nothing (port 7001 taken, or no display?)\n");
            failed = 1;
            bridge.stop(SIGTERM);
            errors.waitForEnd();
            printWarnings(errors, "its standard error");
        } else {
            std::printf("%s, pid %d:\n", o.bridge.c_str(), static_cast<int>(bridge.pid));
            failed = o.terminal ? terminalRun(o, bridge, reader, sender) : slowReaderRun(o, bridge, reader, errors, sender);
        }
        bridge.stop(SIGTERM);  // the console ends, and with it the reader
    }
    return static_cast<int>(failed);
}
