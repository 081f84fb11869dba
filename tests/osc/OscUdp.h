// Loopback UDP helpers for the receiver tests: a plain sender and a wait for messages.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "ofxOscReceiver.h"

class UdpSender {
public:
    // The socket is unbound, so the system picks the source port at the first sendto. Copying is
    // deleted because two copies would close the same descriptor.
    explicit UdpSender(int port = 0) : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), port(port) {}
    ~UdpSender() { close(fd); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    bool send(const char* data, std::size_t size) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Success means the whole datagram went out in one call.
        return sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(size);
    }

    int fd;
    int port;
};

// Takes messages until count have arrived or the time is up.
inline std::vector<ofxOscMessage> takeMessages(ofxOscReceiver& receiver, std::size_t count,
                                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The loop returns fewer than count messages when the time runs out, so callers check the
    // size.
    std::vector<ofxOscMessage> taken;
    auto end = std::chrono::steady_clock::now() + limit;
    while (taken.size() < count && std::chrono::steady_clock::now() < end) {
        ofxOscMessage m;
        if (receiver.hasWaitingMessages() && receiver.getNextMessage(m))
            taken.push_back(std::move(m));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return taken;
}
