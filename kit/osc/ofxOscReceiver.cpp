// The UDP side of the receiver: socket set-up, the listening thread and the message queue.
// Each datagram is checked whole and then parsed; a bad one is dropped and reported, and so is
// one whose messages the queue has no room for (before it is parsed), and so are those the
// system drops at the socket.
#include "ofxOscReceiver.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "OscPacketCheck.h"
#include "OscPacketParse.h"
#include "ofLog.h"

namespace {

const char* const logModule = "ofxOscReceiver";

// Datagrams taken by one system call.
constexpr unsigned datagramsPerRead = 32;
// When the receiver stops, the socket is read until it is empty, or this long under a flood
// that the system would not hold back; what it holds then is counted unread.
constexpr std::chrono::seconds lastReadLimit(1);

// A flood of bad datagrams is told in full for the first few of each report, then counted.
constexpr std::size_t detailsPerReport = 3;
constexpr std::chrono::seconds reportInterval(1);

// Bursts must not be lost at the socket: ask for this much, or for the system's limit when
// that is higher.
constexpr int wantedReceiveBuffer = 8 * 1024 * 1024;

int systemReceiveBufferLimit() {
    std::ifstream in("/proc/sys/net/core/rmem_max");
    long value = 0;
    in >> value;
    return value > 0 && value < INT32_MAX ? static_cast<int>(value) : 0;
}

// A privileged process may go past the system's limit; anyone else gets up to the limit.
void raiseReceiveBuffer(int fd) {
    int size = std::max(wantedReceiveBuffer, systemReceiveBufferLimit());
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// The system's count of datagrams it dropped for this socket since it was opened.
bool socketDropCount(int fd, uint32_t& count) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof info[0])
        return false;
    count = info[SK_MEMINFO_DROPS];
    return true;
}

// From here on the system drops (and counts) every datagram that arrives, and what the socket
// already holds is all that is left to read.
bool refuseNewDatagrams(int fd) {
    sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    sock_fprog program{1, dropAll};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// The room one message takes in the queue beyond what it holds itself: the size kept beside it,
// and a generous share of the deque's block list and of its blocks' bookkeeping.
constexpr std::size_t queueShare = sizeof(void*) + sizeof(std::size_t);

// A dual-stack socket, so senders on IPv6 and IPv4 loopback both reach us; IPv4 alone where
// the system has no IPv6.
int openSocket() {
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
        int off = 0;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) return fd;
        close(fd);
    }
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

bool bindAll(int fd, int port) {
    sockaddr_storage local{};
    socklen_t length = 0;
    int family = AF_INET;
    socklen_t familyLength = sizeof family;
    getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &familyLength);
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&local);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&local);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *a;
    }
    return bind(fd, reinterpret_cast<sockaddr*>(&local), length) == 0;
}

