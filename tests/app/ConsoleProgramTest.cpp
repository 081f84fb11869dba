// trigger_bridge with its console on a pseudo-terminal, as in a terminal window: a burst traced
// in one frame reaches the terminal in a few writes, not one per line, and every line arrives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BridgeProgram.h"
#include "PrivateFolders.h"

namespace {

using namespace std::chrono_literals;

// The bridge on the slave side of a new pseudo-terminal; the test reads the master side.
class BridgeOnTerminal {
public:
    explicit BridgeOnTerminal(const std::string& folder) {
        pid_t parent = getpid();
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent || chdir(folder.c_str()) != 0) _exit(126);
            execl(TB_BRIDGE_PATH, TB_BRIDGE_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        if (master >= 0) fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~BridgeOnTerminal() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
    BridgeOnTerminal(const BridgeOnTerminal&) = delete;
    BridgeOnTerminal& operator=(const BridgeOnTerminal&) = delete;

    // Reads what the terminal shows until `count` copies of `part` are there or the time is up.
    bool readUntil(const std::string& part, std::size_t count, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (occurrences(shown, part) < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) < 0) return false;
            char buffer[65536];
            ssize_t n;
            while ((n = read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, static_cast<std::size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return occurrences(shown, part) >= count;
        }
        return true;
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
    std::string shown;
};

// "/t" with the int32 i, as bundle elements: 16 bytes each with their size.
std::vector<char> bundleOf(int first, int count) {
    std::vector<char> b = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = first; i < first + count; ++i) {
        const unsigned char element[16] = {0, 0, 0, 12, '/', 't', 0, 0, ',', 'i', 0, 0,
                                           static_cast<unsigned char>(i >> 24), static_cast<unsigned char>(i >> 16),
                                           static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
        b.insert(b.end(), element, element + sizeof element);
    }
    return b;
}

bool sendTo7001(const std::vector<char>& datagram) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(7001);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool sent = sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(datagram.size());
    close(fd);
    return sent;
}

}  // namespace

TEST(BridgeConsole, ABurstReachesATerminalInAFewWritesAndWhole) {
    if (!port7001IsFree()) GTEST_SKIP() << "UDP port 7001 is in use by another process";
    PrivateFolders folders;
    TempFolder folder;
    std::filesystem::create_directories(folder.path + "/data");
    BridgeOnTerminal bridge(folder.path);
    ASSERT_GT(bridge.pid, 0);
    auto end = std::chrono::steady_clock::now() + 15s;
    while (!port7001IsBound() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(port7001IsBound());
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
