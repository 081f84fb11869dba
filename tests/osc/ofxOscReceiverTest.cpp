// The receiver on real loopback sockets: every argument type, bundles, malformed datagrams,
// oversize datagrams, the queue's limit, the warnings' pace and thread, bind failure and shutdown.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <oscpack/osc/OscOutboundPacketStream.h>

#include "LogCapture.h"
#include "OscBytes.h"
#include "OscUdp.h"
#include "ReceiverLog.h"
#include "ofxOscReceiver.h"

namespace {

// Only warnings from the receiver's own module are counted; each matching line adds the bool's
// value, 0 or 1.
std::size_t receiverWarnings(const LogCapture& log) {
    std::size_t n = 0;
    for (const auto& l : log.lines()) n += l.level == OF_LOG_WARNING && l.module == "ofxOscReceiver";
    return n;
}

// A UDP socket bound to a free port without address reuse, as another program would hold it.
struct PortBlocker {
    // Binding to port 0 lets the system pick a free port, which getsockname then reads back; no
    // address reuse is set, so the receiver's bind to this port must fail.
    PortBlocker() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    // Closing the socket releases the port.
    ~PortBlocker() { close(fd); }
    int fd;
    bool bound = false;
    int port = 0;
};

// A plain bind without reuse succeeds only when no socket holds the port, and the probe socket is
// closed at once, so the port is left as it was found.
bool portIsFree(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Another socket on the port with address reuse asked for, as a second bridge would bind it.
bool reuseBindSucceeds(int port) {
    // With IPV6_V6ONLY off the socket covers IPv4 on the same port; on Linux a second SO_REUSEADDR
    // bind to a UDP port succeeds only if the socket already there set it too, so this reports
    // whether the receiver turned reuse on.
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1, off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Each test gets a receiver on a port the system chose and a sender aimed at that port.
class ofxOscReceiverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(receiver.setup(0));
        ASSERT_GT(receiver.getPort(), 0);
        sender.port = receiver.getPort();
    }
    // A failed ASSERT inside this helper returns only from the helper, so the test body carries on
    // after a failed send.
    void send(const OscBytes& b) { ASSERT_TRUE(sender.send(b.bytes(), b.size())); }
    void send(const osc::OutboundPacketStream& p) { ASSERT_TRUE(sender.send(p.Data(), p.Size())); }

    LogCapture log;  // outlives the receiver, whose thread logs into it
    ofxOscReceiver receiver;
    UdpSender sender;
};

}  // namespace

