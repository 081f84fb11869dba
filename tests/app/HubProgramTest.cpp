// trigger_bridge and hub_stub as real processes on this test's X server, triggered by Debian's
// oscsend: the hub sees the entered channel at 255 for "Trigger Duration" and then 0, with a
// doorbell every frame; without a hub the bridge runs and publishes nothing; a hub started
// later is taken up; at start-up, in either order, no saved value and none of the hub's own
// values goes out on a channel; a hub link that cannot be set up is said in one warning.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BlockHeader.h"
#include "BridgeProgram.h"
#include "PrivateNetwork.h"
#include "ChildProcess.h"
#include "HubRecord.h"
#include "HubStubProcess.h"
#include "HubValueType.h"
#include "PrivateFolders.h"
#include "SharedBlock.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class BridgeWithHub : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(port7001IsFreeForTheBridge());
        ASSERT_TRUE(outputBlocksAreFreeForTheBridge());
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

namespace {

struct StartCase {
    const char* name;
    bool hubFirst;
    bool mixed;  // hub_stub's record of every kind, whose int records start at 2, -2, -2^31 and 300
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class BridgeStart : public BridgeWithHub, public ::testing::WithParamInterface<StartCase> {
protected:
    // Gives CHANNEL_1 of the running hub's getter block the value 100, as a hub of its own may.
    static bool giveChannel1Hundred() {
        SharedBlock getter;
        if (getter.open("OUTPUT_getter", hubBlockSize(512)) != 0) return false;
        auto* view = static_cast<uint8_t*>(getter.lock());
        if (view == nullptr) return false;
        hubWriteFloat(view + kBlockHeaderSize + kRecordValueOffset, 100.0f);
        getter.unlock();
        return true;
    }
};

}  // namespace

// A saved 255 (or 7) on a channel, or a value the hub gave a channel itself, would fire a cue
// just by starting the bridge: every doorbell carries the rule's values, never those.
TEST_P(BridgeStart, NoDoorbellCarriesAChannelValueTheRuleDidNotCompute) {
    const StartCase& c = GetParam();
    const std::string saved = c.mixed ? "<offset>255</offset><big>7</big><gain>1.5</gain>"
                                      : "<CHANNEL_3>255</CHANNEL_3><CHANNEL_5>7</CHANNEL_5>";
    const std::string settings = "<?xml version=\"1.0\"?>\n<ofxImGuiParameter><OUTPUT IsOpen=\"true\">" + saved +
                                 "</OUTPUT></ofxImGuiParameter>\n";
    std::vector<std::string> hubArgs{"--print-knocks"};
    if (c.mixed) {
        hubArgs.push_back("--mixed");
    } else {
        hubArgs.insert(hubArgs.end(), {"--channels", "16"});
    }
    // The int records, and those whose value in the getter block is not 0 (the rule's 0 must
    // reach the hub at the first doorbell).
    std::set<std::string> ints;
    std::set<std::string> nonZero;
    if (c.mixed) {
        ints = nonZero = {"level", "offset", "big"};
    } else {
        for (int n = 1; n <= 16; ++n) ints.insert("CHANNEL_" + std::to_string(n));
    }

    std::unique_ptr<HubStubProcess> hub;
    auto startHub = [&] {
        hub = std::make_unique<HubStubProcess>(hubArgs);
        return hub->waitFor("ready");
    };
    if (c.hubFirst) {
        ASSERT_TRUE(startHub());
        if (!c.mixed) {
            ASSERT_TRUE(giveChannel1Hundred());
        }
    }
    Bridge bridge({}, {{"data/Test.xml", settings}});
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    if (!c.hubFirst) {
        bridge.process->collect(std::chrono::milliseconds(300));  // frames without a hub
        ASSERT_TRUE(startHub());
    }
    ASSERT_TRUE(hub->waitFor("knock 30", 10000)) << "the bridge did not publish";
    EXPECT_TRUE(bridge.process->waitForOutput("[notice] ofxImGuiParameter: Load Test from", std::chrono::seconds(5)))
        << bridge.process->out();
    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();

    // hub_stub prints a record's line when its value differs from what the hub last had, before
    // the doorbell's own "knock N" line.
    bool first = true;
    std::set<std::string> zeroedAtFirst;
    bool gainLoaded = false;
    for (const std::string& line : hub->allLines()) {
        if (line.rfind("knock ", 0) == 0) {
            first = false;
            continue;
        }
        std::size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        std::string value = line.substr(eq + 3);
        if (name == "gain" && value == "1.5" && first) gainLoaded = true;  // other saved values still go out
        if (ints.count(name) == 0) continue;
        EXPECT_EQ(value, "0") << line << (first ? " at the first doorbell" : " at a later doorbell");
        EXPECT_TRUE(first) << line << " after the first doorbell";
        if (first && value == "0") zeroedAtFirst.insert(name);
    }
    EXPECT_EQ(zeroedAtFirst, nonZero);
    EXPECT_EQ(gainLoaded, c.mixed);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, BridgeStart,
                         ::testing::Values(StartCase{"HubFirst", true, false}, StartCase{"BridgeFirst", false, false},
                                           StartCase{"HubFirstEveryKind", true, true},
                                           StartCase{"BridgeFirstEveryKind", false, true}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

namespace {

struct LinkCase {
    const char* name;
    std::function<std::string(const PrivateFolders&)> runtime;  // XDG_RUNTIME_DIR for the bridge
    bool smallHub;      // a hub with 15 record slots holds the blocks
    const char* words;  // what the warning says after "no hub link for client OUTPUT: "
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class BridgeHubLink : public BridgeWithHub, public ::testing::WithParamInterface<LinkCase> {};

std::vector<LinkCase> linkCases() {
    return {
        {"BlocksTooSmall", [](const PrivateFolders& f) { return f.runtime; }, true,
         "the block \"OUTPUT_getter\" has 4096 bytes, too few for 512 records (131328 bytes)"},
        {"RuntimeFolderMissing", [](const PrivateFolders& f) { return f.root + "/gone"; }, false,
         "the block \"OUTPUT_getter\" does not open: error 3 (path not found)"},
        {"RuntimeFolderNotPrivate",
         [](const PrivateFolders& f) {
             std::string r = f.root + "/open";
             ::mkdir(r.c_str(), 0700);
             ::mkdir((r + "/trigger-bridge").c_str(), 0700);
             ::chmod((r + "/trigger-bridge").c_str(), 0755);
             return r;
         },
         false, "the block \"OUTPUT_getter\" does not open: error 5 (access denied)"},
    };
}

}  // namespace

// A bridge without its hub link says why once, and otherwise runs as without a hub.
TEST_P(BridgeHubLink, ThatCannotBeSetUpIsOneWarningWithTheReason) {
    const LinkCase& c = GetParam();
    std::unique_ptr<HubStubProcess> hub;
    if (c.smallHub) {
        hub = std::make_unique<HubStubProcess>(std::vector<std::string>{"--capacity", "15"});
        ASSERT_TRUE(hub->waitFor("ready"));
    }
    ChildProcess::Options options;
    options.setVariables = {{"XDG_RUNTIME_DIR", c.runtime(folders)}};
    Bridge bridge(options);
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());
    sendEnter(5);
    EXPECT_TRUE(bridge.process->waitForOutput("channel = 5, enter", 5s)) << bridge.process->out();
    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();

    const std::string line = std::string("[warning] ofApp: no hub link for client OUTPUT: ") + c.words +
                             "; the bridge runs without the hub\n";
    EXPECT_EQ(bridge.process->out(), line + "/x/5: i:3\nchannel = 5, enter");
    EXPECT_EQ(bridge.process->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Reasons, BridgeHubLink, ::testing::ValuesIn(linkCases()),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });
