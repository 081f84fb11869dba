// trigger_bridge stopped by a signal while messages wait: INT, TERM and HUP end it the way a
// window close does (status 0, its objects released, its console written out), also when it
// was started with INT ignored, as a shell does for a job in the background.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "BridgeProgram.h"
#include "PrivateFolders.h"

namespace {

using namespace std::chrono_literals;

struct StopCase {
    const char* name;
    int signal;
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
    bridge.process->signal(c.signal);

    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    // Its destructors ran: the last holder of the hub objects removed them.
    for (const char* name : {"OUTPUT_getter", "OUTPUT_setter", "OUTPUT_getter_mutex", "OUTPUT_setter_mutex"})
        EXPECT_FALSE(shmExists(name)) << name;
    // What was traced came out whole and in order.
    const std::string& out = bridge.process->out();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    long next = 0;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.rfind("[warning] ofConsole: dropped ", 0) == 0) continue;
        ASSERT_EQ(line.rfind("/t: i:", 0), 0u) << line;
        long n = std::atol(line.c_str() + 6);
        ASSERT_GE(n, next) << line;
        next = n + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    TriggerBridge, BridgeStop,
    ::testing::Values(StopCase{"Term", SIGTERM, ""}, StopCase{"Int", SIGINT, ""}, StopCase{"Hup", SIGHUP, ""},
                      StopCase{"IntInheritedIgnored", SIGINT, "trap '' INT; exec \"$0\""}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });
