// trigger_bridge stopped by a signal: INT, TERM and HUP end it the way Escape and a window close
// do (status 0, its objects released, its console written out, every message traced or
// counted), from the first moment of the program on, even while its window is being made; a
// signal ignored at the start stays ignored (nohup, a script's background job); a second stop
// signal during the end's write-out cuts it short without killing the bridge.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BridgeProgram.h"
#include "PrivateNetwork.h"
#include "PrivateFolders.h"
#include "X11Close.h"

namespace {

using namespace std::chrono_literals;

enum class Stop { Signal, Escape, CloseButton };

struct StopCase {
    const char* name;
    Stop how;
    int signal;                // for Stop::Signal
    const char* shellCommand;  // how the bridge is started; empty: directly
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

bool shmExists(const char* name) {
    struct stat st;
    return stat((std::string("/dev/shm/") + name).c_str(), &st) == 0;
}

}  // namespace

class BridgeSignals : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(port7001IsFreeForTheBridge());
        ASSERT_TRUE(outputBlocksAreFreeForTheBridge());
    }
    PrivateFolders folders;
};

class BridgeStop : public BridgeSignals, public ::testing::WithParamInterface<StopCase> {};

TEST_P(BridgeStop, WithABacklogEndsLikeAWindowClose) {
    const StopCase& c = GetParam();
    Bridge bridge({}, {}, c.shellCommand);
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());
    ASSERT_TRUE(sendTo7001(bundleOf(0, 1)));
    ASSERT_TRUE(bridge.process->waitForOutput("/t: i:0\n", 10s)) << bridge.process->err();
    // The bridge holds its hub objects while it runs, no hub being there.
    EXPECT_TRUE(shmExists("OUTPUT_setter"));

    // A backlog: more than a few frames take, sent at once, and the signal right behind it.
    const int bundles = 100;
    const int perBundle = 400;
    for (int k = 0; k < bundles; ++k) ASSERT_TRUE(sendTo7001(bundleOf(1 + k * perBundle, perBundle)));
    switch (c.how) {
        case Stop::Signal: bridge.process->signal(c.signal); break;
        case Stop::Escape: pressEscape(window); break;
        case Stop::CloseButton: ASSERT_TRUE(sendX11CloseRequest(std::strtoul(window.c_str(), nullptr, 10))); break;
    }

    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    // Its destructors ran: the last holder of the hub objects removed them.
    for (const char* name : {"OUTPUT_getter", "OUTPUT_setter", "OUTPUT_getter_mutex", "OUTPUT_setter_mutex"})
        EXPECT_FALSE(shmExists(name)) << name;
    // What was traced came out whole and in order, and every message sent is either traced or
    // counted in a line that tells of it: nothing goes without a word.
    const std::string& out = bridge.process->out();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const long sent = 1 + static_cast<long>(bundles) * perBundle;
    long traced = 0;
    long told = 0;
    long next = 0;
    auto countAfter = [](const std::string& line, const std::string& head) {
        return line.rfind(head, 0) == 0 ? std::atol(line.c_str() + head.size()) : -1L;
    };
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = out.substr(at, end - at);
        at = end + 1;
        long n = -1;
        if ((n = countAfter(line, "[warning] ofConsole: dropped ")) >= 0) {
            told += n;
        } else if ((n = countAfter(line, "[warning] ofxOscReceiver: stopped with ")) >= 0) {
            told += n;  // messages
        } else if ((n = countAfter(line, "[warning] ofxOscReceiver: dropped ")) >= 0) {
            told += n * perBundle;  // datagrams, each one of the backlog's bundles
        } else {
            ASSERT_EQ(line.rfind("/t: i:", 0), 0u) << line;
            n = std::atol(line.c_str() + 6);
            ASSERT_GE(n, next) << line;
            next = n + 1;
            ++traced;
        }
    }
    std::istringstream errors(bridge.process->err());
    for (std::string line; std::getline(errors, line);) {
        std::size_t lost = line.find(" trace lines not written");
        if (lost == std::string::npos) lost = line.find(" trace line not written");
        if (line.rfind("[error] ofConsole: ", 0) == 0 && lost != std::string::npos)
            told += std::atol(line.c_str() + std::string("[error] ofConsole: ").size());
    }
    EXPECT_EQ(traced + told, sent) << "traced " << traced << ", told " << told << "\n" << bridge.process->err();
}

