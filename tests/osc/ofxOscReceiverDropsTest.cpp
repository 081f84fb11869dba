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
    settings.maxQueuedCost = 1 << 20;  // the bytes are the bound here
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
        EXPECT_NE(l.message.find(" 10485760 bytes or a cost of 1048576)"), std::string::npos) << l.message;
}

// What the queued messages cost the taker to trace is bounded too, in their arguments and bytes
// as well as their number: such a queue never waits long, and what it has no room for is
// dropped whole and told like any full queue.
TEST(ofxOscReceiver, BoundsWhatItsQueuedMessagesCostTheTaker) {
    struct Case {
        const char* name;
        OscBytes costly;  // costs 1 + 1 + 8000 / 16 = 502, or 1 + 500 + 0
    };
    const Case cases[] = {
        {"bytes of a string", OscBytes().str("/s").str(",s").str(std::string(8000, 'x'))},
        {"bytes of the address", OscBytes().str("/" + std::string(7999, 'a')).str(",i").u32(1)},
        {"arguments", nilMessage("/n", 500)},
    };
    for (const auto& c : cases) {
        ThreadLog log;
        ofxOscReceiver receiver;
        ofxOscReceiverSettings settings;
        settings.maxQueuedCost = 1000;
        ASSERT_TRUE(receiver.setup(settings));
        UdpSender sender(receiver.getPort());
        const OscBytes small = OscBytes::intMessage("/small", 1);
        for (const OscBytes* b : {&c.costly, &c.costly, &c.costly, &small}) ASSERT_TRUE(sender.send(b->bytes(), b->size()));
        receiver.stop();
        auto taken = takeQueued(receiver);
        ASSERT_EQ(taken.size(), 2u) << c.name;
        EXPECT_EQ(taken[1].getAddress(), "/small") << c.name;
        std::size_t cost = 0;
        for (const auto& m : taken) cost += m.getCost();
        EXPECT_LE(cost, settings.maxQueuedCost) << c.name;
        EXPECT_EQ(queueFullDrops(log), 2) << c.name;
        for (const auto& l : log.lines())
            EXPECT_NE(l.message.find(" bytes or a cost of 1000)"), std::string::npos) << c.name << ": " << l.message;
    }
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
        settings.maxQueuedCost = 64 << 20;  // every one is parsed, which takes a while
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

// Senders flood a receiver with a small socket buffer while it stops: datagrams queued after fresh
// drops but read only in its last reads tell of a newer drop count than the one it read when it
// began to stop. Every count it tells is what happened, never more than was sent.
TEST(ofxOscReceiver, TellsNoMoreSocketDropsThanWereSentWhateverTheOrderOfTheCounts) {
    const int rounds = 50;
    const int senders = 4;
    for (int round = 0; round < rounds; ++round) {
        ThreadLog log;
        auto receiver = std::make_unique<ofxOscReceiver>();
        ofxOscReceiverSettings settings;
        settings.receiveBufferSize = 8192;
        ASSERT_TRUE(receiver->setup(settings));
        std::vector<OscBytes> messages;
        for (int i = 0; i < 10; ++i) messages.push_back(OscBytes::intMessage("/flood", i));
        const OscBytes bundle = OscBytes::bundle(messages);
        std::atomic<bool> flooding{true};
        std::atomic<long> sent{0};
        std::vector<std::thread> floods;
        for (int k = 0; k < senders; ++k) {
            floods.emplace_back([&, port = receiver->getPort()] {
                UdpSender sender(port);
                while (flooding) sent += sender.send(bundle.bytes(), bundle.size());
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        receiver.reset();
        flooding = false;
        for (std::thread& t : floods) t.join();
        long told = 0;
        for (const auto& l : log.lines()) {
            for (const Summary* s : {&socketLine, &stoppingLine}) {
                long n = countIn(l.message, *s);
                EXPECT_LE(n, sent.load()) << "round " << round << ": " << l.message;
                told += std::max(0L, n);
            }
        }
        ASSERT_LE(told, sent.load()) << "round " << round;
    }
}

// A flood of datagrams that each take a while to parse, into a queue that a taker keeps empty:
// the stop is looked at between any two datagrams, and what the socket still holds is read for
// at most a second, so the stop never takes much longer than that.
TEST(ofxOscReceiver, StopsWithinItsBoundUnderAFloodOfCostlyDatagrams) {
    ThreadLog log;
    ofxOscReceiver receiver;
    ofxOscReceiverSettings settings;
    settings.maxQueuedCost = 64 << 20;  // every one is parsed
    ASSERT_TRUE(receiver.setup(settings));
    std::atomic<bool> flooding{true};
    std::thread flood([&, port = receiver.getPort()] {
        UdpSender sender(port);
        int size = 16 << 20;
        setsockopt(sender.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        const OscBytes costly = nilMessage("/costly", 65000);
        while (flooding) sender.send(costly.bytes(), costly.size());
    });
    std::atomic<bool> taking{true};
    std::thread taker([&] {
        while (taking) {
            takeQueued(receiver);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the socket's buffer is full by now
    auto before = std::chrono::steady_clock::now();
    receiver.stop();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    flooding = false;
    flood.join();
    taking = false;
    taker.join();
    EXPECT_LT(took, 1.5) << "the stop took " << took << " s";
}
