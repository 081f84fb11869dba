// UdpPortWatch against real sockets bound with address reuse: the other sockets on a port with
// their owner and process, the warning at the start and at every change, the notice when none
// is left, and the receiver watching a port it shares.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "UdpPortWatch.h"
#include "ofxOscReceiver.h"

namespace {

using namespace std::chrono_literals;

// A UDP socket with address reuse bound to address:port (port 0: one the system chooses).
class ReusingSocket {
public:
    ReusingSocket(const char* address, int port) : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // A port the system chooses for a socket that already reuses could be one another
        // reusing socket holds: reuse goes on after such a bind, so the port is a free one.
        int on = 1;
        if (port != 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &local.sin_addr);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        if (port == 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    ~ReusingSocket() { close(); }
    ReusingSocket(const ReusingSocket&) = delete;
    ReusingSocket& operator=(const ReusingSocket&) = delete;

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int port() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }
    uint64_t inode() const { return UdpPortWatch::inodeOf(fd); }

    int fd;
    bool bound = false;
};

std::string ownProcess() {
    std::ifstream comm("/proc/self/comm");
    std::string command;
    std::getline(comm, command);
    return std::to_string(getpid()) + " (" + command + ")";
}

std::string ownUser() {
    const passwd* entry = getpwuid(geteuid());
    std::string uid = std::to_string(geteuid());
    return entry ? std::string(entry->pw_name) + " (uid " + uid + ")" : uid;
}

// The log lines of the watch, once there are at least n (or after 5 s).
std::vector<LoggedLine> watchLines(const LogCapture& log, std::size_t n) {
    auto end = std::chrono::steady_clock::now() + 5s;
    std::vector<LoggedLine> lines;
    for (;;) {
        lines.clear();
        for (const LoggedLine& l : log.lines())
            if (l.module == "UdpPortWatch") lines.push_back(l);
        if (lines.size() >= n || std::chrono::steady_clock::now() > end) return lines;
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

TEST(UdpPortWatch, SocketsOnGivesTheOtherSocketsOfThePortWithOwnerAndProcess) {
    ReusingSocket own("0.0.0.0", 0);
    ASSERT_TRUE(own.bound);
    EXPECT_TRUE(UdpPortWatch::socketsOn(own.port(), own.inode()).empty());

    ReusingSocket other("127.0.0.1", own.port());
    ASSERT_TRUE(other.bound);
    std::vector<UdpPortWatch::Socket> others = UdpPortWatch::socketsOn(own.port(), own.inode());
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].inode, other.inode());
    EXPECT_EQ(others[0].uid, geteuid());
    EXPECT_EQ(others[0].address, "127.0.0.1");
    EXPECT_TRUE(others[0].processes.empty());
    UdpPortWatch::findProcesses(others);
    EXPECT_EQ(others[0].processes, std::vector<std::string>{ownProcess()});
    EXPECT_EQ(UdpPortWatch::describe(others[0]), "127.0.0.1, user " + ownUser() + ", process " + ownProcess());
    EXPECT_EQ(UdpPortWatch::socketsOn(own.port()).size(), 2u);  // with its own
}

TEST(UdpPortWatch, WarnsAtTheStartAndAtEachChangeAndTellsWhenNoneIsLeft) {
    LogCapture log;
    ReusingSocket own("0.0.0.0", 0);
    ReusingSocket first("0.0.0.0", own.port());
    ASSERT_TRUE(own.bound && first.bound);
    const std::string port = std::to_string(own.port());
    const std::string who = "user " + ownUser() + ", process " + ownProcess();
    UdpPortWatch watch(own.port(), own.inode(), 20ms);
    // Told at once, before any look of the thread.
    std::vector<LoggedLine> lines = watchLines(log, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, OF_LOG_WARNING);
    EXPECT_EQ(lines[0].message, "another socket is bound to UDP port " + port + " (0.0.0.0, " + who +
                                    "): datagrams sent to the port may go to it instead of this receiver");

    ReusingSocket second("127.0.0.1", own.port());
    ASSERT_TRUE(second.bound);
    lines = watchLines(log, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].level, OF_LOG_WARNING);
    EXPECT_EQ(lines[1].message.rfind("2 other sockets are bound to UDP port " + port + " (", 0), 0u) << lines[1].message;
    EXPECT_NE(lines[1].message.find("0.0.0.0, " + who), std::string::npos) << lines[1].message;
    EXPECT_NE(lines[1].message.find("127.0.0.1, " + who), std::string::npos) << lines[1].message;
    // Nothing changes: nothing more is told.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(watchLines(log, 0).size(), 2u);

    first.close();
    second.close();
    lines = watchLines(log, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].level, OF_LOG_NOTICE);
    EXPECT_EQ(lines[2].message, "no other socket is bound to UDP port " + port + " any more");
}

TEST(UdpPortWatch, ReceiverOnAGivenPortTellsOfAnotherSocketThere) {
    ReusingSocket probe("0.0.0.0", 0);  // a port that is free now
    ASSERT_TRUE(probe.bound);
    const int port = probe.port();
    probe.close();
    LogCapture log;
    {
        ReusingSocket other("127.0.0.1", port);
        ASSERT_TRUE(other.bound);
        ofxOscReceiver receiver;
        ASSERT_TRUE(receiver.setup(port));
        std::vector<LoggedLine> lines = watchLines(log, 1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message.rfind("another socket is bound to UDP port " + std::to_string(port) + " (127.0.0.1, ", 0), 0u)
            << lines[0].message;
        receiver.stop();
    }
    // A port the system chooses is the receiver's alone: not watched.
    ofxOscReceiver alone;
    ASSERT_TRUE(alone.setup(0));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(watchLines(log, 0).size(), 1u);
}
