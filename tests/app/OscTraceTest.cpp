// ofApp's OSC loop fed by real UDP datagrams on loopback: the exact console output and the
// channel enter times, over the edge cases of the trace and the enter rule; one update drains
// all that waits, and the receiver's warnings never land inside a message's trace.
#include <gtest/gtest.h>

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "OscUdp.h"
#include "StdoutCapture.h"
#include "TestClock.h"
#include "ofApp.h"

namespace {

using Packet = std::function<void(osc::OutboundPacketStream&)>;

// A message of one int32 argument, the commonest datagram of the table.
Packet intMessage(const char* address, int32_t value) {
    return [=](osc::OutboundPacketStream& p) { p << osc::BeginMessage(address) << value << osc::EndMessage; };
}

struct TraceCase {
    const char* name;
    std::vector<Packet> datagrams;      // sent in order, each its own datagram
    std::string console;                // everything printed, exactly
    std::map<int, float> enterTimes;    // the clock reads 1, 2, 3, ... seconds, one per read
};

// Test names carry the case's name, not its bytes.
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

const char* const endAddress = "/end";  // a last message that tells the test all has arrived

std::vector<TraceCase> traceCases() {
    return {
        {"EnterOfChannel5", {intMessage("/x/5", 3)}, "/x/5: i:3\nchannel = 5, enter", {{5, 1.f}}},
        {"Int32OtherThan3", {intMessage("/x/5", 4)}, "/x/5: i:4\n", {}},
        {"Float3",
         {[](osc::OutboundPacketStream& p) { p << osc::BeginMessage("/x/5") << 3.0f << osc::EndMessage; }},
         "/x/5: f:3\n",
         {}},
        {"Int64_3",
         {[](osc::OutboundPacketStream& p) { p << osc::BeginMessage("/x/5") << osc::int64(3) << osc::EndMessage; }},
         "/x/5: h:unhandled argument type h\n",
         {}},
        {"Int3WithASecondArgument",
         {[](osc::OutboundPacketStream& p) { p << osc::BeginMessage("/x/5") << int32_t(3) << "x" << osc::EndMessage; }},
         "/x/5: i:3 s:x\n",
         {}},
        {"NoArgument",
         {[](osc::OutboundPacketStream& p) { p << osc::BeginMessage("/x/5") << osc::EndMessage; }},
         "/x/5:\n",
         {}},
        {"TwoPieces", {intMessage("/5", 3), intMessage("x/5", 3)}, "/5: i:3\nx/5: i:3\n", {}},
        {"FourPieces", {intMessage("/a/b/5", 3), intMessage("/x/5/", 3)}, "/a/b/5: i:3\n/x/5/: i:3\n", {}},
        {"EmptySecondPiece", {intMessage("//7", 3)}, "//7: i:3\nchannel = 7, enter", {{7, 1.f}}},
        {"EmptyThirdPiece", {intMessage("/x/", 3)}, "/x/: i:3\nchannel = 0, enter", {{0, 1.f}}},
        {"ThirdPieceNoNumber", {intMessage("/x/abc", 3)}, "/x/abc: i:3\nchannel = 0, enter", {{0, 1.f}}},
        {"ThirdPieceLeadingNumber", {intMessage("/x/12abc", 3)}, "/x/12abc: i:3\nchannel = 12, enter", {{12, 1.f}}},
        {"NegativeChannel", {intMessage("/x/-4", 3)}, "/x/-4: i:3\nchannel = -4, enter", {{-4, 1.f}}},
        {"BooleanTrue",
         {[](osc::OutboundPacketStream& p) { p << osc::BeginMessage("/x/5") << true << osc::EndMessage; }},
         "/x/5: T:unhandled argument type T\n",
         {}},
        {"Blob",
         {[](osc::OutboundPacketStream& p) {
             static const char bytes[3] = {1, 2, 3};
             p << osc::BeginMessage("/x/5") << osc::Blob(bytes, 3) << osc::EndMessage;
         }},
         "/x/5: b:unhandled argument type b\n",
         {}},
        {"SeveralArguments",
         {[](osc::OutboundPacketStream& p) {
             p << osc::BeginMessage("/m") << int32_t(1) << 0.5f << "go" << osc::EndMessage;
         }},
         "/m: i:1 f:0.5 s:go\n",
         {}},
        {"IntAndFloatTexts",
         {[](osc::OutboundPacketStream& p) {
             p << osc::BeginMessage("/n") << int32_t(-12) << int32_t(2147483647) << 0.25f << 0.00001f << 1234567.f
               << -2.5f << osc::EndMessage;
         }},
         "/n: i:-12 i:2147483647 f:0.25 f:1e-05 f:1.23457e+06 f:-2.5\n",
         {}},
        {"UnhandledBetweenHandled",
         {[](osc::OutboundPacketStream& p) {
             p << osc::BeginMessage("/u") << 1.0 << "a" << osc::Nil << int32_t(2) << osc::EndMessage;
         }},
         "/u: d:unhandled argument type d s:a N:unhandled argument type N i:2\n",
         {}},
        {"BundleOfThree",
         {[](osc::OutboundPacketStream& p) {
             p << osc::BeginBundleImmediate << osc::BeginMessage("/x/1") << int32_t(3) << osc::EndMessage
               << osc::BeginMessage("/y") << int32_t(4) << osc::EndMessage << osc::BeginMessage("/x/2") << int32_t(3)
               << osc::EndMessage << osc::EndBundle;
         }},
         "/x/1: i:3\nchannel = 1, enter/y: i:4\n/x/2: i:3\nchannel = 2, enter",
         {{1, 1.f}, {2, 2.f}}},
        {"NestedBundle",
         {[](osc::OutboundPacketStream& p) {
             p << osc::BeginBundle(12345) << osc::BeginMessage("/a") << int32_t(1) << osc::EndMessage
               << osc::BeginBundle(1) << osc::BeginMessage("/b") << int32_t(2) << osc::EndMessage
               << osc::BeginBundleImmediate << osc::BeginMessage("/x/3") << int32_t(3) << osc::EndMessage
               << osc::EndBundle << osc::EndBundle << osc::BeginMessage("/c") << int32_t(3) << osc::EndMessage
               << osc::EndBundle;
         }},
         "/a: i:1\n/b: i:2\n/x/3: i:3\nchannel = 3, enter/c: i:3\n",
         {{3, 1.f}}},
        {"TwoEntersOfOneChannel", {intMessage("/x/5", 3), intMessage("/ch/5", 3)},
         "/x/5: i:3\nchannel = 5, enter/ch/5: i:3\nchannel = 5, enter",
         {{5, 2.f}}},
        // Bytes from the network that a terminal would act on are written as escapes; the rest,
        // printable ASCII and UTF-8, stays as it came.
        {"ControlBytesInTheAddress",
         {intMessage("/x/1\n[warning] ofxOscReceiver: dropped 500 datagrams", 4)},
         "/x/1\\n[warning] ofxOscReceiver: dropped 500 datagrams: i:4\n",
         {}},
        {"TerminalCommandsInAString",
         {[](osc::OutboundPacketStream& p) {
             p << osc::BeginMessage("/s") << "\x1b]2;owned\x07\x1b[2J\x1b[H\rok" << osc::EndMessage;
         }},
         "/s: s:\\x1b]2;owned\\x07\\x1b[2J\\x1b[H\\rok\n",
         {}},
        {"BackslashTabAndDelete",
         {[](osc::OutboundPacketStream& p) {
             p << osc::BeginMessage("/a\\b\t") << "x\x7fy\\n" << osc::EndMessage;
         }},
         "/a\\\\b\\t: s:x\\x7fy\\\\n\n",
         {}},
        {"Utf8StaysBrokenUtf8IsEscaped",
         {[](osc::OutboundPacketStream& p) {
             p << osc::BeginMessage("/gr\xc3\xbc\xc3\x9f" "e/\xe2\x9c\x93") << "\xff\xc3(\xe2\x9c" << "\xc2\x9b" "1m"
               << osc::EndMessage;
         }},
         "/gr\xc3\xbc\xc3\x9f" "e/\xe2\x9c\x93: s:\\xff\\xc3(\\xe2\\x9c s:\\xc2\\x9b1m\n",
         {}},
        {"EnterWithAControlByteInTheSecondPiece", {intMessage("/\x1b[2J/5", 3)}, "/\\x1b[2J/5: i:3\nchannel = 5, enter", {{5, 1.f}}},
        {"EnterNoteGluedToTheNextLine",
         {intMessage("/x/5", 3),
          [](osc::OutboundPacketStream& p) { p << osc::BeginMessage("/y") << 0.5f << osc::EndMessage; }},
         "/x/5: i:3\nchannel = 5, enter/y: f:0.5\n",
         {{5, 1.f}}},
    };
}

class OscTrace : public ::testing::TestWithParam<TraceCase> {
protected:
    void SetUp() override {
        // A clock that moves one second per read, so every enter has a time of its own.
        ofSetElapsedTimeSource([this] { return ++clockReads * 1000000000ull; });
    }
    void TearDown() override { ofSetElapsedTimeSource(nullptr); }

