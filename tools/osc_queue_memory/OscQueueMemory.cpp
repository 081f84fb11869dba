// Benchmark of the receiver's memory under datagrams that are small on the wire and large once
// parsed: 65 KB datagrams of 65,000 nil arguments, sent to a receiver in this process whose
// messages nobody takes. Prints resident memory every second, the peak against the queue's
// bound, and whether every datagram sent was queued or told in a warning.
//
//   osc_queue_memory [--seconds S] [--rate DATAGRAMS_PER_S] [--bound BYTES]
//
// The frames are played as the bridge plays them (the waiting test every 16.7 ms, so that the
// warnings are logged), but no message is ever taken: the queue fills to its bound and stays full.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ofLog.h"
#include "ofxOscReceiver.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double seconds = 30;
    long rate = 1000;                      // datagrams per second
    std::size_t bound = ofxOscReceiverSettings().maxQueuedBytes;
};

// "/nil" and 65,000 nil tags: 65,012 bytes.
std::vector<char> nilDatagram() {
    std::vector<char> d = {'/', 'n', 'i', 'l', 0, 0, 0, 0, ','};
    d.insert(d.end(), 65000, 'N');
    do d.push_back(0); while (d.size() % 4 != 0);
    return d;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    std::string head = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(head, 0) == 0) return std::atol(line.c_str() + head.size());
    return -1;
}

// Adds up what the receiver's warnings tell: datagrams dropped, messages left at the stop.
class CountingChannel : public ofBaseLoggerChannel {
public:
    void log(ofLogLevel level, const std::string& module, const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (module != "ofxOscReceiver" || level != OF_LOG_WARNING) {
            std::fprintf(stderr, "[%s] %s: %s\n", ofGetLogLevelName(level).c_str(), module.c_str(), message.c_str());
            return;
        }
        ++lines;
        if (message.rfind("dropped malformed", 0) == 0 || message.rfind("dropped datagram of", 0) == 0) ++dropped;
        else if (message.rfind("dropped ", 0) == 0) dropped += std::atol(message.c_str() + 8);
        else if (message.rfind("stopped with ", 0) == 0) left += std::atol(message.c_str() + 13);
        if (verbose) std::printf("  warning: %s\n", message.c_str());
    }
    std::mutex mutex;
    long lines = 0, dropped = 0, left = 0;
    bool verbose = true;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            o.seconds = std::max(0.1, std::atof(argv[++i]));
        } else if (a == "--rate" && i + 1 < argc) {
            o.rate = std::max(1L, std::atol(argv[++i]));
        } else if (a == "--bound" && i + 1 < argc) {
            o.bound = static_cast<std::size_t>(std::max(1L, std::atol(argv[++i])));
        } else {
            std::fprintf(stderr, "usage: osc_queue_memory [--seconds S] [--rate DATAGRAMS_PER_S] [--bound BYTES]\n");
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    auto channel = std::make_shared<CountingChannel>();
    ofSetLoggerChannel(channel);
    long startKb = statusKb("VmRSS");

    auto receiver = std::make_unique<ofxOscReceiver>();
    ofxOscReceiverSettings settings;
    settings.maxQueuedBytes = options.bound;
    if (!receiver->setup(settings)) return 1;

    std::atomic<bool> sending{true};
    std::atomic<long> sent{0};
    std::thread sender([&, port = receiver->getPort()] {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<char> d = nilDatagram();
        auto start = Clock::now();
        while (sending) {
            double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (sent.load() >= static_cast<long>(elapsed * static_cast<double>(options.rate)) + 1) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            if (sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(d.size()))
                ++sent;
        }
        close(fd);
    });

    std::printf("65,012-byte datagrams of 65,000 nils at %ld/s for %.0f s, queue bound %zu bytes, nothing taken\n",
                options.rate, options.seconds, options.bound);
    std::printf("%6s %10s %12s\n", "second", "sent", "resident MB");
    auto start = Clock::now();
    auto nextPrint = start + std::chrono::seconds(1);
    int second = 0;
    while (Clock::now() - start < std::chrono::duration<double>(options.seconds)) {
        receiver->hasWaitingMessages();  // a frame that takes nothing
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
        if (Clock::now() >= nextPrint) {
            nextPrint += std::chrono::seconds(1);
            std::printf("%6d %10ld %12.1f\n", ++second, sent.load(), statusKb("VmRSS") / 1024.0);
            std::fflush(stdout);
        }
    }
    sending = false;
    sender.join();
    long peakKb = statusKb("VmHWM");
    receiver.reset();

    double peakMb = peakKb / 1024.0;
    double limitMb = static_cast<double>(options.bound) / (1 << 20) + 100;
    std::printf("resident memory at start %.1f MB, peak %.1f MB; bound + 100 MB: %.1f MB: %s\n",
                startKb / 1024.0, peakMb, limitMb, peakMb <= limitMb ? "under" : "OVER");
    std::lock_guard<std::mutex> lock(channel->mutex);
    std::printf("sent %ld datagrams: %ld told as dropped + %ld messages queued at the stop = %ld (%s)\n", sent.load(),
                channel->dropped, channel->left, channel->dropped + channel->left,
                channel->dropped + channel->left == sent.load() ? "every one accounted for" : "MISMATCH");
    return 0;
}
