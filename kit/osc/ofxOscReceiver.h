// Receives OSC over UDP on a listening thread of its own and queues the messages until the
// main thread takes them. The queue is bounded; what the thread has to complain about (bad
// datagrams, drops in the queue or at the socket) is logged by the thread that takes the
// messages, a few lines per second, and all that is still held when the receiver stops.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UdpPortWatch.h"
#include "ofxOscMessage.h"

struct ofxOscReceiverSettings {
    int port = 0;                        // 0: any free port, the receiver's alone (getPort tells which)
    std::size_t maxDatagramSize = 65536; // larger datagrams are dropped; 65536 holds any UDP one
    // Datagrams whose messages would not fit are dropped whole and counted. The count's default
    // is about two seconds of trace into a terminal (one into a pipe), far beyond any real
    // sender's burst.
    std::size_t maxQueuedMessages = 524288;
    // The memory the queued messages may hold, each counted with its address, its arguments and
    // their texts (ofxOscMessage::getMemorySize) and its place in the queue. 64 MiB: some
    // 440,000 messages of one int, or 15 of 65,000 nils.
    std::size_t maxQueuedBytes = 64 << 20;
    // What the queued messages may cost the taker to trace, in ofxOscMessage::getCost: little
    // enough that a frame loop with 8 ms a frame for them takes it all within a few tenths of a
    // second, so that no message waits longer behind a flood. 65536: 32,768 messages of one small
    // argument, one of 65,000 nils, 16 of 65,000 bytes.
    std::size_t maxQueuedCost = 65536;
    // The socket's receive buffer as asked of the system (Linux doubles it for its bookkeeping);
    // 0: 8 MB, or the system's limit when that is higher.
    int receiveBufferSize = 0;
};

class ofxOscReceiver {
public:
    ofxOscReceiver();
    // Stops, then tells in one line how many messages were still queued, which go with it.
    ~ofxOscReceiver();
    ofxOscReceiver(const ofxOscReceiver&) = delete;
    ofxOscReceiver& operator=(const ofxOscReceiver&) = delete;

    // Binds a UDP socket on all local addresses (address reuse on, unless the system is to
    // choose the port) and starts listening. With reuse, other sockets may bind the port too and
    // take datagrams meant for this one: a warning names them, at once and whenever they change
    // (UdpPortWatch), until the receiver stops.
    // On failure logs why and returns false; the receiver then stays without a socket.
    bool setup(int port);
    bool setup(const ofxOscReceiverSettings& settings);
    // Reads what the socket still holds (for at most a second, then the rest is counted), closes
    // it and joins the thread, and logs every report still held; queued messages stay takeable.
    void stop();

    bool isListening() const { return socketFd >= 0; }
    int getPort() const { return port; }  // the bound port; 0 when not listening

    // True when a message is queued; a datagram's messages become waiting all at once. Never
    // waits for a message. This is the taking thread's call in every frame, so it is also where
    // the listening thread's warnings are logged: never between two lines the taker prints.
    bool hasWaitingMessages() const;
    // Moves the oldest queued message into message; false when none is queued. Never waits
    // for a message.
    bool getNextMessage(ofxOscMessage& message);

private:
    using Clock = std::chrono::steady_clock;
    // What the listening thread has to tell, held until the taking thread logs it.
    struct Reports {
        std::vector<std::string> details;  // the first bad datagrams, in full
        uint64_t moreBad = 0;              // bad datagrams beyond those
        uint64_t queueFull = 0;            // datagrams dropped at the queue's limit
        uint64_t socketFull = 0;           // datagrams the system dropped at the full socket
        uint64_t stopping = 0;             // datagrams refused while the receiver stopped
        std::string failure;               // the thread stopped listening: why
    };
    // A message in the queue with the memory it holds there and what it costs the taker.
    struct Queued {
        ofxOscMessage message;
        std::size_t bytes;
        std::size_t cost;
    };
    struct Batch;  // the datagrams of one read

    void listen();  // the listening thread
    // Takes the datagrams the socket holds, those of a read already made first; true once the
    // socket is empty. Between two datagrams `enough` is asked, and when it says so, false: the
    // rest wait for the next call.
    bool receiveAll(const std::function<bool()>& enough);
    // Takes one datagram of the batch into `received`: queued, or dropped and reported. With
    // `discard`, it is only counted as one that came while the receiver stopped.
    void receiveDatagram(int index, bool discard, std::vector<Queued>& received, std::size_t& receivedBytes,
                         std::size_t& receivedCost);
    void closeDescriptors();
    // Listening thread: a bad datagram (or a failed read), described by detail() while few have
    // been told in full; beyond those, datagrams are counted.
    void reportBad(const std::function<std::string()>& detail, bool isDatagram = true);
    void reportQueueFull();   // listening thread: a datagram dropped at the queue's limit
    // Listening thread: the system's count of datagrams dropped at the socket, as it came with
    // a datagram; what it grew by since the last one is told.
    void noteSocketDrops(uint32_t count);
    // Taking thread: what is held, at most once per second unless now.
    void logReports(bool now = false) const;

    int socketFd = -1;                    // the UDP socket; -1 when not listening
    int wakeFd = -1;                      // eventfd that tells the thread to end
    int port = 0;                         // the bound port
    std::size_t datagramSize = 0;         // the largest datagram read whole
    std::size_t queueLimit = 0;           // the most messages queued at once
    std::size_t byteLimit = 0;            // the most memory they hold at once
    std::size_t costLimit = 0;            // the most they cost the taker at once
    int receiveBuffer = 0;                // the socket's receive buffer in bytes, as the system set it
    uint32_t socketDrops = 0;             // the system's drop count last seen; only the thread touches it
    std::unique_ptr<char[]> readBuffers;  // datagrams of one read; only the thread touches them
    std::unique_ptr<Batch> batch;         // their headers, and how far they are taken; likewise
    std::atomic<bool> stopping{false};    // stop() has begun: the thread looks between datagrams
    std::thread thread;                   // runs listen()
    std::mutex queueMutex;                // guards queue
    std::deque<Queued> queue;             // received, not yet taken; oldest first
    std::atomic<std::size_t> waiting{0};  // queue's size, readable without the lock
    std::atomic<std::size_t> queuedBytes{0};  // the memory its messages hold, likewise
    std::atomic<std::size_t> queuedCost{0};   // what they cost the taker, likewise
    mutable std::mutex reportMutex;       // guards reports
    mutable Reports reports;
    mutable std::atomic<bool> reportsHeld{false};  // reports holds something
    mutable Clock::time_point nextReport{};        // taking thread only: when it may log again
    std::unique_ptr<UdpPortWatch> portWatch;       // tells of other sockets on a shared port
};
