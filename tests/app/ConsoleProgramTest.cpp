// trigger_bridge and its standard streams: a burst traced into a terminal in a few writes, a
// terminal nobody reads (the frames, the doorbells and the enters go on; the end comes soon and
// says what was not written), standard output or error closed at the start, and standard output
// on a device that fails every write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BridgeProgram.h"
#include "PrivateNetwork.h"
#include "HubStubProcess.h"
#include "PrivateFolders.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bridge on the slave side of a new pseudo-terminal; the test reads the master side, or
// leaves it unread as a terminal paused with Control+S. Standard error may go to a pipe instead.
class BridgeOnTerminal {
public:
    explicit BridgeOnTerminal(const std::string& folder, bool stderrToPipe = false) {
        int errPipe[2] = {-1, -1};
        if (stderrToPipe && pipe2(errPipe, O_CLOEXEC) != 0) return;
        pid_t parent = getpid();
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent || chdir(folder.c_str()) != 0) _exit(126);
            if (stderrToPipe) dup2(errPipe[1], STDERR_FILENO);
            execl(TB_BRIDGE_PATH, TB_BRIDGE_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        if (master >= 0) fcntl(master, F_SETFL, O_NONBLOCK);
        if (stderrToPipe) {
            close(errPipe[1]);
            errFd = errPipe[0];
            fcntl(errFd, F_SETFL, O_NONBLOCK);
        }
    }
    ~BridgeOnTerminal() {
        if (pid > 0 && !status) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
        if (errFd >= 0) close(errFd);
    }
    BridgeOnTerminal(const BridgeOnTerminal&) = delete;
    BridgeOnTerminal& operator=(const BridgeOnTerminal&) = delete;

    // Reads what the terminal shows until `count` copies of `part` are there or the time is up.
    bool readUntil(const std::string& part, std::size_t count, std::chrono::milliseconds timeout) {
        auto end = Clock::now() + timeout;
        while (occurrences(shown, part) < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) < 0) return false;
            if (!readShown()) return occurrences(shown, part) >= count;
        }
        return true;
    }
    // Reads what the terminal holds now; false once it has nothing more to give.
    bool readShown() {
        char buffer[65536];
        ssize_t n;
        while ((n = read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, static_cast<std::size_t>(n));
        return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR));
    }
    // Collects standard error (when it is a pipe) for the given time.
    void readErrors(std::chrono::milliseconds time) {
        auto end = Clock::now() + time;
        do {
            pollfd p{errFd, POLLIN, 0};
            poll(&p, 1, 20);
            char buffer[4096];
            ssize_t n;
            while ((n = read(errFd, buffer, sizeof buffer)) > 0) errors.append(buffer, static_cast<std::size_t>(n));
        } while (Clock::now() < end);
    }
    // The wait status once the bridge ended within the time.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        auto end = Clock::now() + timeout;
        while (!status && Clock::now() < end) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                status = st;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return status;
    }

    // Write system calls the bridge has made so far, all its threads together.
    long writeCalls() const {
        std::ifstream io("/proc/" + std::to_string(pid) + "/io");
        std::string key;
        long value = -1;
        while (io >> key >> value) {
            if (key == "syscw:") return value;
        }
        return -1;
    }

    pid_t pid = -1;
    int master = -1;
    int errFd = -1;
    std::string shown;
    std::string errors;
    std::optional<int> status;
};

bool waitUntilPortBound() {
    auto end = Clock::now() + 15s;
    while (!port7001IsBound() && Clock::now() < end) std::this_thread::sleep_for(20ms);
    return port7001IsBound();
}

// The number N of a line "[error] ofConsole: N trace line(s) not written: ..." in text; -1 when none.
long notWrittenCount(const std::string& text) {
    const std::string tag = "[error] ofConsole: ";
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        const char* number = text.c_str() + at + tag.size();
        char* end = nullptr;
        long n = std::strtol(number, &end, 10);
        std::string rest(end, std::min<std::size_t>(24, std::strlen(end)));
        if (end != number && (rest.rfind(" trace lines not written", 0) == 0 || rest.rfind(" trace line not written", 0) == 0))
            return n;
    }
    return -1;
}

