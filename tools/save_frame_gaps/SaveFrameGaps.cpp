// Benchmark: how long the bridge's frames stop while another program holds an exclusive flock
// on data/Test.xml and Control+S is pressed. The bridge and hub_stub run as real processes (on
// the display the environment gives, e.g. under scripts/with-xvfb.sh); the frames are the hub's
// doorbells, one per published frame. Once with an ordinary file, once with a hard-linked one.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Both paths default to values fixed at build time; main may replace them, and the press count,
// before either run starts.
std::string bridgePath = TB_BRIDGE_PATH;
std::string hubPath = TB_HUB_STUB_PATH;
int presses = 3;

// Runs a command and gives its standard output.
std::string output(const std::string& command) {
    // Returns an empty string when popen fails. The command's exit status is discarded.
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    ::pclose(pipe);
    return text;
}

// hub_stub printing its doorbells; their arrival times kept by a thread.
struct Hub {
    // Stays -1 when pipe2 fails, so stop skips the kill and the wait.
    pid_t pid = -1;
    int fd = -1;
    std::thread reader;
    std::mutex mutex;
    // Holds one stamp per "knock " line, appended in arrival order so the times never decrease.
    // Both the reader thread and the callers of count and longestGap use it under mutex.
    std::vector<Clock::time_point> knocks;

    void start() {
        int fds[2];
        // Both ends are close-on-exec. dup2 clears that flag on the copy at standard output, so
        // the hub keeps its output after exec but keeps no stray pipe ends.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(fds[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            ::execl(hubPath.c_str(), hubPath.c_str(), "--channels", "512", "--print-knocks", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        fd = fds[0];
        // The loop ends once read returns 0 or fails, which happens after the hub exits and the
        // last write end is gone.
        reader = std::thread([this] {
            std::string partial;
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                // Every line completed by one read gets the same stamp, taken when that read
                // returned. Two knocks arriving in one chunk therefore show a gap of 0.
                const auto now = Clock::now();
                partial.append(buffer, static_cast<std::size_t>(n));
                std::lock_guard<std::mutex> lock(mutex);
                // Complete lines are peeled off the front one at a time. A trailing unfinished
                // line stays in partial for the next read.
                for (std::size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
                    if (partial.compare(0, 6, "knock ") == 0) knocks.push_back(now);
                }
            }
        });
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return knocks.size();
    }
    // The longest gap between two doorbells in the span, in milliseconds.
    double longestGap(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(mutex);
        double longest = 0;
        for (std::size_t i = 1; i < knocks.size(); ++i) {
            // A pair counts when its later knock is at or after from and its earlier knock is at
            // or before to, so gaps straddling either edge are included. For knocks at 0, 100 and
            // 200 ms with from=150 and to=250, the pair (0,100) is skipped and (100,200) gives 100
            // ms. Fewer than two knocks gives 0.
            if (knocks[i] < from || knocks[i - 1] > to) continue;
            longest = std::max(longest, std::chrono::duration<double, std::milli>(knocks[i] - knocks[i - 1]).count());
        }
        return longest;
    }
    // The hub is reaped first, so its write end closes and the reader's read returns 0. Only then
    // can join finish.
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (reader.joinable()) reader.join();
        if (fd >= 0) ::close(fd);
    }
};

void run(bool hardLinked) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char folder[] = "/tmp/save-frame-gaps.XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    const std::string root = folder;
    ::mkdir((root + "/data").c_str(), 0755);
    const std::string file = root + "/data/Test.xml";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // bridge starts.
    std::ofstream(file) << "<?xml version=\"1.0\"?>\n<ofxImGuiParameter />\n";
    if (hardLinked) ::link(file.c_str(), (root + "/data/second.xml").c_str());

    Hub hub;
    hub.start();
    const pid_t bridge = ::fork();
    if (bridge == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A relative data/Test.xml then names this run's file.
        if (::chdir(root.c_str()) != 0) ::_exit(126);
        // The bridge's output goes to this log, which is read back after the bridge stops.
        const int log = ::open((root + "/bridge.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::execl(bridgePath.c_str(), bridgePath.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A single 20-second budget covers both waits: first 120 doorbells, then a visible window.
    const auto waitUntil = Clock::now() + std::chrono::seconds(20);
    while (hub.count() < 120 && Clock::now() < waitUntil) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string window;
    while (window.empty() && Clock::now() < waitUntil) {
        window = output("xdotool search --onlyvisible --pid " + std::to_string(bridge) + " 2>/dev/null");
        // Only the first window id that xdotool prints is kept.
        window = window.substr(0, window.find('\n'));
    }
    if (window.empty() || hub.count() < 120) {
        std::printf("%s: the bridge did not come up (no window or no doorbells)\n", hardLinked ? "hard link" : "ordinary");
    } else {
        // Another program holds the file, as `flock -x data/Test.xml sleep 60` does.
        const pid_t holder = ::fork();
        // The holder locks through a read-only descriptor and pauses until SIGKILL. Its death
        // releases the lock.
        if (holder == 0) {
            const int fd = ::open(file.c_str(), O_RDONLY);
            ::flock(fd, LOCK_EX);
            for (;;) ::pause();
        }
        // Gives the holder time to take the lock before the 2-second baseline span begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto before = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto pressed = Clock::now();
        for (int i = 0; i < presses; ++i) {
            // --sync waits until the window has focus before the key is sent.
            output("xdotool windowfocus --sync " + window + " key ctrl+s");
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const auto after = Clock::now();
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        std::printf("%s file: longest gap between doorbells %.1f ms in the 2 s before, %.1f ms over %d Control+S\n",
                    hardLinked ? "hard-linked" : "ordinary", hub.longestGap(before, pressed),
                    hub.longestGap(pressed, after), presses);
    }
    ::kill(bridge, SIGTERM);
    ::waitpid(bridge, nullptr, 0);
    hub.stop();
    std::ifstream log(root + "/bridge.log");
    // Only log lines that mention Test.xml are echoed.
    for (std::string line; std::getline(log, line);) {
        if (line.find("Test.xml") != std::string::npos) std::printf("  bridge: %s\n", line.c_str());
    }
    output("rm -rf " + root);
}

}  // namespace

// Two runs follow in order, ordinary then hard-linked, each with a fresh folder, hub and bridge.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bridge" && i + 1 < argc) {
            bridgePath = argv[++i];
        } else if (a == "--hub" && i + 1 < argc) {
            hubPath = argv[++i];
        } else if (a == "--presses" && i + 1 < argc) {
            // A non-numeric value reads as 0 and is raised to 1.
            presses = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: save_frame_gaps [--bridge PATH] [--hub PATH] [--presses N]\n"
                         "needs a display (scripts/with-xvfb.sh), xdotool and port 7001 free\n");
            // An unknown argument prints the usage; --help exits with 0, anything else with 2.
            return a == "--help" ? 0 : 2;
        }
    }
    run(false);
    run(true);
    return 0;
}
