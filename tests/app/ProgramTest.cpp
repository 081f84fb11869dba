// The whole trigger_bridge program on this test's X server: OSC from Debian's oscsend, port 7001
// held by another process or shared with one, closing by Escape and by the close button, and
// the start without a display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "BridgeProgram.h"
#include "PrivateNetwork.h"
#include "ChildProcess.h"
#include "PrivateFolders.h"
#include "X11Close.h"

namespace {

using namespace std::chrono_literals;

const char* const bindFailure =
    "[error] ofxOscReceiver: couldn't create receiver on port 7001: unable to bind udp socket\n";

}  // namespace

// Each test's bridge gets runtime and config folders of its own: its hub objects meet nobody's.
class TriggerBridge : public ::testing::Test {
protected:
    PrivateFolders folders;
};

TEST_F(TriggerBridge, TracesWhatOscsendSendsAndEndsWithStatus0OnEscape) {
    ASSERT_TRUE(port7001IsFreeForTheBridge());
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
    ASSERT_TRUE(holder.isBound()) << port7001IsFreeForTheBridge().message();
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

// The bridge binds its port with address reuse, so another program (here of the user nobody,
// when the test may play one) can bind it too and take the datagrams: the bridge says so in one
// warning naming that socket's owner, within about a second, and tells when it has gone.
TEST_F(TriggerBridge, WarnsWhenAnotherSocketSharesItsPortAndWhenItHasGone) {
    ASSERT_TRUE(port7001IsFreeForTheBridge());
    Bridge bridge;
    ASSERT_FALSE(bridge.waitForWindow().empty()) << bridge.process->err();
    ASSERT_TRUE(bridge.waitUntilListening());

    int bound[2], release[2];
    ASSERT_EQ(pipe2(bound, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const bool asNobody = geteuid() == 0;
    pid_t sharer = fork();
    ASSERT_GE(sharer, 0);
    if (sharer == 0) {
        close(release[1]);
        if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(7001);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) _exit(2);
        char c = 1;
        if (write(bound[1], &c, 1) != 1) _exit(3);
        while (read(release[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(bound[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(bound[0], &c, 1), 1) << "the other program could not bind the port";
    const std::string owner = asNobody ? "user nobody (uid 65534)" : "user ";
    const std::string warning = "[warning] UdpPortWatch: another socket is bound to UDP port 7001 (0.0.0.0, " + owner;
    EXPECT_TRUE(bridge.process->waitForOutput(warning, 5s)) << bridge.process->out();
    EXPECT_NE(bridge.process->out().find("): datagrams sent to the port may go to it instead of this receiver\n"),
              std::string::npos)
        << bridge.process->out();

    close(release[1]);  // the other program ends
    int status = 0;
    waitpid(sharer, &status, 0);
    close(bound[0]);
    EXPECT_TRUE(bridge.process->waitForOutput("[notice] UdpPortWatch: no other socket is bound to UDP port 7001 any more\n", 5s))
        << bridge.process->out();
    bridge.process->signal(SIGTERM);
    EXPECT_EQ(bridge.waitForExitCode(), 0) << bridge.process->err();
    EXPECT_EQ(occurrences(bridge.process->out(), "[warning] UdpPortWatch:"), 1u) << bridge.process->out();
}
