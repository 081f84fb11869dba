// The other sockets on a UDP port, read from the system's socket tables, and the thread that
// looks at them about once a second.
#include "UdpPortWatch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ofLog.h"

namespace {

// The module name under which the watch's notices and warnings are logged.
const char* const logModule = "UdpPortWatch";

// The address of a table's "ADDR:PORT" field: the kernel prints the address's 32-bit words in
// hex as they lie in memory, so each is read back into memory the same way.
std::string addressOf(const std::string& hex) {
    const std::size_t words = hex.size() / 8;
    if (words != 1 && words != 4) return hex;
    uint32_t raw[4] = {};
    for (std::size_t i = 0; i < words; ++i) raw[i] = static_cast<uint32_t>(std::strtoul(hex.substr(i * 8, 8).c_str(), nullptr, 16));
    char text[INET6_ADDRSTRLEN] = {};
    // When conversion fails, the raw hex is shown instead of nothing.
    if (!inet_ntop(words == 1 ? AF_INET : AF_INET6, raw, text, sizeof text)) return hex;
    return text;
}

// The reentrant lookup is used because look() also runs on the watch's own thread. An unknown uid,
// or an entry too large for the 1024-byte buffer, yields "", and describe then prints the bare
// uid.
std::string userName(unsigned uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return "";
    return found->pw_name;
}

}  // namespace

// Both tables are read the same way. A table that cannot be opened yields no lines, and a line
// whose fields do not parse is skipped.
std::vector<UdpPortWatch::Socket> UdpPortWatch::socketsOn(int port, uint64_t ownInode) {
    std::vector<Socket> found;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned uid = 0;
            long timeout = 0;
            uint64_t inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            std::size_t colon = local.find(':');
            if (colon == std::string::npos) continue;
            // The port follows the colon in hex. Example: "0100007F:1F90" is port 8080. The
            // caller's own socket is left out by its inode.
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) != port || inode == ownInode) continue;
            Socket s;
            s.inode = inode;
            s.uid = uid;
            s.address = addressOf(local.substr(0, colon));
            found.push_back(std::move(s));
        }
    }
    return found;
}

// Every numeric /proc entry is a process. Each of its descriptor links reading "socket:[N]" is
// matched against the sockets' inodes. Cost grows with all processes and descriptors, hence only
// when needed.
void UdpPortWatch::findProcesses(std::vector<Socket>& sockets) {
    if (sockets.empty()) return;
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // strtol must consume the whole name, so entries such as "self" are skipped.
        if (pid <= 0 || *end != '\0') continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        DIR* fds = opendir((base + "/fd").c_str());
        if (!fds) continue;  // another user's, unless we are root
        std::string command;
        while (dirent* fd = readdir(fds)) {
            char target[64];
            ssize_t n = readlinkat(dirfd(fds), fd->d_name, target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (std::strncmp(target, "socket:[", 8) != 0) continue;
            uint64_t inode = std::strtoull(target + 8, nullptr, 10);
            for (Socket& s : sockets) {
                if (s.inode != inode) continue;
                // The command name is read at most once per process, and only when that process
                // holds a matched socket.
                if (command.empty()) {
                    std::ifstream comm(base + "/comm");
                    std::getline(comm, command);
                }
                std::string holder = std::string(entry->d_name) + " (" + command + ")";
                // A process holding the same socket through several descriptors is listed once.
                if (std::find(s.processes.begin(), s.processes.end(), holder) == s.processes.end())
                    s.processes.push_back(holder);
            }
        }
        closedir(fds);
    }
    closedir(proc);
}

// The word "process" is used for one holder and "processes" for several. A socket with no visible
// holder gets no process part.
std::string UdpPortWatch::describe(const Socket& socket) {
    std::string text = socket.address + ", user ";
    std::string name = userName(socket.uid);
    text += name.empty() ? std::to_string(socket.uid) : name + " (uid " + std::to_string(socket.uid) + ")";
    for (std::size_t i = 0; i < socket.processes.size(); ++i)
        text += (i == 0 ? (socket.processes.size() == 1 ? ", process " : ", processes ") : ", ") + socket.processes[i];
    return text;
}

// A negative fd or a failed fstat yields 0.
uint64_t UdpPortWatch::inodeOf(int fd) {
    struct stat st {};
    return fd >= 0 && fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// The first look runs in the constructor before the thread exists. The first warning is therefore
// logged before the constructor returns, and told is never touched by two threads at once.
UdpPortWatch::UdpPortWatch(int p, uint64_t own, std::chrono::milliseconds every)
    : port(p), ownInode(own), period(every) {
    look();  // the start is told before anything arrives
    thread = std::thread(&UdpPortWatch::run, this);
}

// stopping is set under the mutex before notifying, so run's wait predicate cannot miss it between
// its check and its sleep.
UdpPortWatch::~UdpPortWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    if (thread.joinable()) thread.join();
}

// wait_for returns false on timeout, which triggers another look, and true once stopping is set.
// The lock is released during look() so the destructor never waits for a /proc walk to take the
// mutex.
void UdpPortWatch::run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!wake.wait_for(lock, period, [this] { return stopping; })) {
        lock.unlock();
        look();
        lock.lock();
    }
}

// The other sockets are compared as a sorted, duplicate-free inode list, so table order and
// changed holders cause no new log. Example: told {12, 40}, now {40} logs a warning naming one
// socket.
void UdpPortWatch::look() {
    std::vector<Socket> others = socketsOn(port, ownInode);
    std::vector<uint64_t> inodes;
    for (const Socket& s : others) inodes.push_back(s.inode);
    std::sort(inodes.begin(), inodes.end());
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
    if (inodes == told) return;
    told = inodes;
    // Reached only when the list changed, so the notice is logged only after there were others. An
    // empty first look equals the empty told and logs nothing.
    if (others.empty()) {
        ofLogNotice(logModule) << "no other socket is bound to UDP port " << port << " any more";
        return;
    }
    // Processes are looked up only when a warning is about to be written.
    findProcesses(others);
    std::string list;
    for (const Socket& s : others) list += (list.empty() ? "" : "; ") + describe(s);
    const bool one = others.size() == 1;
    ofLogWarning(logModule) << (one ? "another socket is" : std::to_string(others.size()) + " other sockets are")
                            << " bound to UDP port " << port << " (" << list << "): datagrams sent to the port may go to "
                            << (one ? "it" : "them") << " instead of this receiver";
}