int boundPort(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

// "127.0.0.1:5000" for a log line (IPv4 senders arrive as mapped IPv6 addresses).
std::string senderText(const sockaddr_storage& from, socklen_t length) {
    char host[NI_MAXHOST] = "?";
    char service[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<const sockaddr*>(&from), length, host, sizeof host, service,
                sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    std::string h = host;
    if (h.rfind("::ffff:", 0) == 0 && h.find('.') != std::string::npos) h = h.substr(7);
    return h + ":" + service;
}

}  // namespace

// The datagrams of one read, and how far the thread has taken them.
struct ofxOscReceiver::Batch {
    // room for the system's drop count that comes with each datagram
    union Control {
        cmsghdr header;
        char bytes[CMSG_SPACE(sizeof(uint32_t))];
    };
    mmsghdr headers[datagramsPerRead];
    iovec parts[datagramsPerRead];
    sockaddr_storage senders[datagramsPerRead];
    Control controls[datagramsPerRead];
    int count = 0;  // datagrams the read gave
    int next = 0;   // the first of them not yet taken
};

ofxOscReceiver::ofxOscReceiver() = default;

ofxOscReceiver::~ofxOscReceiver() {
    stop();
    std::size_t left = queue.size();  // the thread has ended: nobody else touches the queue
    if (left > 0)
        ofLogWarning(logModule) << "stopped with " << left << " message" << (left == 1 ? "" : "s")
                                << " queued and not taken";
}

bool ofxOscReceiver::setup(int p) {
    ofxOscReceiverSettings settings;
    settings.port = p;
    return setup(settings);
}

bool ofxOscReceiver::setup(const ofxOscReceiverSettings& settings) {
    stop();
    auto failure = [&](const char* why) {
        ofLogError(logModule) << "couldn't create receiver on port " << settings.port << ": " << why;
        closeDescriptors();
        return false;
    };
    if (settings.port < 0 || settings.port > 65535) return failure("unable to bind udp socket");
    socketFd = openSocket();
    if (socketFd < 0) return failure("unable to create udp socket");
    int on = 1;
    // Reuse lets a given port be bound again at once. A port the system chooses is never shared:
    // with reuse on, it could choose one that another receiver with reuse already holds.
    if (settings.port != 0) setsockopt(socketFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (settings.receiveBufferSize > 0)
        setsockopt(socketFd, SOL_SOCKET, SO_RCVBUF, &settings.receiveBufferSize, sizeof settings.receiveBufferSize);
    else
        raiseReceiveBuffer(socketFd);
    // Each datagram then brings the system's count of those it dropped for the socket.
    setsockopt(socketFd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    if (!bindAll(socketFd, settings.port)) return failure("unable to bind udp socket");
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) return failure("unable to create the listening thread's wake-up event");
    // left uninitialised: pages the kernel never writes cost no memory
    datagramSize = std::max<std::size_t>(settings.maxDatagramSize, 1);
    queueLimit = std::max<std::size_t>(settings.maxQueuedMessages, 1);
    byteLimit = settings.maxQueuedBytes;
    costLimit = settings.maxQueuedCost;
    socketDrops = 0;
    stopping = false;
    readBuffers.reset(new char[datagramsPerRead * datagramSize]);
    batch = std::make_unique<Batch>();
    try {
        thread = std::thread(&ofxOscReceiver::listen, this);
    } catch (const std::system_error&) {
        return failure("unable to start the listening thread");
    }
    port = boundPort(socketFd);
    if (settings.port != 0) portWatch = std::make_unique<UdpPortWatch>(port, UdpPortWatch::inodeOf(socketFd));
    receiveBuffer = 0;
    socklen_t bufferLength = sizeof receiveBuffer;
    getsockopt(socketFd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &bufferLength);
    ofLogVerbose(logModule) << "listening on port " << port << ", socket receive buffer " << receiveBuffer
                            << " bytes";
    return true;
}

void ofxOscReceiver::stop() {
    portWatch.reset();
    if (thread.joinable()) {
        // Every datagram that reached the socket is then either read or counted by the system.
        uint32_t dropsBefore = 0, dropsAfter = 0;
        bool counted = socketDropCount(socketFd, dropsBefore);
        refuseNewDatagrams(socketFd);
        stopping.store(true, std::memory_order_release);
        uint64_t one = 1;
        // the eventfd counter cannot overflow from one write, so this does not fail
        ssize_t written = write(wakeFd, &one, sizeof one);
        (void)written;
        thread.join();  // it reads what the socket holds before it ends
        counted = counted && socketDropCount(socketFd, dropsAfter);
        if (counted) {
            // The counts only grow (modulo 2^32), but the thread may have read datagrams queued
            // after dropsBefore was read, which told of later drops: what was dropped before the
            // filter and no datagram told of is then nothing, and the rest came while stopping.
            uint32_t told = socketDrops;
            uint32_t untold = static_cast<int32_t>(dropsBefore - told) > 0 ? dropsBefore - told : 0;
            std::lock_guard<std::mutex> lock(reportMutex);
            reports.socketFull += untold;
            reports.stopping += dropsAfter - (told + untold);
            reportsHeld.store(true, std::memory_order_release);
        }
    }
    closeDescriptors();
    if (reportsHeld.load(std::memory_order_acquire)) logReports(true);
}

void ofxOscReceiver::closeDescriptors() {
    if (socketFd >= 0) close(socketFd);
    if (wakeFd >= 0) close(wakeFd);
    socketFd = -1;
    wakeFd = -1;
    port = 0;
}

bool ofxOscReceiver::getNextMessage(ofxOscMessage& message) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queue.empty()) return false;
    message = std::move(queue.front().message);
    queuedBytes.fetch_sub(queue.front().bytes, std::memory_order_relaxed);
    queuedCost.fetch_sub(queue.front().cost, std::memory_order_relaxed);
    queue.pop_front();
    waiting.store(queue.size(), std::memory_order_release);
    return true;
}

