// Every datagram the receiver gets is taken or told, on real loopback sockets: the queue's bound
// in bytes, datagrams the system drops at a full socket, what is held when the receiver stops,
// and a malformed datagram that meets a full queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OscBytes.h"
#include "OscUdp.h"
#include "ReceiverLog.h"
#include "ofxOscReceiver.h"

namespace {

// One message of nils: each argument costs a whole ofxOscArg once parsed, a few bytes on the wire.
OscBytes nilMessage(const std::string& address, std::size_t nils) {
    OscBytes b;
    b.str(address).str("," + std::string(nils, 'N'));
    return b;
}

// Unterminated type tags: 8 bytes.
OscBytes malformed() { return OscBytes().str("/a").raw(",iii"); }

// Whatever is queued, taken at once, as a frame would.
std::vector<ofxOscMessage> takeQueued(ofxOscReceiver& receiver) {
    std::vector<ofxOscMessage> taken;
    ofxOscMessage m;
    while (receiver.hasWaitingMessages() && receiver.getNextMessage(m)) taken.push_back(std::move(m));
    return taken;
}

}  // namespace

TEST(ofxOscReceiver, BoundsTheMemoryItsQueueHoldsAndDropsWholeDatagrams) {
    ThreadLog log;
    ofxOscReceiver receiver;
    ofxOscReceiverSettings settings;
    settings.maxQueuedBytes = 10 << 20;
    ASSERT_TRUE(receiver.setup(settings));
    UdpSender sender(receiver.getPort());
    // 65 KB on the wire, over 4 MB parsed: two fit, a third does not.
    const OscBytes big = nilMessage("/big", 65000);
    // Its first message would fit in what is left, the two together do not.
    const OscBytes halves = OscBytes::bundle({nilMessage("/half", 20000), nilMessage("/half", 20000)});
    const OscBytes small = OscBytes::intMessage("/small", 1);
    for (const OscBytes* b : {&big, &big, &big, &halves, &small}) ASSERT_TRUE(sender.send(b->bytes(), b->size()));

    receiver.stop();  // everything sent has been read by now, and what it had to tell is told
    auto taken = takeQueued(receiver);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].getAddress(), "/big");
    EXPECT_EQ(taken[1].getAddress(), "/big");
    EXPECT_EQ(taken[2].getAddress(), "/small");
    std::size_t atLeast = 0;  // what the messages taken must have held, at the least
    for (const auto& m : taken) atLeast += sizeof(ofxOscMessage) + m.getNumArgs() * sizeof(ofxOscArg);
    EXPECT_EQ(taken[0].getNumArgs(), 65000u);
    EXPECT_EQ(taken[1].getNumArgs(), 65000u);
    EXPECT_LE(atLeast, settings.maxQueuedBytes);
    EXPECT_EQ(queueFullDrops(log), 2);
    EXPECT_EQ(droppedTold(log), 2);
    for (const auto& l : log.lines())
        EXPECT_NE(l.message.find(" or 10485760 bytes)"), std::string::npos) << l.message;
}