    uint64_t clockReads = 0;
};

}  // namespace

TEST_P(OscTrace, ConsoleAndEnterTimes) {
    const TraceCase& c = GetParam();
    ofApp app;
    ASSERT_TRUE(app.receiver.setup(0));
    UdpSender sender(app.receiver.getPort());
    for (const Packet& build : c.datagrams) {
        char buffer[1024];
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        build(p);
        ASSERT_TRUE(sender.send(p.Data(), p.Size()));
    }
    char buffer[64];
    osc::OutboundPacketStream end(buffer, sizeof buffer);
    end << osc::BeginMessage(endAddress) << osc::EndMessage;
    ASSERT_TRUE(sender.send(end.Data(), end.Size()));

    const std::string endLine = std::string(endAddress) + ":\n";
    std::string console;
    {
        StdoutCapture capture;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (capture.text().find(endLine) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            app.updateOsc();
        }
        console = capture.text();
    }
    ASSERT_GE(console.size(), endLine.size());
    ASSERT_EQ(console.substr(console.size() - endLine.size()), endLine) << console;
    EXPECT_EQ(console.substr(0, console.size() - endLine.size()), c.console);
    EXPECT_EQ(app.channelEnterTimes, c.enterTimes);
}

INSTANTIATE_TEST_SUITE_P(OfApp, OscTrace, ::testing::ValuesIn(traceCases()),
                         [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

TEST(OfApp, OscLoopWithoutMessagesPrintsNothing) {
    ofApp app;  // receiver never set up: nothing ever waits
    std::string console;
    {
        StdoutCapture capture;
        app.updateOsc();
        console = capture.text();
    }
    EXPECT_EQ(console, "");
    EXPECT_TRUE(app.channelEnterTimes.empty());
}

namespace {

// The kit's clock moving one second per read while it lives.
struct SteppingClock {
    SteppingClock() {
        ofSetElapsedTimeSource([this] { return ++reads * 1000000000ull; });
    }
    ~SteppingClock() { ofSetElapsedTimeSource(nullptr); }
    uint64_t reads = 0;
};

bool waitForMessages(ofxOscReceiver& receiver) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!receiver.hasWaitingMessages()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(OfApp, OneUpdateDrainsEveryWaitingMessage) {
    SteppingClock clock;
    ofApp app;
    ASSERT_TRUE(app.receiver.setup(0));
    UdpSender sender(app.receiver.getPort());
    char buffer[1024];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginBundleImmediate;
    for (int channel = 1; channel <= 4; ++channel) {
        p << osc::BeginMessage(("/x/" + std::to_string(channel)).c_str()) << int32_t(3) << osc::EndMessage;
        p << osc::BeginMessage("/y") << float(channel) / 4 << osc::EndMessage;
    }
    p << osc::EndBundle;
    ASSERT_TRUE(sender.send(p.Data(), p.Size()));
    // A datagram's messages become waiting together, so all eight are queued now.
    ASSERT_TRUE(waitForMessages(app.receiver));

    std::string console;
    {
        StdoutCapture capture;
        app.updateOsc();
        console = capture.text();
    }
    EXPECT_EQ(console,
              "/x/1: i:3\nchannel = 1, enter/y: f:0.25\n/x/2: i:3\nchannel = 2, enter/y: f:0.5\n"
              "/x/3: i:3\nchannel = 3, enter/y: f:0.75\n/x/4: i:3\nchannel = 4, enter/y: f:1\n");
    EXPECT_EQ(app.channelEnterTimes, (std::map<int, float>{{1, 1.f}, {2, 2.f}, {3, 3.f}, {4, 4.f}}));
    EXPECT_FALSE(app.receiver.hasWaitingMessages());
}

// Taking stops once it has used its share of the frame (8 ms); the rest waits, in order, for the
// next frames. The clock moves 1 ms at every read, so only the loop's own looks move it.
TEST(OfApp, TakingStopsAfterItsShareOfTheFrameAndTheRestFollowsInOrder) {
    TestClock clock;
    clock.stepEachRead(0.001);
    ofApp app;
    ASSERT_TRUE(app.receiver.setup(0));
    UdpSender sender(app.receiver.getPort());
    const int count = 600;
    std::vector<char> bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < count; ++i) {
        const char element[16] = {0, 0, 0, 12, '/', 't', 0, 0, ',', 'i', 0, 0,
                                  0, 0, static_cast<char>(i >> 8), static_cast<char>(i & 0xff)};
        bundle.insert(bundle.end(), element, element + sizeof element);
    }
    ASSERT_TRUE(sender.send(bundle.data(), bundle.size()));
    ASSERT_TRUE(waitForMessages(app.receiver));

    std::vector<std::string> frames;
    std::vector<double> clockSpans;  // from the first to the last read of each frame
    {
        StdoutCapture capture;
        std::size_t printed = 0;
        while (app.receiver.hasWaitingMessages() && frames.size() < 50) {
            uint64_t readsBefore = clock.reads();
            double startedAt = clock.seconds();
            app.updateOsc();
            uint64_t reads = clock.reads() - readsBefore;
            clockSpans.push_back(reads == 0 ? 0.0 : clock.seconds() - startedAt - 0.001);
            const std::string& text = capture.text();
            frames.push_back(text.substr(printed));
            printed = text.size();
        }
    }
    ASSERT_GE(frames.size(), 2u) << "one frame took all " << count << " messages";
    std::string all;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        EXPECT_FALSE(frames[f].empty()) << "frame " << f;
        // Every frame but the last one stopped at the look that found 8 ms used.
        if (f + 1 < frames.size()) {
            EXPECT_NEAR(clockSpans[f], 0.008, 1e-9) << "frame " << f;
        }
        all += frames[f];
    }
    std::string expected;
    for (int i = 0; i < count; ++i) expected += "/t: i:" + std::to_string(i) + "\n";
    EXPECT_EQ(all, expected);
}

// Bad datagrams between enters: the receiver's warnings come few, and only between one message's
// trace (its line and enter note) and the next.
TEST(OfApp, BadDatagramsNeverSplitALineFromItsEnterNote) {
    const int enters = 40;
    const int badPerEnter = 4;
    ofApp app;
    ASSERT_TRUE(app.receiver.setup(0));
    UdpSender sender(app.receiver.getPort());
    const char bad[] = {'/', 'a', 0, 0, ',', 'i', 'i', 'i'};  // unterminated type tags
    std::string expected;
    std::string console;
    auto start = std::chrono::steady_clock::now();
    {
        StdoutCapture capture;  // from the first datagram on: a warning printed at any time is seen
        for (int k = 1; k <= enters; ++k) {
            for (int i = 0; i < badPerEnter; ++i) ASSERT_TRUE(sender.send(bad, sizeof bad));
            char buffer[64];
            osc::OutboundPacketStream p(buffer, sizeof buffer);
            std::string address = "/x/" + std::to_string(k);
            p << osc::BeginMessage(address.c_str()) << int32_t(3) << osc::EndMessage;
            ASSERT_TRUE(sender.send(p.Data(), p.Size()));
            expected += address + ": i:3\nchannel = " + std::to_string(k) + ", enter";
            if (k % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // never overrun the socket
        }
        const std::string last = "channel = " + std::to_string(enters) + ", enter";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (capture.text().find(last) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            app.updateOsc();
        // Frames go on past the next report, so the count of the rest is told as well.
        auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
        while (std::chrono::steady_clock::now() < settle) {
            app.updateOsc();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        console = capture.text();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::regex warning("\\[warning\\] ofxOscReceiver: ([^\\n]*)\\n");
    const std::regex more("^dropped ([0-9]+) more malformed or oversized datagrams?$");
    std::string trace;
    std::size_t warnings = 0;
    long told = 0;
    std::size_t from = 0;
    for (auto it = std::sregex_iterator(console.begin(), console.end(), warning); it != std::sregex_iterator(); ++it) {
        std::size_t at = static_cast<std::size_t>(it->position());
        trace += console.substr(from, at - from);
        from = at + static_cast<std::size_t>(it->length());
        ++warnings;
        EXPECT_TRUE(trace.empty() || (trace.size() >= 5 && trace.compare(trace.size() - 5, 5, "enter") == 0))
            << "a warning inside a message's trace, after: " << trace.substr(trace.size() > 40 ? trace.size() - 40 : 0);
        std::smatch m;
        std::string text = (*it)[1].str();
        told += std::regex_search(text, m, more) ? std::stol(m[1].str()) : 1;
    }
    trace += console.substr(from);
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(told, enters * badPerEnter);
    // A few lines per started second of the run, never one per datagram.
    EXPECT_LE(warnings, 4u * static_cast<std::size_t>(seconds + 1)) << warnings << " warnings in " << seconds << " s";
}

namespace {

// Sends the datagrams to a fresh ofApp whose clock moves 1 ms at every read, then runs frames
// until it has taken them all: the trace lines of each frame.
std::vector<std::size_t> linesPerFrame(const std::vector<std::vector<char>>& datagrams) {
    TestClock clock;
    clock.stepEachRead(0.001);
    ofApp app;
    std::vector<std::size_t> perFrame;
    if (!app.receiver.setup(0)) return perFrame;
    UdpSender sender(app.receiver.getPort());
    for (const std::vector<char>& d : datagrams) sender.send(d.data(), d.size());
    if (!waitForMessages(app.receiver)) return perFrame;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the rest of them queued too
    StdoutCapture capture;
    std::size_t lines = 0;
    while (app.receiver.hasWaitingMessages() && perFrame.size() < 100) {
        app.updateOsc();
        const std::string& text = capture.text();
        std::size_t now = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        perFrame.push_back(now - lines);
        lines = now;
    }
    return perFrame;
}

}  // namespace

// The share counts what a message holds: messages of many arguments each cost as much as many
// small ones, so a frame takes few of them, however few the messages.
TEST(OfApp, TakingCountsTheArgumentsOfEachMessageAgainstItsShare) {
    const int count = 60;
    const int nils = 100;
    std::vector<std::vector<char>> datagrams;
    for (int i = 0; i < count; ++i) {
        std::vector<char> datagram = {'/', 'n', 0, 0, ','};
        datagram.insert(datagram.end(), nils, 'N');
        datagram.resize((datagram.size() / 4 + 1) * 4, 0);
        datagrams.push_back(datagram);
    }
    std::vector<std::size_t> perFrame = linesPerFrame(datagrams);
    ASSERT_GE(perFrame.size(), 2u) << "one frame took all " << count << " messages";
    // One look per message of 100 arguments, 1 ms a look: the share starts at the first look and
    // ends at the look that finds 8 ms used.
    for (std::size_t f = 0; f + 1 < perFrame.size(); ++f) EXPECT_LE(perFrame[f], 10u) << "frame " << f;
}

// Bytes cost as arguments do: messages of long addresses or long strings each count against the
// share by their length, so a frame takes few of them, however few their arguments.
TEST(OfApp, TakingCountsTheBytesOfEachMessageAgainstItsShare) {
    struct Case {
        const char* name;
        std::function<void(osc::OutboundPacketStream&, int)> build;
    };
    const std::string bytes(2000, 'a');
    const Case cases[] = {
        {"long address", [&](osc::OutboundPacketStream& p, int i) {
             p << osc::BeginMessage(("/" + std::to_string(i) + bytes).c_str()) << osc::EndMessage;
         }},
        {"long string", [&](osc::OutboundPacketStream& p, int) {
             p << osc::BeginMessage("/s") << bytes.c_str() << osc::EndMessage;
         }},
    };
    for (const Case& c : cases) {
        const int count = 60;
        std::vector<std::vector<char>> datagrams;
        for (int i = 0; i < count; ++i) {
            char buffer[4096];
            osc::OutboundPacketStream p(buffer, sizeof buffer);
            c.build(p, i);
            datagrams.emplace_back(p.Data(), p.Data() + p.Size());
        }
        std::vector<std::size_t> perFrame = linesPerFrame(datagrams);
        std::size_t lines = 0;
        for (std::size_t n : perFrame) lines += n;
        EXPECT_EQ(lines, static_cast<std::size_t>(count)) << c.name;
        ASSERT_GE(perFrame.size(), 2u) << c.name << ": one frame took all " << count << " messages";
        // A look at the clock before each message, 1 ms a look: the share ends at the look that
        // finds 8 ms used.
        for (std::size_t f = 0; f + 1 < perFrame.size(); ++f) EXPECT_LE(perFrame[f], 10u) << c.name << ", frame " << f;
    }
}

// The enter rule splits the address only as far as it must: an address of many pieces is no
// enter, however it ends, and one of three still is.
TEST(OfApp, AnAddressOfManyPiecesIsNoEnter) {
    SteppingClock clock;
    ofApp app;
    ASSERT_TRUE(app.receiver.setup(0));
    UdpSender sender(app.receiver.getPort());
    const std::string slashes(6000, '/');
    for (const std::string& address : {slashes + "5", "/x" + slashes + "5", std::string("/x/6")}) {
        char buffer[8192];
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        p << osc::BeginMessage(address.c_str()) << int32_t(3) << osc::EndMessage;
        ASSERT_TRUE(sender.send(p.Data(), p.Size()));
    }
    std::string console;
    {
        StdoutCapture capture;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (capture.text().find("channel = 6, enter") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            app.updateOsc();
        console = capture.text();
    }
    EXPECT_EQ(console, slashes + "5: i:3\n/x" + slashes + "5: i:3\n/x/6: i:3\nchannel = 6, enter");
    EXPECT_EQ(app.channelEnterTimes.size(), 1u);
    EXPECT_EQ(app.channelEnterTimes.count(6), 1u);
}