bool ofxOscReceiver::hasWaitingMessages() const {
    // The size first: reports made before those messages were queued are then seen as well.
    bool any = waiting.load(std::memory_order_acquire) > 0;
    if (reportsHeld.load(std::memory_order_acquire)) logReports();
    return any;
}

void ofxOscReceiver::logReports(bool now) const {
    Clock::time_point time = Clock::now();
    if (!now && time < nextReport) return;
    Reports taken;
    {
        std::lock_guard<std::mutex> lock(reportMutex);
        std::swap(taken, reports);
        reportsHeld.store(false, std::memory_order_relaxed);
    }
    nextReport = time + reportInterval;
    for (const std::string& detail : taken.details) ofLogWarning(logModule) << detail;
    if (taken.moreBad > 0)
        ofLogWarning(logModule) << "dropped " << taken.moreBad << " more malformed or oversized datagram"
                                << (taken.moreBad == 1 ? "" : "s");
    if (taken.queueFull > 0)
        ofLogWarning(logModule) << "dropped " << taken.queueFull << " datagram" << (taken.queueFull == 1 ? "" : "s")
                                << ": the queue is full (" << queueLimit << " messages, " << byteLimit << " bytes or a cost of "
                                << costLimit << ")";
    if (taken.socketFull > 0)
        ofLogWarning(logModule) << "dropped " << taken.socketFull << " datagram" << (taken.socketFull == 1 ? "" : "s")
                                << " at the socket: its receive buffer of " << receiveBuffer << " bytes was full";
    if (taken.stopping > 0)
        ofLogWarning(logModule) << "dropped " << taken.stopping << " datagram" << (taken.stopping == 1 ? "" : "s")
                                << " that arrived while the receiver was stopping";
    if (!taken.failure.empty()) ofLogError(logModule) << taken.failure;
}

void ofxOscReceiver::reportBad(const std::function<std::string()>& detail, bool isDatagram) {
    std::lock_guard<std::mutex> lock(reportMutex);
    if (reports.details.size() < detailsPerReport)
        reports.details.push_back(detail());
    else if (isDatagram)
        ++reports.moreBad;
    reportsHeld.store(true, std::memory_order_release);
}

void ofxOscReceiver::reportQueueFull() {
    std::lock_guard<std::mutex> lock(reportMutex);
    ++reports.queueFull;
    reportsHeld.store(true, std::memory_order_release);
}

void ofxOscReceiver::noteSocketDrops(uint32_t count) {
    uint32_t grown = count - socketDrops;  // the system's count wraps at 2^32
    if (grown == 0) return;
    socketDrops = count;
    std::lock_guard<std::mutex> lock(reportMutex);
    reports.socketFull += grown;
    reportsHeld.store(true, std::memory_order_release);
}

