// trigger_bridge stopped while messages wait: INT, TERM and HUP end it the way Escape and a
// window close do (status 0, its objects released, its console written out, every message
// traced or counted), also when it was started with INT ignored, as a shell does for a job in
// the background.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "BridgeProgram.h"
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

class BridgeStop : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        if (!port7001IsFree()) GTEST_SKIP() << "UDP port 7001 is in use by another process";
        if (outputBlocksHeld()) GTEST_SKIP() << "another hub or bridge holds the OUTPUT blocks";
    }
    PrivateFolders folders;
};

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
                      StopCase{"IntInheritedIgnored", Stop::Signal, SIGINT, "trap '' INT; exec \"$0\""},
                      StopCase{"Escape", Stop::Escape, 0, ""}, StopCase{"CloseButton", Stop::CloseButton, 0, ""}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A job a script starts in the background inherits INT and QUIT ignored (and a parent may leave
// signals blocked): the bridge still answers QUIT as any program does, by ending at once.
TEST(BridgeSignals, QuitInheritedIgnoredOrBlockedStillEndsIt) {
    if (!port7001IsFree()) GTEST_SKIP() << "UDP port 7001 is in use by another process";
    if (outputBlocksHeld()) GTEST_SKIP() << "another hub or bridge holds the OUTPUT blocks";
    PrivateFolders folders;
    sigset_t quit, previous;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    // The child inherits the blocked mask from this thread; no core file from the quit.
    pthread_sigmask(SIG_BLOCK, &quit, &previous);
    Bridge bridge({}, {}, "ulimit -c 0; trap '' QUIT INT; exec \"$0\"");
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_FALSE(bridge.waitForWindow().empty()) << bridge.process->err();
    bridge.process->signal(SIGQUIT);
    auto status = bridge.process->waitForExit(10s);
    ASSERT_TRUE(status) << "the bridge ignored QUIT";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGQUIT) << *status;
}