// The socket's buffer holds a few large datagrams, and the listening thread takes a while to
// parse each: a burst overflows the socket in the system, up to its last datagram. The drops
// are told while the receiver runs, with the next datagram it reads, or else when it stops.
TEST(ofxOscReceiver, TellsTheDatagramsTheSystemDroppedAtTheSocket) {
    for (bool laterDatagrams : {true, false}) {
        SCOPED_TRACE(laterDatagrams ? "told while running" : "told at the stop");
        ThreadLog log;
        auto receiver = std::make_unique<ofxOscReceiver>();
        ofxOscReceiverSettings settings;
        settings.receiveBufferSize = 200000;
        ASSERT_TRUE(receiver->setup(settings));
        UdpSender sender(receiver->getPort());
        const OscBytes costly = nilMessage("/costly", 65000);
        long sent = 0;
        for (int i = 0; i < 30; ++i) sent += sender.send(costly.bytes(), costly.size());
        long taken = 0;
        if (laterDatagrams) {
            const OscBytes late = OscBytes::intMessage("/late", 2);
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (sumOf(log, socketLine) == 0 && std::chrono::steady_clock::now() < end) {
                sent += sender.send(late.bytes(), late.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                taken += static_cast<long>(takeQueued(*receiver).size());
            }
            EXPECT_GT(sumOf(log, socketLine), 0) << "nothing told while running";
        }
        taken += static_cast<long>(takeQueued(*receiver).size());
        receiver.reset();
        EXPECT_GT(sumOf(log, socketLine), 0);
        EXPECT_EQ(taken + droppedTold(log) + sumOf(log, stoppedLine), sent)
            << "taken " << taken << ", told " << droppedTold(log) << ", left " << sumOf(log, stoppedLine);
        for (const auto& l : log.lines()) {
            if (countIn(l.message, socketLine) < 0) continue;
            EXPECT_NE(l.message.find(" bytes was full"), std::string::npos) << l.message;
        }
    }
}

TEST(ofxOscReceiver, TellsEveryHeldReportWhenItStops) {
    ThreadLog log;
    auto receiver = std::make_unique<ofxOscReceiver>();
    ASSERT_TRUE(receiver->setup(0));
    UdpSender sender(receiver->getPort());
    const OscBytes bad = malformed();
    ASSERT_TRUE(sender.send(bad.bytes(), bad.size()));
    pollUntil(*receiver, [&] { return droppedTold(log) >= 1; });
    ASSERT_EQ(droppedTold(log), 1) << "the first bad datagram is told at once";

    // The next report is due a second later; the receiver goes before that.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(sender.send(bad.bytes(), bad.size()));
    for (int i = 0; i < 10; ++i) {
        OscBytes good = OscBytes::intMessage("/good", i);
        ASSERT_TRUE(sender.send(good.bytes(), good.size()));
    }
    ASSERT_EQ(takeMessages(*receiver, 10).size(), 10u);
    receiver.reset();

    EXPECT_EQ(droppedTold(log), 51);
    EXPECT_EQ(sumOf(log, stoppedLine), 0);
    for (const auto& l : log.lines()) {
        EXPECT_EQ(l.thread, std::this_thread::get_id()) << l.message;
        EXPECT_EQ(l.message.find("stopped with"), std::string::npos) << "nothing was left: " << l.message;
    }
}

TEST(ofxOscReceiver, CountsEveryDatagramBeyondAFullQueueAndWhatIsLeftAtTheEnd) {
    ThreadLog log;
    auto receiver = std::make_unique<ofxOscReceiver>();
    ofxOscReceiverSettings settings;
    settings.maxQueuedMessages = 5;
    ASSERT_TRUE(receiver->setup(settings));
    UdpSender sender(receiver->getPort());
    const int sent = 100;
    for (int i = 0; i < sent; ++i) {
        OscBytes b = OscBytes::intMessage("/q", i);
        ASSERT_TRUE(sender.send(b.bytes(), b.size()));
    }
    receiver->stop();  // the queue stays takeable, so nothing is said about it yet
    EXPECT_EQ(queueFullDrops(log), sent - 5);
    EXPECT_EQ(sumOf(log, stoppedLine), 0);

    ofxOscMessage m;
    ASSERT_TRUE(receiver->getNextMessage(m));
    ASSERT_TRUE(receiver->getNextMessage(m));
    EXPECT_EQ(m.getArgAsInt32(0), 1);
    receiver.reset();
    EXPECT_EQ(sumOf(log, stoppedLine), 3);
    EXPECT_EQ(queueFullDrops(log), sent - 5);
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message, "stopped with 3 messages queued and not taken");
}

TEST(ofxOscReceiver, CountsAMalformedDatagramAsMalformedWhenTheQueueIsFull) {
    struct Case {
        const char* name;
        std::size_t maxMessages;
        std::size_t maxBytes;
        OscBytes fill;  // fills the queue alone
    };
    const Case cases[] = {
        {"full by count", 1, 64 << 20, OscBytes::intMessage("/fill", 1)},
        {"full by bytes", 524288, 1 << 20, nilMessage("/fill", 10000)},
    };
    for (const auto& c : cases) {
        ThreadLog log;
        ofxOscReceiver receiver;
        ofxOscReceiverSettings settings;
        settings.maxQueuedMessages = c.maxMessages;
        settings.maxQueuedBytes = c.maxBytes;
        ASSERT_TRUE(receiver.setup(settings));
        UdpSender sender(receiver.getPort());
        const OscBytes bad = malformed();
        for (const OscBytes* b : {&c.fill, &bad, &c.fill}) ASSERT_TRUE(sender.send(b->bytes(), b->size()));
        receiver.stop();

        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0].message.rfind("dropped malformed datagram of 8 bytes from 127.0.0.1:", 0), 0u)
            << c.name << ": " << lines[0].message;
        EXPECT_EQ(countIn(lines[1].message, queueFullLine), 1) << c.name << ": " << lines[1].message;
        EXPECT_EQ(takeQueued(receiver).size(), 1u) << c.name;
    }
}

// A sender that goes on while the receiver stops: what reaches the socket after the receiver has
// read it for the last time is counted, not lost without a word.
TEST(ofxOscReceiver, TellsTheDatagramsThatArriveWhileItStops) {
    ThreadLog log;
    long stopping = 0;
    for (int round = 0; round < 5 && stopping == 0; ++round) {
        auto receiver = std::make_unique<ofxOscReceiver>();
        ASSERT_TRUE(receiver->setup(0));
        std::atomic<bool> flooding{true};
        std::thread flood([&, port = receiver->getPort()] {
            UdpSender sender(port);
            OscBytes b = OscBytes::intMessage("/flood", 1);
            while (flooding) sender.send(b.bytes(), b.size());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        receiver.reset();
        flooding = false;
        flood.join();
        stopping = sumOf(log, stoppingLine);
    }
    EXPECT_GT(stopping, 0);
}