// One message built with oscpack holding one argument of each of the 15 types, in the order of the
// tag string below.
TEST_F(ofxOscReceiverTest, DeliversEveryArgumentType) {
    char buffer[1024];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    const char blob[] = {1, 2, 0, 3, 4};
    p << osc::BeginMessage("/all") << osc::int32(-7) << osc::int64(-5000000000LL) << 0.25f << 1.5e300
      << "text" << osc::Symbol("sym") << 'c' << osc::MidiMessage(0x90403c7f) << true << false << osc::Nil
      << osc::Infinitum << osc::TimeTag(0x0102030405060708ULL) << osc::Blob(blob, sizeof blob)
      << osc::RgbaColor(0xff8000c0) << osc::EndMessage;
    send(p);

    auto messages = takeMessages(receiver, 1);
    ASSERT_EQ(messages.size(), 1u);
    const ofxOscMessage& m = messages[0];
    EXPECT_EQ(m.getAddress(), "/all");
    const std::string tags = "ihfdsScmTFNItbr";
    ASSERT_EQ(m.getNumArgs(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // The cast works because each argument type's enum value is its tag character.
        EXPECT_EQ(m.getArgType(i), static_cast<ofxOscArgType>(tags[i])) << i;
        EXPECT_EQ(m.getArgTypeName(i), std::string(1, tags[i])) << i;
    }
    EXPECT_EQ(m.getArgAsInt32(0), -7);
    EXPECT_EQ(m.getArgAsInt64(1), -5000000000LL);
    EXPECT_EQ(m.getArgAsFloat(2), 0.25f);
    EXPECT_EQ(m.getArgAsDouble(3), 1.5e300);
    EXPECT_EQ(m.getArgAsString(4), "text");
    EXPECT_EQ(m.getArgAsSymbol(5), "sym");
    EXPECT_EQ(m.getArgAsChar(6), 'c');
    EXPECT_EQ(m.getArgAsMidiMessage(7), 0x90403c7fu);
    EXPECT_TRUE(m.getArgAsBool(8));
    EXPECT_FALSE(m.getArgAsBool(9));
    EXPECT_EQ(m.getArgAsTimetag(12), 0x0102030405060708ULL);
    EXPECT_EQ(m.getArgAsBlob(13), std::string(blob, sizeof blob));
    EXPECT_EQ(m.getArgAsRgbaColor(14), 0xff8000c0u);
    EXPECT_EQ(receiverWarnings(log), 0u);
}

// The second bundle nests three deep; its messages must come out flattened depth-first in element
// order, between the first bundle's and the last plain message.
TEST_F(ofxOscReceiverTest, QueuesBundlesFlattenedInOrder) {
    send(OscBytes::bundle({OscBytes::intMessage("/b1", 1), OscBytes::intMessage("/b2", 2),
                           OscBytes::intMessage("/b3", 3)}));
    send(OscBytes::bundle({OscBytes::intMessage("/n1", 4),
                           OscBytes::bundle({OscBytes::intMessage("/n2", 5),
                                             OscBytes::bundle({OscBytes::intMessage("/n3", 6)})}),
                           OscBytes::intMessage("/n4", 7)}));
    send(OscBytes::intMessage("/last", 8));

    auto messages = takeMessages(receiver, 8);
    const char* addresses[] = {"/b1", "/b2", "/b3", "/n1", "/n2", "/n3", "/n4", "/last"};
    ASSERT_EQ(messages.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(messages[i].getAddress(), addresses[i]);
        EXPECT_EQ(messages[i].getArgAsInt32(0), i + 1);
    }
    // Bundles themselves add no entries to the queue, so nothing is left after the eight messages.
    EXPECT_FALSE(receiver.hasWaitingMessages());
}

// Needs the oscsend command on the PATH; std::system returns 0 only when the command exits with 0,
// and its output is discarded.
TEST_F(ofxOscReceiverTest, ReceivesFromOscsend) {
    std::string command = "oscsend 127.0.0.1 " + std::to_string(receiver.getPort()) +
                          " /m ifsTh 1 0.5 go 9 > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto messages = takeMessages(receiver, 1);
    ASSERT_EQ(messages.size(), 1u);
    const ofxOscMessage& m = messages[0];
    EXPECT_EQ(m.getAddress(), "/m");
    ASSERT_EQ(m.getNumArgs(), 5u);
    EXPECT_EQ(m.getArgAsInt32(0), 1);
    EXPECT_EQ(m.getArgAsFloat(1), 0.5f);
    EXPECT_EQ(m.getArgAsString(2), "go");
    EXPECT_EQ(m.getArgType(3), OFXOSC_TYPE_TRUE);
    EXPECT_EQ(m.getArgTypeName(4), "h");
    EXPECT_EQ(m.getArgAsInt64(4), 9);
}

// Skipped where an IPv6 socket can't be made or a send to ::1 fails; otherwise the receiver's
// socket must take datagrams sent over IPv6 loopback.
TEST_F(ofxOscReceiverTest, ReceivesOverIpv6LoopbackToo) {
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) GTEST_SKIP() << "no IPv6 on this system";
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(static_cast<uint16_t>(receiver.getPort()));
    OscBytes b = OscBytes::intMessage("/v6", 6);
    bool sent = sendto(fd, b.bytes(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(b.size());
    close(fd);
    if (!sent) GTEST_SKIP() << "IPv6 loopback unusable here";
    auto messages = takeMessages(receiver, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].getAddress(), "/v6");
}

// Each case on a receiver of its own: a receiver logs only the first few bad datagrams of a
// second in full.
TEST(ofxOscReceiver, DropsEachMalformedDatagramAndGoesOn) {
    LogCapture log;
    auto message = [](const std::string& address, const std::string& tags) {
        OscBytes b;
        b.str(address).str(tags);
        return b;
    };
    // Forty bundles, each wrapped around the last, around one message: expected to be rejected for
    // its depth.
    OscBytes deep = OscBytes::intMessage("/deep", 1);
    for (int i = 0; i < 40; ++i) deep = OscBytes::bundle({deep});
    struct Case {
        const char* name;
        OscBytes bytes;
    };
    const Case cases[] = {
        {"empty datagram", OscBytes()},
        {"lone byte", OscBytes::hex("2f")},
        {"3 bytes", OscBytes::hex("2f6100")},
        {"size not a multiple of 4", OscBytes::intMessage("/a", 1).raw("xy")},
        {"unterminated address", OscBytes().raw("/abcdefg")},
        {"missing type-tag string", OscBytes().str("/a").str("xyz")},
        {"unterminated type tags", OscBytes().str("/a").raw(",iii")},
        {"argument past the end", message("/a", ",ii").u32(1)},
        {"the blob datagram", OscBytes::hex("2f626c6f 62000000 2c62626c 6f000100 30600000")},
        {"blob size exceeding the packet", message("/b", ",b").u32(64).u32(0)},
        {"unknown tag", message("/a", ",q")},
        {"bundle element past the end", OscBytes().str("#bundle").u64(1).u32(100).append(OscBytes::intMessage("/a", 1))},
        {"bad message inside a bundle", OscBytes::bundle({OscBytes::intMessage("/in", 1), message("/b", ",s")})},
        {"deeply nested bundles", deep},
    };
    // k numbers each /after message, so the message taken must be the one sent right after that
    // case's datagram.
    int k = 0;
    for (const auto& c : cases) {
        ofxOscReceiver receiver;
        ASSERT_TRUE(receiver.setup(0));
        UdpSender sender(receiver.getPort());
        std::size_t warningsBefore = receiverWarnings(log);
        OscBytes after = OscBytes::intMessage("/after", ++k);
        // A bad datagram and then a good one: the good one arriving shows the receiver went on,
        // and exactly one warning shows the bad one was told.
        ASSERT_TRUE(sender.send(c.bytes.bytes(), c.bytes.size()));
        ASSERT_TRUE(sender.send(after.bytes(), after.size()));
        auto messages = takeMessages(receiver, 1);
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].getAddress(), "/after") << c.name;
        EXPECT_EQ(messages[0].getArgAsInt32(0), k) << c.name;
        EXPECT_EQ(receiverWarnings(log), warningsBefore + 1) << c.name;
        EXPECT_FALSE(receiver.hasWaitingMessages()) << c.name;
    }
}

