// Benchmark of the OSC receive path: floods loopback with small messages at rising rates and
// counts how many reach our receiver, and Debian's oscdump given the same flood.
//
//   osc_flood [--seconds S] [--rates 1000,5000,...] [--no-oscdump]
//
// With --bridge, the whole program instead (port 7001: run under the port's lock and xvfb-run):
//   --terminal: bursts traced into a pseudo-terminal read at full speed, lines per second and
//               write calls per line;
//   --slow-reader L: a flood of --rate messages per second for --flood-seconds, the console read
//               at L lines per second; resident memory every second, and how soon a message
//               sent after the flood is traced. --slow-reader-bytes B reads it at B bytes per
//               second instead (or as well). --nil-tags makes the flood --rate datagrams a second
//               (default 1000) of one message with 65,000 nil type tags, stopped early once the
//               bridge holds 4000 MB. Then TERM ends the bridge, and the run tells its peak
//               against the receiver's and the console's bounds plus 100 MB, and whether every
//               message sent was traced or told in a count line.
//   --paused-console S: with hub_stub as the hub, the console a terminal nobody reads for S
//               seconds while --rate messages per second (default 20000) come in after a burst;
//               doorbells per second, and how soon (in doorbells) an enter sent halfway reaches
//               the hub; then how long TERM takes to end the bridge.
//   --frame-gaps: with hub_stub, the console on /dev/null, a flood for --flood-seconds (default
//               10) from --senders threads (default 1) of --shape: "bundles" of 50 small messages
//               at --rate messages per second each (default 2000000), or datagrams of one costly
//               message at --rate a second each: "nil-tags" (65,000 nil type tags; --nil-tags
//               too; default 1000), "slashes" (an address of 65,000 '/'; default 100),
//               "address-bytes" ('/' and 64,990 bytes 0x01; default 1000) or "string-bytes" (one
//               string argument of 65,000 bytes 0x01; default 1000); doorbells per second and the
//               longest gap between two, how soon an enter sent each second reached the hub, and
//               how long TERM sent in the flood takes to end the bridge.
//
// Each rate is held for S seconds (default 2), first towards our receiver, then towards
// oscdump. The sender pays for loopback delivery itself, so at the top it may fall short of
// the rate asked: the "sent at" columns show what it reached.
//
// Our side is drained as the bridge does it: once per 60 Hz frame, every waiting message taken
// and formatted into a trace line. oscdump prints each message, line-buffered, into a pipe
// read here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BridgeFlood.h"
#include "FloodSender.h"
#include "ofLog.h"
#include "ofxOscReceiver.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double seconds = 2.0;
    std::vector<long> rates = {1000,   5000,   10000,  20000,  50000,  75000,  100000,
                              150000, 200000, 300000, 500000, 750000, 1000000};
    bool oscdump = true;
    BridgeFloodOptions bridge;  // used when a bridge is named
};

