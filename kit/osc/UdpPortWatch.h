// Watches who else is bound to a UDP port. A socket bound with address reuse shares its port
// with any other socket that does the same, of any user, and the system then hands each
// datagram to one of them: the watch tells of the others at once and whenever they change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class UdpPortWatch {
public:
    // A UDP socket bound to the port, as the system's socket tables show it.
    struct Socket {
        uint64_t inode = 0;                  // the socket's identity
        unsigned uid = 0;                    // its owner
        std::string address;                 // the local address it is bound to: "0.0.0.0", "::1", ...
        std::vector<std::string> processes;  // "4242 (nc)": those holding it that this process may look into
    };

    // The sockets of /proc/net/udp and udp6 bound to local port `port`, but the one of
    // `ownInode`; their processes are not looked for.
    static std::vector<Socket> socketsOn(int port, uint64_t ownInode = 0);
    // Fills in the processes that hold each socket (a walk over /proc: only when needed).
    static void findProcesses(std::vector<Socket>& sockets);
    // "0.0.0.0, user nobody (uid 65534), process 4242 (nc)"
    static std::string describe(const Socket& socket);
    // The identity of the socket of descriptor fd in those tables; 0 when fd is none.
    static uint64_t inodeOf(int fd);

    // Looks at once and then every `period` on a thread of its own, until destroyed. Logs one
    // warning naming the other sockets when there are some at the first look, and again
    // whenever they change, and one notice when none is left.
    UdpPortWatch(int port, uint64_t ownInode, std::chrono::milliseconds period = std::chrono::seconds(1));
    ~UdpPortWatch();  // stops the thread and joins it
    UdpPortWatch(const UdpPortWatch&) = delete;
    UdpPortWatch& operator=(const UdpPortWatch&) = delete;

private:
    void look();  // compares with what was told last; logs a change
    void run();

    int port;
    uint64_t ownInode;
    std::chrono::milliseconds period;
    std::vector<uint64_t> told;  // the other sockets last told of, sorted; only look() touches it
    std::mutex mutex;            // guards stopping
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};