INSTANTIATE_TEST_SUITE_P(
    TriggerBridge, BridgeStop,
    ::testing::Values(StopCase{"Term", Stop::Signal, SIGTERM, ""}, StopCase{"Int", Stop::Signal, SIGINT, ""},
                      StopCase{"Hup", Stop::Signal, SIGHUP, ""},
                      StopCase{"TermWithIntInheritedIgnored", Stop::Signal, SIGTERM, "trap '' INT QUIT; exec \"$0\""},
                      StopCase{"Escape", Stop::Escape, 0, ""}, StopCase{"CloseButton", Stop::CloseButton, 0, ""}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });


namespace {

const char* const bridgeObjects[] = {"OUTPUT_getter", "OUTPUT_setter", "OUTPUT_getter_mutex", "OUTPUT_setter_mutex"};

// The bridge ended by its stop path: status 0, its objects gone, the port free.
void expectCleanEnd(Bridge& bridge) {
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    for (const char* name : bridgeObjects) EXPECT_FALSE(shmExists(name)) << name;
    EXPECT_FALSE(port7001IsBound());
}

// True once the process has mapped a GLX vendor library (libGLX_mesa, ...), which the GL
// dispatch loads while the window is being made: main has begun, the window is not there yet.
bool waitUntilMakingTheWindow(pid_t pid) {
    auto end = std::chrono::steady_clock::now() + 15s;
    const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(maps);
        if (!in) return false;
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("/libGLX_") != std::string::npos) return true;
        usleep(500);
    }
    return false;
}

// One that is ignored when the bridge starts stays ignored, as programs do.
struct IgnoredCase {
    const char* name;
    int signal;
    const char* shellCommand;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class BridgeIgnoredAtStart : public BridgeSignals, public ::testing::WithParamInterface<IgnoredCase> {};

// When it comes before the window exists (and so before anything is set up) or while it is set up.
struct EarlyCase {
    const char* name;
    bool blocked;  // TERM blocked by the parent and sent at once: pending when the bridge starts
    int delayMs;   // otherwise: after the bridge began making its window
};

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

class BridgeEarlyStop : public BridgeSignals, public ::testing::WithParamInterface<EarlyCase> {};

}  // namespace

TEST_P(BridgeIgnoredAtStart, StaysIgnoredAndTermStillEndsIt) {
    const IgnoredCase& c = GetParam();
    Bridge bridge({}, {}, c.shellCommand);
    ASSERT_FALSE(bridge.waitForWindow().empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());
    bridge.process->signal(c.signal);
    EXPECT_FALSE(bridge.process->waitForExit(1s)) << "the ignored signal ended the bridge";
    bridge.process->signal(SIGTERM);
    expectCleanEnd(bridge);
}

INSTANTIATE_TEST_SUITE_P(
    TriggerBridge, BridgeIgnoredAtStart,
    ::testing::Values(IgnoredCase{"IntOfAScriptsBackgroundJob", SIGINT, "trap '' INT QUIT; exec \"$0\""},
                      IgnoredCase{"QuitOfAScriptsBackgroundJob", SIGQUIT, "ulimit -c 0; trap '' INT QUIT; exec \"$0\""},
                      IgnoredCase{"HupUnderNohup", SIGHUP, "exec nohup \"$0\" 2>/dev/null"}),
    [](const ::testing::TestParamInfo<IgnoredCase>& info) { return std::string(info.param.name); });

// QUIT that is not ignored ends the bridge at once, as KILL does, without the stop path.
TEST_F(BridgeSignals, QuitEndsItAtOnce) {
    Bridge bridge({}, {}, "ulimit -c 0; exec \"$0\"");
    ASSERT_FALSE(bridge.waitForWindow().empty()) << bridge.process->err();
    bridge.process->signal(SIGQUIT);
    auto status = bridge.process->waitForExit(10s);
    ASSERT_TRUE(status) << "the bridge ignored QUIT";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGQUIT) << *status;
}

TEST_P(BridgeEarlyStop, EndsItCleanlyAsSoonAsSetUpIsLeft) {
    const EarlyCase& c = GetParam();
    ChildProcess::Options options;
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    if (c.blocked) {
        options.inheritSignalMask = true;
        pthread_sigmask(SIG_BLOCK, &term, &previous);
    }
    Bridge bridge(options);
    if (c.blocked) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    } else {
        ASSERT_TRUE(waitUntilMakingTheWindow(bridge.process->getPid())) << bridge.process->err();
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
    }
    bridge.process->signal(SIGTERM);
    expectCleanEnd(bridge);
    EXPECT_EQ(bridge.process->err(), "");
}