// Waits until count arrived, or nothing more arrived for a while.
template <class Counter>
long settle(long count, Counter received) {
    long last = -1;
    auto quietSince = Clock::now();
    for (;;) {
        long now = received();
        if (now >= count) return now;
        if (now != last) {
            last = now;
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince > std::chrono::milliseconds(500)) {
            return now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Our receiver, drained once per frame into trace lines written to /dev/null.
long runOurs(Sender& sender, long count, long rate, double& achieved) {
    ofxOscReceiver receiver;
    if (!receiver.setup(0)) std::exit(1);
    std::atomic<long> received{0};
    std::atomic<bool> running{true};
    std::thread frames([&] {
        FILE* out = std::fopen("/dev/null", "w");
        char line[128];
        while (running) {
            ofxOscMessage m;
            while (receiver.hasWaitingMessages()) {
                receiver.getNextMessage(m);
                std::snprintf(line, sizeof line, "%s: %s:%d\n", m.getAddress().c_str(),
                              m.getArgTypeName(0).c_str(), m.getArgAsInt32(0));
                std::fputs(line, out);
                ++received;
            }
            std::fflush(out);
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
        std::fclose(out);
    });
    sender.to(receiver.getPort());
    achieved = sender.flood(count, rate);
    long got = settle(count, [&] { return received.load(); });
    running = false;
    frames.join();
    return got;
}

int freePort() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// oscdump as a child process; counts the lines it prints for the flood's address.
class Oscdump {
public:
    bool start() {
        port = freePort();
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::string p = std::to_string(port);
            execlp("oscdump", "oscdump", "-L", p.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        readFd = fds[0];
        reader = std::thread([this] { readLines(); });
        // ready once a probe comes back
        Sender probe;
        probe.to(port);
        Datagram d;
        std::memcpy(d.bytes, "/probe\0", 7);
        for (int i = 0; i < 200 && probes == 0; ++i) {
            probe.send(d);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return probes > 0;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable()) reader.join();
        if (readFd >= 0) close(readFd);
        pid = -1;
        readFd = -1;
    }
    ~Oscdump() { stop(); }

    int port = 0;
    std::atomic<long> lines{0};
    std::atomic<long> probes{0};

private:
    void readLines() {
        char buffer[65536];
        std::string partial;
        for (;;) {
            ssize_t n = read(readFd, buffer, sizeof buffer);
            if (n <= 0) return;
            partial.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0, end;
            while ((end = partial.find('\n', start)) != std::string::npos) {
                if (partial.find("/flood", start) < end) ++lines;
                else if (partial.find("/probe", start) < end) ++probes;
                start = end + 1;
            }
            partial.erase(0, start);
        }
    }

    pid_t pid = -1;
    int readFd = -1;
    std::thread reader;
};

long runOscdump(Sender& sender, long count, long rate, double& achieved) {
    Oscdump dump;
    if (!dump.start()) {
        std::fprintf(stderr, "oscdump did not start (is liblo-tools installed?)\n");
        return -1;
    }
    sender.to(dump.port);
    achieved = sender.flood(count, rate);
    long got = settle(count, [&] { return dump.lines.load(); });
    dump.stop();
    return got;
}

Options parse(int argc, char** argv) {
    Options o;
    o.bridge.hub = TB_HUB_STUB_PATH;
    bool rateGiven = false, secondsGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            o.seconds = std::atof(argv[++i]);
        } else if (a == "--rates" && i + 1 < argc) {
            o.rates.clear();
            std::string list = argv[++i];
            for (std::size_t p = 0; p < list.size();) {
                std::size_t q = list.find(',', p);
                if (q == std::string::npos) q = list.size();
                o.rates.push_back(std::atol(list.substr(p, q - p).c_str()));
                p = q + 1;
            }
        } else if (a == "--no-oscdump") {
            o.oscdump = false;
        } else if (a == "--bridge" && i + 1 < argc) {
            o.bridge.bridge = argv[++i];
        } else if (a == "--terminal") {
            o.bridge.terminal = true;
        } else if (a == "--messages" && i + 1 < argc) {
            o.bridge.messages = std::max(1L, std::atol(argv[++i]));
        } else if (a == "--slow-reader" && i + 1 < argc) {
            o.bridge.readerLines = std::max(1L, std::atol(argv[++i]));
        } else if (a == "--slow-reader-bytes" && i + 1 < argc) {
            o.bridge.readerBytes = std::max(1L, std::atol(argv[++i]));
        } else if (a == "--nil-tags") {
            o.bridge.nilTags = true;
            o.bridge.shape = "nil-tags";
        } else if (a == "--shape" && i + 1 < argc) {
            o.bridge.shape = argv[++i];
            o.bridge.nilTags = o.bridge.shape == "nil-tags";
        } else if (a == "--senders" && i + 1 < argc) {
            o.bridge.senders = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--rate" && i + 1 < argc) {
            o.bridge.rate = std::max(1L, std::atol(argv[++i]));
            rateGiven = true;
        } else if (a == "--flood-seconds" && i + 1 < argc) {
            o.bridge.seconds = std::max(0.1, std::atof(argv[++i]));
            secondsGiven = true;
        } else if (a == "--paused-console" && i + 1 < argc) {
            o.bridge.pausedSeconds = std::max(1.0, std::atof(argv[++i]));
        } else if (a == "--frame-gaps") {
            o.bridge.frameGaps = true;
        } else if (a == "--hub" && i + 1 < argc) {
            o.bridge.hub = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: osc_flood [--seconds S] [--rates r1,r2,...] [--no-oscdump]\n"
                         "       osc_flood --bridge PATH --terminal [--messages N]\n"
                         "       osc_flood --bridge PATH --slow-reader LINES_PER_S [--rate R] [--flood-seconds S]\n"
                         "       osc_flood --bridge PATH --slow-reader-bytes BYTES_PER_S [--nil-tags] [--rate R] [--flood-seconds S]\n"
                         "       osc_flood --bridge PATH --paused-console S [--rate R] [--hub PATH]\n"
                         "       osc_flood --bridge PATH --frame-gaps [--shape bundles|nil-tags|slashes|address-bytes|string-bytes]\n"
                         "                 [--nil-tags] [--rate R] [--senders N] [--flood-seconds S] [--hub PATH]\n");
            std::exit(2);
        }
    }
    if (!rateGiven && o.bridge.pausedSeconds > 0) o.bridge.rate = 20000;
    if (!rateGiven && o.bridge.frameGaps) o.bridge.rate = o.bridge.shape == "bundles" ? 2000000 : o.bridge.shape == "slashes" ? 100 : 1000;
    if (!rateGiven && o.bridge.nilTags) o.bridge.rate = 1000;
    if (!secondsGiven && o.bridge.frameGaps) o.bridge.seconds = 10;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    if (!options.bridge.bridge.empty()) {
        if (!options.bridge.terminal && options.bridge.readerLines == 0 && options.bridge.readerBytes == 0 &&
            options.bridge.pausedSeconds <= 0 && !options.bridge.frameGaps) {
            std::fprintf(stderr,
                         "osc_flood: with --bridge, give --terminal, --slow-reader, --slow-reader-bytes, --paused-console "
                         "or --frame-gaps\n");
            return 2;
        }
        return runBridgeFlood(options.bridge);
    }
    Sender sender;
    // the highest achieved rate before the first loss
    double bestOurs = 0, bestDump = 0;
    bool oursLossless = true, dumpLossless = true;
    std::printf("%10s %9s | %12s %8s | %12s %8s\n", "rate/s", "messages", "ours got", "sent at", "oscdump got",
                "sent at");
    for (long rate : options.rates) {
        long count = std::max(1L, static_cast<long>(static_cast<double>(rate) * options.seconds));
        double oursRate = 0, dumpRate = 0;
        long ours = runOurs(sender, count, rate, oursRate);
        long dump = options.oscdump ? runOscdump(sender, count, rate, dumpRate) : -1;
        std::printf("%10ld %9ld | %12ld %7.0fk | %12ld %7.0fk\n", rate, count, ours, oursRate / 1000, dump,
                    dumpRate / 1000);
        std::fflush(stdout);
        oursLossless = oursLossless && ours == count;
        dumpLossless = dumpLossless && dump == count;
        if (oursLossless) bestOurs = std::max(bestOurs, oursRate);
        if (dumpLossless) bestDump = std::max(bestDump, dumpRate);
    }
    std::printf("highest rate with every message received: ours %.0f/s", bestOurs);
    if (options.oscdump) std::printf(", oscdump %.0f/s", bestDump);
    std::printf("\n");
    return 0;
}