// Complete lines of the form "/t: i:N" (with the terminal's line end) in what a terminal showed.
long completeTraceLines(const std::string& shown) {
    long n = 0;
    for (std::size_t at = shown.find("/t: i:"); at != std::string::npos; at = shown.find("/t: i:", at + 1)) {
        std::size_t end = shown.find("\r\n", at);
        n += end != std::string::npos;
    }
    return n;
}

}  // namespace

TEST(BridgeConsole, ABurstReachesATerminalInAFewWritesAndWhole) {
    ASSERT_TRUE(port7001IsFreeForTheBridge());
    PrivateFolders folders;
    TempFolder folder;
    std::filesystem::create_directories(folder.path + "/data");
    BridgeOnTerminal bridge(folder.path);
    ASSERT_GT(bridge.pid, 0);
    ASSERT_TRUE(waitUntilPortBound());
    // Frames are running once the first message is traced.
    ASSERT_TRUE(sendTo7001(bundleOf(0, 1)));
    ASSERT_TRUE(bridge.readUntil("/t: i:0\r\n", 1, 10s)) << bridge.shown;

    const int bundles = 5;
    const int perBundle = 400;
    long before = bridge.writeCalls();
    ASSERT_GE(before, 0);
    for (int k = 0; k < bundles; ++k) ASSERT_TRUE(sendTo7001(bundleOf(1 + k * perBundle, perBundle)));
    ASSERT_TRUE(bridge.readUntil("/t: i:", 1 + bundles * perBundle, 10s)) << bridge.shown.size() << " bytes shown";
    long writes = bridge.writeCalls() - before;

    // One line per message in order, each with the terminal's line end.
    std::string expected;
    for (int i = 0; i <= bundles * perBundle; ++i) expected += "/t: i:" + std::to_string(i) + "\r\n";
    EXPECT_EQ(bridge.shown.substr(bridge.shown.find("/t: i:0\r\n")), expected);
    // Traced a line at a time, the burst alone would take 2000 writes; the frames' own drawing
    // takes a few per frame.
    EXPECT_LT(writes, 300) << writes << " write calls for " << bundles * perBundle << " lines";
}

// A terminal that stops reading (Control+S, or nobody at the other end): the trace waits, the
// bridge does not. Its doorbells keep their pace, an enter reaches the hub, and Escape ends it
// soon, with the count of the trace lines the terminal never took on standard error.
TEST(BridgeConsole, APausedTerminalStopsNeitherTheFramesNorTheEnd) {
    ASSERT_TRUE(port7001IsFreeForTheBridge());
    ASSERT_TRUE(outputBlocksAreFreeForTheBridge());
    PrivateFolders folders;
    HubStubProcess hub({"--channels", "16", "--print-knocks"});
    ASSERT_TRUE(hub.waitFor("ready"));
    TempFolder folder;
    std::filesystem::create_directories(folder.path + "/data");
    BridgeOnTerminal bridge(folder.path, true);
    ASSERT_GT(bridge.pid, 0);
    ASSERT_TRUE(waitUntilPortBound());
    std::string window = waitForWindowOf(bridge.pid);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(hub.waitFor("knock ", 10000, true)) << "the bridge never published";

    // Far more than the terminal holds unread: from here on the console's writes wait.
    const int bundles = 40;
    const int perBundle = 400;
    for (int k = 0; k < bundles; ++k) {
        ASSERT_TRUE(sendTo7001(bundleOf(k * perBundle, perBundle)));
        if (k % 8 == 7) std::this_thread::sleep_for(5ms);
    }
    hub.linesAfter(500);

    int before = knockCount(hub.allLines());
    int during = knockCount(hub.linesAfter(1000)) - before;
    EXPECT_GE(during, 20) << "doorbells in the second after the terminal stopped reading";

    ChildProcess oscsend({"oscsend", "localhost", "7001", "/x/5", "i", "3"});
    EXPECT_TRUE(hub.waitFor("CHANNEL_5 = 255", 5000)) << "an enter sent while the terminal is paused";
    oscsend.waitForExit(5s);

    pressEscape(window);
    auto status = bridge.waitForExit(5s);
    ASSERT_TRUE(status) << "the bridge did not end within 5 s of Escape";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    bridge.readErrors(200ms);
    long notWritten = notWrittenCount(bridge.errors);
    EXPECT_GT(notWritten, 0) << bridge.errors;

    // Each message is either shown whole or counted in that line (the enter among them).
    while (bridge.readShown()) {
    }
    long shown = completeTraceLines(bridge.shown) + occurrences(bridge.shown, "/x/5: i:3\r\n");
    EXPECT_EQ(shown + notWritten, bundles * perBundle + 1) << bridge.errors;
}

