// trigger_bridge and hub_stub as real processes on this test's X server, triggered by Debian's
// oscsend: the hub sees the entered channel at 255 for "Trigger Duration" and then 0, with a
// doorbell every frame; without a hub the bridge runs and publishes nothing; a hub started
// later is taken up.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "BridgeProgram.h"
#include "ChildProcess.h"
#include "HubRecord.h"
#include "HubStubProcess.h"
#include "PrivateFolders.h"
#include "SharedBlock.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class BridgeWithHub : public ::testing::Test {
protected:
    void SetUp() override {
        if (!port7001IsFree()) GTEST_SKIP() << "UDP port 7001 is in use by another process";
        if (outputBlocksHeld()) GTEST_SKIP() << "another hub or bridge holds the OUTPUT blocks";
    }

    static void sendEnter(int channel) {
        CommandResult sent = runCommand({"oscsend", "localhost", "7001", "/x/" + std::to_string(channel), "i", "3"});
        ASSERT_EQ(sent.exitCode, 0) << "oscsend failed: " << sent.err;
    }
    // The hub's lines that are neither "ready" nor a doorbell's.
    static std::vector<std::string> changeLines(const std::vector<std::string>& lines) {
        std::vector<std::string> changes;
        for (const std::string& l : lines) {
            if (l != "ready" && l.rfind("knock ", 0) != 0) changes.push_back(l);
        }
        return changes;
    }

    PrivateFolders folders;  // the mailslot and lock files of bridge and hub, shared by both
};

}  // namespace

TEST_F(BridgeWithHub, OscsendEnterShowsAtTheHubAs255ThenBackTo0WithADoorbellEveryFrame) {
    HubStubProcess hub({"--channels", "16", "--print-knocks"});
    ASSERT_TRUE(hub.waitFor("ready"));
    Bridge bridge;
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());
    ASSERT_TRUE(hub.waitFor("knock ", 10000, true)) << "the bridge never published";

    // Doorbells keep coming while nothing changes: one per frame (frames here may be slow).
    int before = knockCount(hub.allLines());
    int during = knockCount(hub.linesAfter(1000)) - before;
    EXPECT_GE(during, 10);

    // The hub's lines are read while oscsend runs: its start and end, slow on a loaded machine,
    // must not come between the 255 and the moment it is seen.
    ChildProcess oscsend({"oscsend", "localhost", "7001", "/x/5", "i", "3"});
    ASSERT_TRUE(hub.waitFor("CHANNEL_5 = 255", 5000));
    auto up = Clock::now();
    ASSERT_TRUE(hub.waitFor("CHANNEL_5 = 0", 5000));
    double seconds = std::chrono::duration<double>(Clock::now() - up).count();
    EXPECT_GT(seconds, 0.15);  // "Trigger Duration" 0.2, less up to a frame either side
    EXPECT_LT(seconds, 2.0);
    auto sent = oscsend.waitForExit(5s);
    ASSERT_TRUE(sent && WIFEXITED(*sent) && WEXITSTATUS(*sent) == 0) << "oscsend failed: " << oscsend.err();
    EXPECT_TRUE(bridge.process->waitForOutput("/x/5: i:3\nchannel = 5, enter", 5s)) << bridge.process->out();

    // No other channel moved; the doorbells go on after the trigger.
    int afterTrigger = knockCount(hub.allLines());
    const std::vector<std::string>& lines = hub.linesAfter(500);
    EXPECT_EQ(changeLines(lines), (std::vector<std::string>{"CHANNEL_5 = 255", "CHANNEL_5 = 0"}));
    EXPECT_GT(knockCount(lines), afterTrigger);

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_EQ(bridge.process->err().find("[error]"), std::string::npos) << bridge.process->err();
}

TEST_F(BridgeWithHub, WithoutAHubTheBridgeTracesAndPublishesNothing) {
    Bridge bridge;
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());
    sendEnter(5);
    EXPECT_TRUE(bridge.process->waitForOutput("/x/5: i:3\nchannel = 5, enter", 5s)) << bridge.process->out();
    bridge.process->collect(500ms);
    EXPECT_TRUE(bridge.process->isRunning());

    // The bridge made its setter block (zero-filled) and never wrote into it.
    SharedBlock setter;
    ASSERT_EQ(setter.open("OUTPUT_setter", hubBlockSize(512)), 0);
    const auto* view = static_cast<const uint8_t*>(setter.lock());
    ASSERT_NE(view, nullptr);
    std::vector<uint8_t> bytes(view, view + hubBlockSize(512));
    setter.unlock();
    setter.close();
    EXPECT_EQ(bytes, std::vector<uint8_t>(hubBlockSize(512), 0));

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_EQ(bridge.process->out(), "/x/5: i:3\nchannel = 5, enter");
    EXPECT_EQ(bridge.process->err(), "");
}

TEST_F(BridgeWithHub, HubStartedAfterTheBridgeIsTakenUpByItsNextFrames) {
    Bridge bridge;
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());
    bridge.process->collect(300ms);  // frames without a hub

    HubStubProcess hub({"--channels", "16", "--print-knocks"});
    ASSERT_TRUE(hub.waitFor("ready"));
    ASSERT_TRUE(hub.waitFor("knock ", 5000, true)) << "the bridge did not take the hub up";
    sendEnter(12);
    EXPECT_TRUE(hub.waitFor("CHANNEL_12 = 255", 5000));
    EXPECT_TRUE(hub.waitFor("CHANNEL_12 = 0", 5000));

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
}
