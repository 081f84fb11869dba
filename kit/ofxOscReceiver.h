// Receives OSC over UDP on a listening thread of its own and queues the messages until the
// main thread takes them.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ofxOscMessage.h"

struct ofxOscReceiverSettings {
    int port = 0;                        // 0: any free port (getPort tells which)
    std::size_t maxDatagramSize = 65536; // larger datagrams are dropped; 65536 holds any UDP one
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

    // True when a message is queued. Never blocks.
    bool hasWaitingMessages() const { return waiting.load(std::memory_order_acquire) > 0; }
    // Moves the oldest queued message into message; false when none is queued. Never waits
    // for a message.
    bool getNextMessage(ofxOscMessage& message);

private:
    void listen();             // the listening thread
    void receiveAll();         // reads every datagram the socket holds
    void closeDescriptors();

    int socketFd = -1;                    // the UDP socket; -1 when not listening
    int wakeFd = -1;                      // eventfd that tells the thread to end
    int port = 0;                         // the bound port
    std::vector<char> readBuffer;         // one datagram; only the thread touches it
    std::thread thread;                   // runs listen()
    std::mutex queueMutex;                // guards queue
    std::deque<ofxOscMessage> queue;      // received, not yet taken; oldest first
    std::atomic<std::size_t> waiting{0};  // queue's size, readable without the lock
};
