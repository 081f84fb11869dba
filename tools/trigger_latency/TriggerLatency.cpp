// Benchmark (not a test): how long a trigger takes from its OSC datagram to the hub, and what
// the channel rule plus the publish cost per frame for the hub's 512 channels.
//
//   trigger_latency [--triggers N] [--frames N] [--no-end-to-end] [--no-frame-cost]
//
// End to end: hub_stub (16 channels) and trigger_bridge run as processes sharing private
// runtime folders (the bridge needs a display: run this under xvfb-run without one). The sender
// here stamps each enter datagram as it sends it; hub_stub's "CHANNEL_N = 255" line is stamped
// as it arrives. Frames are the hub's doorbells from the send up to the one that carried 255.
// Each send waits a random part of a frame first, so the sends fall on every phase of a frame.
//
// Frame cost: an ofApp in this process against hub_stub with 512 channel records under a
// private client name; per frame the setter's update (values into records, block write under
// its mutex, doorbell) and the rule are timed, each frame after the hub read the last doorbell.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ofApp.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Options {
    int triggers = 300;
    int frames = 3000;
    bool endToEnd = true;
    bool frameCost = true;
    std::string bridge = TB_BRIDGE_PATH;
    std::string hub = TB_HUB_STUB_PATH;
};

// A child process; its standard output on a pipe when asked, else on /dev/null.
class Child {
public:
    Child(const std::vector<std::string>& argv, bool pipeOutput, const std::string& folder) {
        int fds[2] = {-1, -1};
        if (pipeOutput && pipe2(fds, O_CLOEXEC) != 0) return;
        pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDIN_FILENO);
            dup2(pipeOutput ? fds[1] : devnull, STDOUT_FILENO);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (pipeOutput) {
            close(fds[1]);
            out = fds[0];
        }
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (out >= 0) close(out);
        out = -1;
    }

    pid_t pid = -1;
    int out = -1;
};

// Lines of a pipe, each stamped when it was read.
class LineReader {
public:
    struct Line {
        std::string text;
        Clock::time_point at;
    };
    explicit LineReader(int fd) : fd(fd) {}

    // The next line within the time; false when none came.
    bool next(Line& line, std::chrono::milliseconds timeout) {
        auto until = Clock::now() + timeout;
        for (;;) {
            std::size_t end = partial.find('\n');
            if (end != std::string::npos) {
                line.text = partial.substr(0, end);
                line.at = stamp;
                partial.erase(0, end + 1);
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left < 0 || poll(&p, 1, static_cast<int>(left)) != 1) return false;
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            stamp = Clock::now();
            partial.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd;
    std::string partial;
    Clock::time_point stamp;
};

// What hub_stub's lines tell: each channel's last value and the doorbells so far.
struct HubView {
    void take(const std::string& line) {
        if (line.rfind("knock ", 0) == 0) {
            ++knocks;
            return;
        }
        std::size_t eq = line.find(" = ");
        if (line.rfind("CHANNEL_", 0) == 0 && eq != std::string::npos) values[std::atoi(line.c_str() + 8)] = std::atoi(line.c_str() + eq + 3);
    }
    std::map<int, int> values;
    long knocks = 0;
};

// Private runtime and config folders, as the hub objects' Linux mapping reads them.
class PrivateRuntime {
public:
    PrivateRuntime() {
        char pattern[] = "/tmp/tblatXXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        root = pattern;
        fs::create_directories(root + "/run");
        fs::create_directories(root + "/config");
        fs::create_directories(root + "/work");
        fs::permissions(root + "/run", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    }
    ~PrivateRuntime() {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
    std::string root;
};

// True while some process holds the shared memory object (the lifetime rule's shared flock).
bool heldByAProcess(const char* name) {
    int fd = shm_open(name, O_RDONLY, 0);
    if (fd < 0) return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[i];
}

void printRow(const char* what, const std::vector<double>& v, const char* unit) {
    std::printf("  %-34s median %8.3f  p90 %8.3f  p99 %8.3f  worst %8.3f  best %8.3f %s\n", what, percentile(v, 0.5),
                percentile(v, 0.9), percentile(v, 0.99), percentile(v, 1.0), percentile(v, 0.0), unit);
}

// "/x/N" with the one int32 3: an enter of channel N.
std::vector<char> enterDatagram(int channel) {
    std::string address = "/x/" + std::to_string(channel);
    std::vector<char> bytes(address.begin(), address.end());
    bytes.resize((bytes.size() / 4 + 1) * 4, 0);
    const char tags[4] = {',', 'i', 0, 0};
    bytes.insert(bytes.end(), tags, tags + 4);
    uint32_t three = htonl(3);
    const char* p = reinterpret_cast<const char*>(&three);
    bytes.insert(bytes.end(), p, p + 4);
    return bytes;
}

int endToEnd(const Options& options, const PrivateRuntime& runtime) {
    if (heldByAProcess("/OUTPUT_getter") || heldByAProcess("/OUTPUT_setter")) {
        std::fprintf(stderr, "trigger_latency: another hub or bridge holds the OUTPUT blocks\n");
        return 1;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "trigger_latency: the bridge needs a display (run under xvfb-run)\n");
        return 1;
    }
    Child hub({options.hub, "--channels", "16", "--print-knocks"}, true, "");
    LineReader lines(hub.out);
    LineReader::Line line;
    if (hub.pid < 0 || !lines.next(line, std::chrono::seconds(10)) || line.text != "ready") {
        std::fprintf(stderr, "trigger_latency: hub_stub did not start\n");
        return 1;
    }
    Child bridge({options.bridge}, false, runtime.root + "/work");
    HubView view;
    std::vector<Clock::time_point> knockTimes;
    auto take = [&](const LineReader::Line& l) {
        view.take(l.text);
        if (l.text.rfind("knock ", 0) == 0) knockTimes.push_back(l.at);
    };
    auto until = Clock::now() + std::chrono::seconds(15);
    while (view.knocks < 30 && Clock::now() < until) {
        if (lines.next(line, std::chrono::milliseconds(100))) take(line);
    }
    if (view.knocks < 30) {
        std::fprintf(stderr, "trigger_latency: the bridge did not publish (is port 7001 free?)\n");
        return 1;
    }

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(7001);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> phaseUs(0, 16667);
    std::vector<double> ms, frames;
    knockTimes.clear();
    for (int i = 0; i < options.triggers; ++i) {
        int channel = i % 16 + 1;
        // The channel must be back at 0, then a random part of a frame passes.
        auto ready = Clock::now() + std::chrono::seconds(5);
        while (view.values[channel] != 0 && lines.next(line, std::chrono::duration_cast<std::chrono::milliseconds>(ready - Clock::now()))) take(line);
        auto sendAt = Clock::now() + std::chrono::microseconds(phaseUs(random));
        while (Clock::now() < sendAt) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sendAt - Clock::now());
            if (left.count() > 0 && lines.next(line, left)) take(line);
        }
        std::vector<char> datagram = enterDatagram(channel);
        long knocksAtSend = view.knocks;
        auto sent = Clock::now();
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        bool seen = false;
        auto deadline = sent + std::chrono::seconds(5);
        while (!seen && lines.next(line, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()))) {
            take(line);
            if (line.text == "CHANNEL_" + std::to_string(channel) + " = 255") {
                seen = true;
                ms.push_back(std::chrono::duration<double, std::milli>(line.at - sent).count());
                frames.push_back(static_cast<double>(view.knocks + 1 - knocksAtSend));  // its own knock follows
            }
        }
        if (!seen) {
            std::fprintf(stderr, "trigger_latency: trigger %d never reached the hub\n", i);
            close(fd);
            return 1;
        }
    }
    close(fd);
    std::vector<double> periods;
    for (std::size_t k = 1; k < knockTimes.size(); ++k)
        periods.push_back(std::chrono::duration<double, std::milli>(knockTimes[k] - knockTimes[k - 1]).count());

    std::printf("end to end, %d triggers (datagram sent -> hub read 255):\n", options.triggers);
    printRow("latency", ms, "ms");
    printRow("latency in doorbells (frames)", frames, "");
    if (!periods.empty()) printRow("frame period (doorbell spacing)", periods, "ms");
    bridge.stop();  // first, so the hub is the blocks' last holder and removes them
    return 0;
}

int frameCost(const Options& options) {
    std::string client = "tblat" + std::to_string(getpid());
    Child hub({options.hub, "--client", client, "--capacity", "512", "--channels", "512", "--print-knocks"}, true, "");
    LineReader lines(hub.out);
    LineReader::Line line;
    if (hub.pid < 0 || !lines.next(line, std::chrono::seconds(10)) || line.text != "ready") {
        std::fprintf(stderr, "trigger_latency: hub_stub did not start\n");
        return 1;
    }
    auto app = std::make_unique<ofApp>();
    app->hubSetter = ofxHDSetter::create(client, 512);
    if (!app->hubSetter) {
        std::fprintf(stderr, "trigger_latency: the hub channel did not open\n");
        return 1;
    }
    for (int tries = 0; !app->outputGroup && tries < 500; ++tries) {
        app->update();
        if (!app->outputGroup) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!app->outputGroup || app->outputGroup->size() != 512) {
        std::fprintf(stderr, "trigger_latency: no group of 512 channels\n");
        return 1;
    }
    long knocks = 0;
    auto waitKnock = [&] {
        while (lines.next(line, std::chrono::seconds(5))) {
            if (line.text.rfind("knock ", 0) == 0) {
                ++knocks;
                return true;
            }
        }
        return false;
    };
    std::vector<double> publish, rule, both;
    for (int f = 0; f < options.frames; ++f) {
        // A handful of channels entered per frame, so values change at the hub as in use.
        app->channelEnterTimes[f % 512 + 1] = ofGetElapsedTimef();
        auto t0 = Clock::now();
        app->hubSetter->update();
        auto t1 = Clock::now();
        app->updateChannelOutputs();
        auto t2 = Clock::now();
        if (!waitKnock()) {
            std::fprintf(stderr, "trigger_latency: frame %d had no doorbell\n", f);
            return 1;
        }
        publish.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        rule.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        both.push_back(std::chrono::duration<double, std::micro>(t2 - t0).count());
    }
    std::printf("per frame, 512 channels, %d frames:\n", options.frames);
    printRow("setter update (publish + doorbell)", publish, "us");
    printRow("channel output rule", rule, "us");
    printRow("both", both, "us");
    app.reset();  // before the hub, which then removes the blocks
    return 0;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "--triggers" && hasValue) {
            options.triggers = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--frames" && hasValue) {
            options.frames = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-end-to-end") {
            options.endToEnd = false;
        } else if (a == "--no-frame-cost") {
            options.frameCost = false;
        } else if (a == "--bridge" && hasValue) {
            options.bridge = argv[++i];
        } else if (a == "--hub" && hasValue) {
            options.hub = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: trigger_latency [--triggers N] [--frames N] [--no-end-to-end] [--no-frame-cost]\n"
                         "                       [--bridge PATH] [--hub PATH]\n");
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return 2;
    std::signal(SIGPIPE, SIG_IGN);
    PrivateRuntime runtime;
    if (runtime.root.empty()) return 1;
    int result = 0;
    if (options.endToEnd) result = endToEnd(options, runtime);
    if (result == 0 && options.frameCost) result = frameCost(options);
    return result;
}