TEST(ofxOscReceiver, DropsADatagramLargerThanItsBufferAndGoesOn) {
    LogCapture log;
    ofxOscReceiver receiver;
    ofxOscReceiverSettings settings;
    // A datagram above 256 bytes can't be read whole into the buffer and must be dropped rather
    // than parsed cut short.
    settings.maxDatagramSize = 256;
    ASSERT_TRUE(receiver.setup(settings));
    UdpSender sender(receiver.getPort());

    OscBytes big;
    big.str("/big").str(",s").str(std::string(300, 'x'));  // valid, but cut it would read as a shorter one
    OscBytes fits;
    fits.str("/fits").str(",s").str(std::string(200, 'y'));
    ASSERT_TRUE(sender.send(big.bytes(), big.size()));
    ASSERT_TRUE(sender.send(fits.bytes(), fits.size()));

    auto messages = takeMessages(receiver, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].getAddress(), "/fits");
    // The oversize datagram gives one warning, and its message names the buffer size.
    EXPECT_EQ(receiverWarnings(log), 1u);
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().message.find("larger than the receive buffer of 256 bytes"), std::string::npos)
        << lines.back().message;
}

// "/big" takes 8 bytes, ",s" takes 4, and 65,000 characters plus a terminator padded to a multiple
// of 4 take 65,004, for 65,016 bytes: just under the IPv4 UDP limit of 65,507.
TEST_F(ofxOscReceiverTest, DeliversTheLargestUdpDatagramWhole) {
    OscBytes big;
    const std::string text(65000, 'z');
    big.str("/big").str(",s").str(text);
    send(big);
    auto messages = takeMessages(receiver, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].getArgAsString(0), text);
}

// The blocker holds the port, so setup fails and leaves the receiver not listening, with port 0,
// an empty queue and exactly one error line.
TEST(ofxOscReceiver, LogsTheBindFailureAndReturnsFalse) {
    PortBlocker blocker;
    ASSERT_TRUE(blocker.bound);
    LogCapture log;
    ofxOscReceiver receiver;
    EXPECT_FALSE(receiver.setup(blocker.port));
    EXPECT_FALSE(receiver.isListening());
    EXPECT_EQ(receiver.getPort(), 0);
    EXPECT_FALSE(receiver.hasWaitingMessages());
    ofxOscMessage m;
    EXPECT_FALSE(receiver.getNextMessage(m));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, OF_LOG_ERROR);
    EXPECT_EQ(lines[0].module, "ofxOscReceiver");
    EXPECT_EQ(lines[0].message,
              "couldn't create receiver on port " + std::to_string(blocker.port) + ": unable to bind udp socket");

    // the receiver is still usable on another port
    ASSERT_TRUE(receiver.setup(0));
    // The same object, after its failed setup, binds and delivers on a port the system chose.
    UdpSender sender(receiver.getPort());
    OscBytes b = OscBytes::intMessage("/x/5", 3);
    ASSERT_TRUE(sender.send(b.bytes(), b.size()));
    EXPECT_EQ(takeMessages(receiver, 1).size(), 1u);
}

