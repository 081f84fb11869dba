// Entering a network and mount namespace of its own at the start of a test process: as root
// directly, else inside a user namespace that maps this user to itself; loopback brought up and
// a fresh tmpfs on /dev/shm. The checks that name what holds the bridge's port and objects.
#include "PrivateNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "BridgeProgram.h"
#include "UdpPortWatch.h"

namespace {

bool writeAll(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool loopbackUp() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// "" once entered, else why not; the process is then where it was.
std::string enter() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    int original = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        std::string direct = failed("unshare");
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
            if (original >= 0) close(original);
            return direct + "; in a user namespace: " + failed("unshare");
        }
        // This user stays itself inside; the namespace gives it the right to set up the others.
        if (!writeAll("/proc/self/setgroups", "deny") ||
            !writeAll("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
            !writeAll("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
            if (original >= 0) close(original);
            return failed("mapping the user into its namespace");
        }
    }
    if (!loopbackUp()) {
        std::string why = failed("bringing up the loopback of its own network");
        if (original >= 0 && setns(original, CLONE_NEWNET) != 0) why += " (and the network it came from is lost)";
        if (original >= 0) close(original);
        return why;
    }
    if (original >= 0) close(original);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=1777") != 0)
        return failed("a network of its own, but no /dev/shm of its own");
    return "";
}

const PrivateNetwork& entered = privateNetwork();

}  // namespace

const PrivateNetwork& privateNetwork() {
    static const PrivateNetwork network = [] {
        PrivateNetwork n;
        n.whyNot = enter();
        n.entered = n.whyNot.empty();
        return n;
    }();
    return network;
}

::testing::AssertionResult port7001IsFreeForTheBridge() {
    if (port7001IsFree()) return ::testing::AssertionSuccess();
    std::vector<UdpPortWatch::Socket> holders = UdpPortWatch::socketsOn(7001);
    UdpPortWatch::findProcesses(holders);
    std::string list;
    for (const UdpPortWatch::Socket& s : holders) list += (list.empty() ? "" : "; ") + UdpPortWatch::describe(s);
    return ::testing::AssertionFailure() << "UDP port 7001 is held by " << (list.empty() ? "another program" : list)
                                         << ", and this test, which needs it, has no network of its own ("
                                         << privateNetwork().whyNot << "): stop that program and run it again";
}

::testing::AssertionResult outputBlocksAreFreeForTheBridge() {
    if (!outputBlocksHeld()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "another hub or bridge holds the hub objects /dev/shm/OUTPUT_*, and this "
                                            "test, which needs them, has no /dev/shm of its own ("
                                         << privateNetwork().whyNot << "): stop it and run the test again";
}
