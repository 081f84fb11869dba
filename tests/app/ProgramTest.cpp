// The whole trigger_bridge program on this test's X server: OSC from Debian's oscsend, port 7001
// held by another process, closing by Escape and by the close button, a screenshot of the
// window, and the start without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BridgeProgram.h"
#include "ChildProcess.h"
#include "PrivateFolders.h"
#include "X11Close.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const bindFailure =
    "[error] ofxOscReceiver: couldn't create receiver on port 7001: unable to bind udp socket\n";

}  // namespace

// Each test's bridge gets runtime and config folders of its own: its hub objects meet nobody's.
class TriggerBridge : public ::testing::Test {
protected:
    PrivateFolders folders;
};

TEST_F(TriggerBridge, TracesWhatOscsendSendsAndEndsWithStatus0OnEscape) {
    if (!port7001IsFree()) GTEST_SKIP() << "UDP port 7001 is in use by another process";
    Bridge bridge;
    ASSERT_TRUE(bridge.process->started());
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());

    struct Send {
        std::vector<std::string> message;  // address, types, values, as oscsend takes them
        std::string console;
    };
    const Send sends[] = {
        {{"/x/5", "i", "3"}, "/x/5: i:3\nchannel = 5, enter"},
        {{"/x/5", "i", "4"}, "/x/5: i:4\n"},
        {{"/x/5", "f", "3"}, "/x/5: f:3\n"},
        {{"/m", "ifs", "1", "0.5", "go"}, "/m: i:1 f:0.5 s:go\n"},
        {{"/x/5", "h", "3"}, "/x/5: h:unhandled argument type h\n"},
        {{"/x/5", "T"}, "/x/5: T:unhandled argument type T\n"},
        {{"//7", "i", "3"}, "//7: i:3\nchannel = 7, enter"},
        {{"/x/5", "ii", "3", "4"}, "/x/5: i:3 i:4\n"},
    };
    std::string expected;
    for (const Send& s : sends) {
        std::vector<std::string> argv = {"oscsend", "localhost", "7001"};
        argv.insert(argv.end(), s.message.begin(), s.message.end());
        CommandResult sent = runCommand(argv);
        ASSERT_EQ(sent.exitCode, 0) << "oscsend failed: " << sent.err;
        expected += s.console;
        // Each line shows within a frame or so: the kit flushes the console after every update.
        EXPECT_TRUE(bridge.process->waitForOutput(expected, 5s)) << bridge.process->out();
    }

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_EQ(bridge.process->out(), expected);
    EXPECT_EQ(bridge.process->err().find("[error]"), std::string::npos) << bridge.process->err();
    EXPECT_EQ(bridge.process->err().find("[fatal]"), std::string::npos) << bridge.process->err();
}

TEST_F(TriggerBridge, PortTakenLogsOneErrorRunsOnAndEndsWithStatus0OnTheCloseButton) {
    PortHolder holder;
    if (!holder.isBound()) GTEST_SKIP() << "UDP port 7001 is in use by another process";
    Bridge bridge;
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.process->waitForError(bindFailure, 10s)) << bridge.process->err();

    // Some seconds of frames later: still running, still one error, nothing traced.
    CommandResult sent = runCommand({"oscsend", "localhost", "7001", "/x/5", "i", "3"});
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_TRUE(holder.receivesWithin(2s));  // the message went to the port's holder
    bridge.process->collect(1s);
    EXPECT_TRUE(bridge.process->isRunning());
    EXPECT_EQ(occurrences(bridge.process->err(), bindFailure), 1u) << bridge.process->err();
    EXPECT_EQ(bridge.process->out(), "");

    ASSERT_TRUE(sendX11CloseRequest(std::strtoul(window.c_str(), nullptr, 10)));
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_EQ(occurrences(bridge.process->err(), bindFailure), 1u) << bridge.process->err();
    EXPECT_EQ(bridge.process->out(), "");
}

TEST_F(TriggerBridge, ScreenshotShowsThe640By480Window) {
    Bridge bridge;
    std::string window = bridge.waitForWindow();
    ASSERT_FALSE(window.empty()) << bridge.process->err();

    CommandResult info = runCommand({"xwininfo", "-id", window});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Map State: IsViewable"), std::string::npos) << info.out;
    const int width = xwininfoValue(info.out, "Width");
    const int height = xwininfoValue(info.out, "Height");
    const int left = xwininfoValue(info.out, "Absolute upper-left X");
    const int top = xwininfoValue(info.out, "Absolute upper-left Y");
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    ASSERT_GE(left, 0);
    ASSERT_GE(top, 0);

    // The window's first frame may still be on its way: take shots until it shows.
    const std::vector<int> background = {60, 60, 60};  // the kit's clear colour
    const std::string shot = bridge.folder.path + "/screen.ppm";
    Image image;
    auto end = std::chrono::steady_clock::now() + 10s;
    bool drawn = false;
    while (!drawn && std::chrono::steady_clock::now() < end) {
        CommandResult taken = runCommand({"import", "-window", "root", "-depth", "8", "ppm:" + shot});
        ASSERT_EQ(taken.exitCode, 0) << taken.err;
        ASSERT_TRUE(readPpm(shot, image));
        drawn = image.at(left + width / 2, top + height / 2) == background;
        if (!drawn) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(drawn);
    // The drawn area is the window, exactly: every edge pixel inside, the next ones outside.
    for (int x : {left, left + width / 2, left + width - 1}) {
        for (int y : {top, top + height / 2, top + height - 1}) EXPECT_EQ(image.at(x, y), background) << x << "," << y;
    }
    ASSERT_LT(left + width, image.width);
    ASSERT_LT(top + height, image.height);
    EXPECT_NE(image.at(left + width, top + height / 2), background);
    EXPECT_NE(image.at(left + width / 2, top + height), background);

    // Kept in the build tree for a look by eye.
    fs::create_directories(TB_BINARY_DIR "/screenshots");
    runCommand({"convert", shot, TB_BINARY_DIR "/screenshots/trigger_bridge.png"});

    pressEscape(window);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
}

TEST_F(TriggerBridge, WithoutADisplayOneFatalErrorAndStatus0) {
    ChildProcess::Options options;
    options.unsetVariables = {"DISPLAY", "WAYLAND_DISPLAY"};
    Bridge bridge(options);
    EXPECT_EQ(bridge.waitForExitCode(), 0);
    const std::string& err = bridge.process->err();
    EXPECT_EQ(occurrences(err, "\n"), 1u) << err;
    EXPECT_EQ(err.rfind("[fatal] ofAppGLFWWindow: couldn't open the 640x480 window:", 0), 0u) << err;
    EXPECT_NE(err.find("DISPLAY"), std::string::npos) << err;
    EXPECT_EQ(bridge.process->out(), "");
}