void ofxOscReceiver::listen() {
    pollfd fds[2] = {{socketFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    auto stopAsked = [this] { return stopping.load(std::memory_order_acquire); };
    for (;;) {
        if (!stopAsked() && poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            std::string why = std::string("listening stopped: poll failed: ") + std::strerror(errno);
            std::lock_guard<std::mutex> lock(reportMutex);
            reports.failure = why;
            reportsHeld.store(true, std::memory_order_release);
            return;
        }
        if (stopAsked()) {
            // stop() has closed the socket to new datagrams: what it holds is still ours, for a
            // while; what is left after that is only counted, which takes no time.
            Clock::time_point end = Clock::now() + lastReadLimit;
            if (!receiveAll([end] { return Clock::now() >= end; })) receiveAll(nullptr);
            return;
        }
        // A flood never keeps stop() waiting: it is looked at between any two datagrams.
        if (fds[0].revents != 0) receiveAll(stopAsked);
    }
}

bool ofxOscReceiver::receiveAll(const std::function<bool()>& enough) {
    Batch& b = *batch;
    bool discard = !enough;  // the last call of a stop whose time is up
    std::vector<Queued> received;  // this read's messages that have room
    std::size_t receivedBytes = 0;
    std::size_t receivedCost = 0;
    auto hand = [&] {
        if (received.empty()) return;
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.insert(queue.end(), std::make_move_iterator(received.begin()), std::make_move_iterator(received.end()));
        queuedBytes.fetch_add(receivedBytes, std::memory_order_relaxed);
        queuedCost.fetch_add(receivedCost, std::memory_order_relaxed);
        waiting.store(queue.size(), std::memory_order_release);
        received.clear();
        receivedBytes = 0;
        receivedCost = 0;
    };
    for (;;) {
        if (b.next == b.count) {
            // The socket is empty only when a read says so: one that gave fewer datagrams may
            // have been made before the stop, and more may have come since.
            hand();
            b.count = b.next = 0;
            for (unsigned i = 0; i < datagramsPerRead; ++i) {
                b.parts[i] = {readBuffers.get() + i * datagramSize, datagramSize};
                b.headers[i] = {};
                msghdr& h = b.headers[i].msg_hdr;
                h.msg_name = &b.senders[i];
                h.msg_namelen = sizeof b.senders[i];
                h.msg_iov = &b.parts[i];
                h.msg_iovlen = 1;
                h.msg_control = b.controls[i].bytes;
                h.msg_controllen = sizeof b.controls[i].bytes;
            }
            // MSG_TRUNC: a datagram's length is its real size even when it did not fit
            int count = recvmmsg(socketFd, b.headers, datagramsPerRead, MSG_DONTWAIT | MSG_TRUNC, nullptr);
            if (count < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    int error = errno;
                    reportBad([error] { return std::string("receive failed: ") + std::strerror(error); }, false);
                }
                return true;
            }
            b.count = count;
            if (count == 0) return true;
        }
        receiveDatagram(b.next++, discard, received, receivedBytes, receivedCost);
        if (!discard && b.next < b.count && enough()) {
            hand();
            return false;
        }
    }
}

void ofxOscReceiver::receiveDatagram(int index, bool discard, std::vector<Queued>& received,
                                     std::size_t& receivedBytes, std::size_t& receivedCost) {
    Batch& b = *batch;
    msghdr& h = b.headers[index].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
            uint32_t drops = 0;
            std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
            noteSocketDrops(drops);
        }
    }
    if (discard) {
        std::lock_guard<std::mutex> lock(reportMutex);
        ++reports.stopping;
        reportsHeld.store(true, std::memory_order_release);
        return;
    }
    const sockaddr_storage& from = b.senders[index];
    const char* data = static_cast<const char*>(b.parts[index].iov_base);
    std::size_t size = b.headers[index].msg_len;
    std::string reason;
    auto malformed = [&] {
        reportBad([&] {
            return "dropped malformed datagram of " + std::to_string(size) + " bytes from " +
                   senderText(from, h.msg_namelen) + ": " + reason;
        });
    };
    OscPacketContents contents;
    if ((h.msg_flags & MSG_TRUNC) != 0 || size > datagramSize) {
        reportBad([&] {
            return "dropped datagram of " + std::to_string(size) + " bytes from " + senderText(from, h.msg_namelen) +
                   ": larger than the receive buffer of " + std::to_string(datagramSize) + " bytes";
        });
        return;
    }
    if (!oscCheckPacket(data, size, &reason, &contents)) {
        malformed();
        return;
    }
    // Never below what the queue holds: the taker may only have taken some meanwhile. The
    // datagram's layout bounds what its messages will hold and tells what they will cost, so
    // one the queue has no room for is dropped before it is parsed.
    std::size_t queued = waiting.load(std::memory_order_relaxed) + received.size();
    std::size_t bytes = queuedBytes.load(std::memory_order_relaxed) + receivedBytes;
    std::size_t cost = queuedCost.load(std::memory_order_relaxed) + receivedCost;
    std::size_t holds = ofxOscMessage::memoryBound(contents.messages, contents.arguments, contents.texts,
                                                   contents.textBytes) +
                        contents.messages * queueShare;
    if (contents.messages > queueLimit - std::min(queued, queueLimit) || holds > byteLimit - std::min(bytes, byteLimit) ||
        contents.cost > costLimit - std::min(cost, costLimit)) {
        reportQueueFull();
        return;
    }
    std::vector<ofxOscMessage> parsed;
    if (!oscParsePacket(data, size, parsed, reason, true)) {
        malformed();
        return;
    }
    for (ofxOscMessage& m : parsed) {
        std::size_t held = m.getMemorySize() + queueShare;
        std::size_t messageCost = m.getCost();
        receivedBytes += held;
        receivedCost += messageCost;
        received.push_back({std::move(m), held, messageCost});
    }
}