// A free port the system chose is the receiver's alone: with address reuse on, the system could
// hand the same port to another receiver that asks for any free one, and datagrams would go to
// either.
TEST(ofxOscReceiver, SharesAPortItWasGivenButNotOneTheSystemChose) {
    // Port 0 asks the system for a port, so address reuse must stay off.
    ofxOscReceiver chosen;
    ASSERT_TRUE(chosen.setup(0));
    int port = chosen.getPort();
    EXPECT_FALSE(reuseBindSucceeds(port)) << "another socket got the port the system chose";
    // The stop releases the port so that the second receiver can bind it.
    chosen.stop();

    ofxOscReceiver given;
    // A port given explicitly is bound with address reuse on, so another bridge may share it.
    ASSERT_TRUE(given.setup(port));
    EXPECT_TRUE(reuseBindSucceeds(port)) << "address reuse is off on a port given to the receiver";
}

TEST(ofxOscReceiver, StopReleasesThePortAndKeepsWhatWasQueued) {
    ofxOscReceiver receiver;
    ASSERT_TRUE(receiver.setup(0));
    int port = receiver.getPort();
    ASSERT_FALSE(portIsFree(port));
    UdpSender sender(port);
    OscBytes b = OscBytes::intMessage("/kept", 1);
    ASSERT_TRUE(sender.send(b.bytes(), b.size()));
    // Waits up to 5 s for the datagram to be queued, so the stop can't come before it has been
    // read.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!receiver.hasWaitingMessages() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    receiver.stop();
    EXPECT_FALSE(receiver.isListening());
    EXPECT_TRUE(portIsFree(port));
    ofxOscMessage m;
    ASSERT_TRUE(receiver.getNextMessage(m));
    EXPECT_EQ(m.getAddress(), "/kept");
}

// Five rounds because where the flood meets the destructor varies from run to run.
TEST(ofxOscReceiver, DestructorEndsTheThreadDuringAFlood) {
    for (int round = 0; round < 5; ++round) {
        auto receiver = std::make_unique<ofxOscReceiver>();
        ASSERT_TRUE(receiver->setup(0));
        int port = receiver->getPort();
        std::atomic<bool> flooding{true};
        std::thread flood([&] {
            UdpSender sender(port);
            OscBytes b = OscBytes::intMessage("/flood", 1);
            while (flooding) sender.send(b.bytes(), b.size());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto start = std::chrono::steady_clock::now();
        receiver.reset();  // must return although datagrams keep arriving
        auto took = std::chrono::steady_clock::now() - start;
        flooding = false;
        flood.join();
        // Two seconds is the bound on the destructor while datagrams keep arriving, and the port
        // must be free after it.
        EXPECT_LT(took, std::chrono::seconds(2));
        EXPECT_TRUE(portIsFree(port));
    }
}

// With room for 4: /q 0 to 2 take three places, the two-message bundle can't fit in the one left
// and is dropped whole, /q 3 fills the queue and /q 4 is dropped, for two drops, the bundle
// counting as one datagram.
TEST(ofxOscReceiver, DropsWholeDatagramsBeyondTheQueueLimitAndCountsThem) {
    ThreadLog log;
    ofxOscReceiver receiver;
    ofxOscReceiverSettings settings;
    settings.maxQueuedMessages = 4;
    ASSERT_TRUE(receiver.setup(settings));
    UdpSender sender(receiver.getPort());
    auto send = [&](const OscBytes& b) { ASSERT_TRUE(sender.send(b.bytes(), b.size())); };
    for (int i = 0; i < 3; ++i) send(OscBytes::intMessage("/q", i));
    // Two messages where one place is left: the bundle goes whole, nothing of it is queued.
    send(OscBytes::bundle({OscBytes::intMessage("/b", 1), OscBytes::intMessage("/b", 2)}));
    send(OscBytes::intMessage("/q", 3));
    send(OscBytes::intMessage("/q", 4));  // the queue is full

    pollUntil(receiver, [&] { return queueFullDrops(log) >= 2; });
    EXPECT_EQ(queueFullDrops(log), 2);
    // Asks for five with a 200 ms wait; only the four queued may come.
    auto messages = takeMessages(receiver, 5, std::chrono::milliseconds(200));
    ASSERT_EQ(messages.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i].getAddress(), "/q");
        EXPECT_EQ(messages[i].getArgAsInt32(0), i);
    }
    // Room again once the queue has been taken from.
    send(OscBytes::intMessage("/again", 5));
    ASSERT_EQ(takeMessages(receiver, 1).size(), 1u);
    // Every drop line reports the limit in its text, here as 4 messages.
    for (const auto& l : log.lines()) EXPECT_NE(l.message.find("(4 messages, "), std::string::npos) << l.message;
}

