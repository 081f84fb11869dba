// The flood's sender: 16-byte OSC messages to a loopback port at a paced rate.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

// "/flood" with one int32, the sequence number: 16 bytes.
struct Datagram {
    // Bytes 0–7 hold the address padded with NULs to a multiple of four, 8–11 the type tag ",i",
    // and 12–15 the int32, which stays zero until setNumber.
    char bytes[16] = {'/', 'f', 'l', 'o', 'o', 'd', 0, 0, ',', 'i', 0, 0};
    void setNumber(uint32_t n) {
        // OSC integers are big-endian: 5 becomes 00 00 00 05 at offsets 12–15.
        uint32_t be = htonl(n);
        std::memcpy(bytes + 12, &be, 4);
    }
};

class Sender {
public:
    Sender() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        int size = 8 * 1024 * 1024;
        // Asks for an 8 MiB send buffer so that batches can queue up in it.
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    ~Sender() { close(fd); }

    // Must come before send or flood, which address every datagram to target.
    void to(int port) {
        target = {};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // True only when all 16 bytes left as one datagram.
    bool send(const Datagram& d) {
        return sendto(fd, d.bytes, sizeof d.bytes, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) ==
               static_cast<ssize_t>(sizeof d.bytes);
    }

    // Sends count messages numbered 0.. at rate per second, in batches of one system call
    // each when behind; returns the rate achieved.
    double flood(long count, long rate) {
        constexpr int batch = 64;
        Datagram d[batch];
        iovec parts[batch];
        mmsghdr headers[batch];
        for (int i = 0; i < batch; ++i) {
            parts[i] = {d[i].bytes, sizeof d[i].bytes};
            headers[i] = {};
            // Each header points at target and at its own datagram, so setNumber and a later to()
            // take effect without rebuilding the headers.
            headers[i].msg_hdr.msg_name = &target;
            headers[i].msg_hdr.msg_namelen = sizeof target;
            headers[i].msg_hdr.msg_iov = &parts[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
        for (long sent = 0; sent < count;) {
            double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            // Messages due by now, plus one so that the first goes out at once: at rate 1000,
            // 0.0105 s gives 11, capped at count.
            long due = std::min(count, static_cast<long>(elapsed * static_cast<double>(rate)) + 1);
            if (sent >= due) {
                // Below 200,000 a second the loop sleeps; above that it spins to keep pace.
                if (rate < 200000) std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            int n = static_cast<int>(std::min<long>(batch, due - sent));
            for (int i = 0; i < n; ++i) d[i].setNumber(static_cast<uint32_t>(sent + i));
            int done = sendmmsg(fd, headers, static_cast<unsigned>(n), 0);
            // A short or failed sendmmsg advances only by what went out, and the unsent numbers
            // are written again next round.
            if (done > 0) sent += done;
        }
        double took = std::chrono::duration<double>(Clock::now() - start).count();
        return static_cast<double>(count) / took;
    }

private:
    int fd;
    sockaddr_in target{};
};