class BridgeStreams : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(port7001IsFreeForTheBridge());
        ASSERT_TRUE(outputBlocksAreFreeForTheBridge());
    }
    PrivateFolders folders;
};

// Started with standard output closed, as a launcher may do: the trace goes nowhere, and
// nothing else (the X connection) is written to in its place.
TEST_F(BridgeStreams, StandardOutputClosedTheDoorbellsGoOnAndAnEnterReachesTheHub) {
    HubStubProcess hub({"--channels", "16", "--print-knocks"});
    ASSERT_TRUE(hub.waitFor("ready"));
    Bridge bridge({}, {}, "exec \"$0\" >&-");
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());
    ASSERT_TRUE(hub.waitFor("knock ", 10000, true)) << "the bridge never published";

    CommandResult sent = runCommand({"oscsend", "localhost", "7001", "/x/5", "i", "3"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_TRUE(hub.waitFor("CHANNEL_5 = 255", 5000));
    int before = knockCount(hub.allLines());
    EXPECT_GE(knockCount(hub.linesAfter(1000)) - before, 20) << "doorbells in the second after the enter";

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_EQ(bridge.process->err(), "");
}

// Standard error closed and the port taken: the bind error goes nowhere, the frames go on.
TEST_F(BridgeStreams, StandardErrorClosedAndThePortTakenTheDoorbellsGoOn) {
    PortHolder holder;
    ASSERT_TRUE(holder.isBound());
    HubStubProcess hub({"--channels", "16", "--print-knocks"});
    ASSERT_TRUE(hub.waitFor("ready"));
    Bridge bridge({}, {}, "exec \"$0\" 2>&-");
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(hub.waitFor("knock ", 10000, true)) << "the bridge never published";
    int before = knockCount(hub.allLines());
    EXPECT_GE(knockCount(hub.linesAfter(1000)) - before, 20) << "doorbells in a second";

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0);
    EXPECT_EQ(bridge.process->out(), "");
}

// Standard output on a device that fails every write: told once on standard error, the bridge
// runs on, and at the end the lines that were lost are counted.
TEST_F(BridgeStreams, StandardOutputFailingIsToldOnceAndTheLostLinesCounted) {
    Bridge bridge({}, {}, "exec \"$0\" >/dev/full");
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());
    const std::string failure =
        "[error] ofConsole: couldn't write to standard output: No space left on device; the trace is lost\n";
    for (int i = 0; i < 3; ++i) {
        CommandResult sent = runCommand({"oscsend", "localhost", "7001", "/x/5", "i", std::to_string(3 + i)});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        if (i == 0) {
            EXPECT_TRUE(bridge.process->waitForError(failure, 5s)) << bridge.process->err();
        }
    }
    bridge.process->collect(300ms);
    EXPECT_TRUE(bridge.process->isRunning());

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_EQ(bridge.process->err(),
              failure + "[error] ofConsole: 3 trace lines not written: standard output failed (No space left on device)\n");
}