TEST(ofxOscReceiver, WarnsAboutAFullQueueAtMostOncePerSecond) {
    ThreadLog log;
    ofxOscReceiver receiver;
    ofxOscReceiverSettings settings;
    settings.maxQueuedMessages = 1;
    ASSERT_TRUE(receiver.setup(settings));
    UdpSender sender(receiver.getPort());
    OscBytes b = OscBytes::intMessage("/flood", 1);
    long sent = 0;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
        if (sender.send(b.bytes(), b.size())) ++sent;
        receiver.hasWaitingMessages();  // a frame, which never takes the one queued message
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    // Waits up to 3 s for every drop to be counted, as the last reports come late.
    pollUntil(receiver, [&] { return queueFullDrops(log) >= sent - 1; }, std::chrono::seconds(3));

    auto lines = log.lines();
    EXPECT_EQ(queueFullDrops(log), sent - 1);
    ASSERT_GE(lines.size(), 2u);
    // Two to four lines over about 2.5 s of sending plus the wait fits one report a second.
    EXPECT_LE(lines.size(), 4u);
    EXPECT_LT(lines.front().at - start, std::chrono::milliseconds(500)) << "the first drops are told at once";
    // 990 ms rather than a full second leaves room for timer slack.
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_GE(lines[i].at - lines[i - 1].at, std::chrono::milliseconds(990));
    for (const auto& l : lines) EXPECT_GE(countIn(l.message, queueFullLine), 1) << l.message;
}

// Fifty malformed datagrams: the first few logged each in full, the rest as a count, every line on
// the thread that takes messages.
TEST(ofxOscReceiver, LogsBadDatagramsOnTheTakingThreadAFewInFullThenACount) {
    ThreadLog log;
    ofxOscReceiver receiver;
    ASSERT_TRUE(receiver.setup(0));
    UdpSender sender(receiver.getPort());
    const int bad = 50;
    OscBytes malformed = OscBytes().str("/a").raw(",iii");  // unterminated type tags
    for (int i = 0; i < bad; ++i) ASSERT_TRUE(sender.send(malformed.bytes(), malformed.size()));
    OscBytes good = OscBytes::intMessage("/good", 1);
    ASSERT_TRUE(sender.send(good.bytes(), good.size()));

    // The listening thread has read them all by now, and has logged nothing itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Nothing is logged before the test polls, which shows the listening thread holds its reports
    // for the taking thread.
    EXPECT_TRUE(log.lines().empty());

    auto told = [&] {
        long n = 0;
        for (const auto& l : log.lines()) {
            long more = countIn(l.message, moreBadLine);
            // countIn is negative for a line that isn't a count, which is a full report of one
            // datagram.
            n += more >= 0 ? more : 1;
        }
        return n;
    };
    pollUntil(receiver, [&] { return told() >= bad; });
    EXPECT_EQ(told(), bad);
    auto lines = log.lines();
    std::size_t full = 0;
    for (const auto& l : lines) {
        EXPECT_EQ(l.thread, std::this_thread::get_id()) << l.message;
        if (countIn(l.message, moreBadLine) < 0) {
            ++full;
            EXPECT_EQ(l.message.rfind("dropped malformed datagram of 8 bytes from 127.0.0.1:", 0), 0u) << l.message;
        }
    }
    EXPECT_GE(full, 1u);
    EXPECT_LE(full, 3u);
    EXPECT_LE(lines.size(), 4u);
    // The good datagram sent after the fifty bad ones is still delivered.
    ASSERT_EQ(takeMessages(receiver, 1).size(), 1u);
}