INSTANTIATE_TEST_SUITE_P(TriggerBridge, BridgeEarlyStop,
                         ::testing::Values(EarlyCase{"TermPendingAndBlockedAtTheStart", true, 0},
                                           EarlyCase{"TermWhileTheWindowIsMade", false, 0},
                                           EarlyCase{"Term30msLater", false, 30}, EarlyCase{"Term80msLater", false, 80},
                                           EarlyCase{"Term150msLater", false, 150}),
                         [](const ::testing::TestParamInfo<EarlyCase>& info) { return std::string(info.param.name); });

// At the end the console is written out for up to a second; a second INT then (the user presses
// Control+C again) cuts that short, and the bridge still ends by its stop path and says how
// many trace lines it did not write.
TEST_F(BridgeSignals, ASecondIntDuringTheWriteOutCutsItShort) {
    TempFolder fifoFolder;
    const std::string fifo = fifoFolder.path + "/out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // never read: the pipe fills
    ASSERT_GE(reader, 0);
    Bridge bridge({}, {}, "exec \"$0\" >'" + fifo + "'");
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());
    // Far more trace than the pipe takes.
    for (int k = 0; k < 100; ++k) ASSERT_TRUE(sendTo7001(bundleOf(k * 400, 400)));
    bridge.process->collect(300ms);
    bridge.process->signal(SIGINT);
    // The window goes just before the write-out begins.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end && bridge.process->isRunning() &&
           !runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(bridge.process->getPid())})
                .out.empty()) {
    }
    ASSERT_TRUE(bridge.process->isRunning()) << "the write-out did not wait for the pipe";
    bridge.process->signal(SIGINT);
    expectCleanEnd(bridge);
    EXPECT_NE(bridge.process->err().find(" not written: the write-out at the end was cut short\n"), std::string::npos)
        << bridge.process->err();
    close(reader);
}

// In an interactive shell on a terminal, `nohup trigger_bridge > out 2>&1 &`, then the terminal
// closes: the shell hands its jobs the hangup, and the bridge, told by nohup to ignore it, lives
// on until TERM ends it.
TEST_F(BridgeSignals, UnderNohupOutlivesTheTerminalsHangup) {
    TempFolder folder;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    // The bridge is reparented to this process when the shell is gone, so its status can be read.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        setsid();
        int fd = open(terminal.c_str(), O_RDWR);  // the session's controlling terminal
        if (fd < 0 || chdir(folder.path.c_str()) != 0) _exit(126);
        dup2(fd, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        execl("/bin/bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string typed = "nohup '" TB_BRIDGE_PATH "' >out 2>&1 &\necho $! >pid\n";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // What the shell prints is read as it comes, so it never waits for the terminal.
    auto drain = [&](std::chrono::milliseconds time) {
        auto until = std::chrono::steady_clock::now() + time;
        char buffer[4096];
        do {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) == 1 && read(master, buffer, sizeof buffer) <= 0) break;
        } while (std::chrono::steady_clock::now() < until);
    };
    pid_t bridge = 0;
    for (int i = 0; i < 500 && bridge == 0; ++i) {
        drain(20ms);
        std::ifstream in(folder.path + "/pid");
        std::string line;
        if (std::getline(in, line)) bridge = std::atoi(line.c_str());
    }
    ASSERT_GT(bridge, 0) << "the shell did not start the bridge";
    for (int i = 0; i < 500 && !port7001IsBound(); ++i) drain(20ms);
    ASSERT_TRUE(port7001IsBound()) << readFile(folder.path + "/out");

    close(master);  // the terminal closes
    int shellStatus = 0;
    ASSERT_EQ(waitpid(shell, &shellStatus, 0), shell);
    std::this_thread::sleep_for(2s);
    int status = 0;
    EXPECT_EQ(waitpid(bridge, &status, WNOHANG), 0) << "the bridge ended with the terminal: " << status << "\n"
                                                     << readFile(folder.path + "/out");
    kill(bridge, SIGTERM);
    pid_t ended = 0;
    for (int i = 0; i < 1500 && ended == 0; ++i) {
        ended = waitpid(bridge, &status, WNOHANG);
        if (ended == 0) usleep(10000);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(ended, bridge);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const char* name : bridgeObjects) EXPECT_FALSE(shmExists(name)) << name;
    const std::string out = readFile(folder.path + "/out");
    EXPECT_EQ(out.find("[error]"), std::string::npos) << out;
    EXPECT_EQ(out.find("[fatal]"), std::string::npos) << out;
}
