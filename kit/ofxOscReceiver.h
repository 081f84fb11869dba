// Receives OSC over UDP on a listening thread of its own and queues the messages until the
// main thread takes them. The queue is bounded; what the thread has to complain about (bad
// datagrams, drops) is logged by the thread that takes the messages, a few lines per second.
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

#include "ofxOscMessage.h"

struct ofxOscReceiverSettings {
    int port = 0;                        // 0: any free port (getPort tells which)
    std::size_t maxDatagramSize = 65536; // larger datagrams are dropped; 65536 holds any UDP one
    // Datagrams whose messages would not fit are dropped whole and counted. The default is about
    // two seconds of trace into a terminal (one into a pipe), far beyond any real sender's burst,
    // and some 70 MB of messages.
    std::size_t maxQueuedMessages = 524288;
};

class ofxOscReceiver {
public:
    ofxOscReceiver() = default;
    ~ofxOscReceiver();  // stops the thread, closes the socket, drops what is still queued
    ofxOscReceiver(const ofxOscReceiver&) = delete;
    ofxOscReceiver& operator=(const ofxOscReceiver&) = delete;

    // Binds a UDP socket on all local addresses (address reuse on) and starts listening.
    // On failure logs why and returns false; the receiver then stays without a socket.
    bool setup(int port);
    bool setup(const ofxOscReceiverSettings& settings);
    void stop();  // closes the socket and joins the thread; queued messages stay takeable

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
        std::string failure;               // the thread stopped listening: why
    };

    void listen();             // the listening thread
    void receiveAll();         // reads every datagram the socket holds
    void closeDescriptors();
    // Listening thread: a bad datagram (or a failed read), described by detail() while few have
    // been told in full; beyond those, datagrams are counted.
    void reportBad(const std::function<std::string()>& detail, bool isDatagram = true);
    void reportQueueFull();   // listening thread: a datagram dropped at the queue's limit
    void logReports() const;  // taking thread: what is held, at most once per second

    int socketFd = -1;                    // the UDP socket; -1 when not listening
    int wakeFd = -1;                      // eventfd that tells the thread to end
    int port = 0;                         // the bound port
    std::size_t datagramSize = 0;         // the largest datagram read whole
    std::size_t queueLimit = 0;           // the most messages queued at once
    std::unique_ptr<char[]> readBuffers;  // datagrams of one read; only the thread touches them
    std::thread thread;                   // runs listen()
    std::mutex queueMutex;                // guards queue
    std::deque<ofxOscMessage> queue;      // received, not yet taken; oldest first
    std::atomic<std::size_t> waiting{0};  // queue's size, readable without the lock
    mutable std::mutex reportMutex;       // guards reports
    mutable Reports reports;
    mutable std::atomic<bool> reportsHeld{false};  // reports holds something
    mutable Clock::time_point nextReport{};        // taking thread only: when it may log again
};
