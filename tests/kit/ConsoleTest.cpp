// The console on pipes of the test's own: order across both streams, a reader that stops (whole
// units dropped and counted, nobody waits, the end comes within its bound and says what was
// left), outputs that fail or were made non-blocking by someone else, and a forked child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ForkedPeer.h"
#include "ofConsole.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pipe whose ends close with it; the read end does not block.
struct Pipe {
    Pipe() {
        if (pipe2(fds, O_CLOEXEC) == 0) fcntl(fds[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    void closeRead() {
        if (fds[0] >= 0) close(fds[0]);
        fds[0] = -1;
    }
    void closeWrite() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
    // The smallest pipe the system gives (a page), so that a few lines fill it.
    void shrink() { fcntl(fds[1], F_SETPIPE_SZ, 4096); }
    // What the pipe holds now, appended to `text`.
    std::string& readAll() {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    int fds[2] = {-1, -1};
    std::string text;
};

std::string unit(int i) { return "/t: i:" + std::to_string(i) + "\n"; }

// The numbers of the complete lines "/t: i:N" in text, in order (an enter note may run into one).
std::vector<long> unitNumbers(const std::string& text) {
    std::vector<long> numbers;
    for (std::size_t at = text.find("/t: i:"); at != std::string::npos; at = text.find("/t: i:", at + 1)) {
        char* end = nullptr;
        long n = std::strtol(text.c_str() + at + 6, &end, 10);
        if (*end == '\n') numbers.push_back(n);
    }
    return numbers;
}

// Sums N over the lines "[warning] ofConsole: dropped N trace line(s): ...".
long reportedDrops(const std::string& text, int* lines = nullptr) {
    const std::string tag = "[warning] ofConsole: dropped ";
    long sum = 0;
    int count = 0;
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        sum += std::atol(text.c_str() + at + tag.size());
        ++count;
    }
    if (lines) *lines = count;
    return sum;
}

// N of "[error] ofConsole: N trace line(s) not written: ..."; -1 when there is none.
long notWritten(const std::string& text) {
    const std::string tag = "[error] ofConsole: ";
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
        char* end = nullptr;
        long n = std::strtol(text.c_str() + at + tag.size(), &end, 10);
        if (std::strncmp(end, " trace line", 11) == 0) return n;
    }
    return -1;
}

}  // namespace

TEST(ofConsole, KeepsTheOrderOfTraceAndLogLinesOnBothStreams) {
    Pipe both;
    ofConsole console(both.writeEnd(), both.writeEnd());
    EXPECT_TRUE(console.writeTrace("/x/5: i:3\nchannel = 5, enter"));
    console.writeLine("[warning] a: one\n", false);
    EXPECT_TRUE(console.writeTrace("/y: i:1\n"));
    console.writeLine("[error] b: two\n", true);
    EXPECT_TRUE(console.writeTrace("/z: i:2\n"));
    ASSERT_TRUE(console.waitUntilWritten(5s));
    // The log line after the note starts a line of its own.
    EXPECT_EQ(both.readAll(), "/x/5: i:3\nchannel = 5, enter\n[warning] a: one\n/y: i:1\n[error] b: two\n/z: i:2\n");
    ofConsole::Counts counts = console.counts();
    EXPECT_EQ(counts.written, 3u);
    EXPECT_EQ(counts.dropped, 0u);
}

// The note stays open for the next trace line, but a log line after it (on either stream when
// both are one file, and once the console writes directly) starts a line of its own; a stream
// of its own gets no break for the other's note.
TEST(ofConsole, ALogLineAlwaysStartsALine) {
    const std::string note = "/x/5: i:3\nchannel = 5, enter";
    {
        Pipe both;
        ofConsole console(both.writeEnd(), both.writeEnd());
        console.writeTrace(note);
        console.writeTrace(note);
        console.writeLine("[notice] a: out\n", false);
        console.writeTrace(note);
        console.writeLine("[error] b: err\n", true);
        console.writeTrace("/y: i:1\n");
        console.writeLine("[notice] c: after a whole line\n", false);
        console.writeTrace(note);
        console.close();
        console.writeLine("[notice] d: written directly\n", false);
        EXPECT_EQ(both.readAll(), note + note + "\n[notice] a: out\n" + note + "\n[error] b: err\n/y: i:1\n" +
                                      "[notice] c: after a whole line\n" + note + "\n[notice] d: written directly\n");
    }
    {
        Pipe out, err;
        ofConsole console(out.writeEnd(), err.writeEnd());
        console.writeTrace(note);
        console.writeLine("[error] b: err\n", true);
        console.writeLine("[notice] a: out\n", false);
        ASSERT_TRUE(console.waitUntilWritten(5s));
        EXPECT_EQ(out.readAll(), note + "\n[notice] a: out\n");
        EXPECT_EQ(err.readAll(), "[error] b: err\n");
    }
}

// A unit that even an empty buffer could not hold is told as such, apart from those a full
// buffer refused.
TEST(ofConsole, AUnitLargerThanTheBufferIsToldAsSuch) {
    Pipe out;
    ofConsole console(out.writeEnd(), out.writeEnd(), 1024);
    EXPECT_FALSE(console.writeTrace("/big: s:" + std::string(2000, 'a') + "\n"));
    EXPECT_FALSE(console.writeTrace("/big: s:" + std::string(1020, 'a') + "\n"));
    EXPECT_TRUE(console.writeTrace("/small:\n"));
    console.flush();
    ASSERT_TRUE(console.waitUntilWritten(5s));
    EXPECT_EQ(out.readAll(), "/small:\n[warning] ofConsole: dropped 2 trace lines larger than the console buffer (1024 bytes)\n");
    EXPECT_EQ(console.counts().dropped, 2u);
}

// The end cuts a trace line the reader took only part of: what comes next (the count of what was
// not written, on the same pipe) starts on a line of its own.
TEST(ofConsole, ALineCutByTheEndIsEndedBeforeTheNextOutput) {
    Pipe both;
    ofConsole console(both.writeEnd(), both.writeEnd());
    const std::string big = "/big: s:" + std::string(200000, 'a') + "\n";  // more than the pipe holds
    ASSERT_TRUE(console.writeTrace(big));
    console.flush();
    // The reader comes back only after the bound, while the last line waits for room.
    std::atomic<bool> closed{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(150ms);
        while (!closed) {
            both.readAll();
            std::this_thread::sleep_for(1ms);
        }
    });
    console.close(100ms);
    closed = true;
    reader.join();
    const std::string& text = both.readAll();
    std::size_t at = text.find("[error] ofConsole: 1 trace line not written");
    ASSERT_NE(at, std::string::npos) << text.size() << " bytes: " << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    ASSERT_GT(at, 1u);
    EXPECT_EQ(text.substr(at - 2, 2), "a\n") << "the cut line runs into the next output";
    EXPECT_EQ(text.rfind("/big: s:", 0), 0u);
}

TEST(ofConsole, TraceWaitsForAFlushLogLinesDoNot) {
    Pipe out;
    ofConsole console(out.writeEnd(), out.writeEnd());
    console.writeTrace("/a:\n");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(out.readAll(), "");
    console.writeLine("[notice] n: now\n", false);  // hands over what came before it too
    auto end = Clock::now() + 5s;
    while (out.readAll().size() < 20 && Clock::now() < end) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(out.text, "/a:\n[notice] n: now\n");
}

// Nobody reads: the writer waits, the callers never do. Whole units are dropped once the buffer
// is full, told at most once a second, and the trace goes on with whole units when there is room.
TEST(ofConsole, AFullBufferDropsWholeUnitsNeverWaitsAndTellsTheCount) {
    Pipe out;
    out.shrink();
    const std::size_t bufferSize = 8192;
    ofConsole console(out.writeEnd(), out.writeEnd(), bufferSize);
    const int units = 20000;
    int refused = 0;
    auto started = Clock::now();
    for (int i = 0; i < units; ++i) {
        refused += !console.writeTrace(unit(i) + (i % 3 == 0 ? "channel = 7, enter" : ""));
        if (i % 100 == 99) console.flush();  // a frame
    }
    console.writeLine("[warning] x: never dropped\n", false);
    console.flush();
    EXPECT_GT(refused, units / 2);
    EXPECT_EQ(console.counts().dropped, static_cast<uint64_t>(refused));

    // Now the reader comes back.
    auto end = Clock::now() + 10s;
    while (!console.waitUntilWritten(1ms) && Clock::now() < end) out.readAll();
    console.close();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    out.readAll();
    std::string& text = out.text;
    EXPECT_NE(text.find("[warning] x: never dropped\n"), std::string::npos);
    int reports = 0;
    long told = reportedDrops(text, &reports);
    // One report in each second with drops, and one at the end.
    EXPECT_GE(reports, 1);
    EXPECT_LE(reports, 2 + static_cast<int>(seconds)) << seconds << " s";
    std::vector<long> shown = unitNumbers(text);
    EXPECT_EQ(static_cast<long>(shown.size()) + told, units);
    for (std::size_t k = 1; k < shown.size(); ++k) ASSERT_LT(shown[k - 1], shown[k]);
    // Every unit that shows is whole: its note is right behind its line.
    for (long n : shown) {
        if (n % 3 != 0) continue;
        std::string whole = unit(static_cast<int>(n)) + "channel = 7, enter";
        EXPECT_NE(text.find(whole), std::string::npos) << n;
    }
    ofConsole::Counts counts = console.counts();
    EXPECT_EQ(counts.written + counts.dropped, static_cast<uint64_t>(units));
    EXPECT_EQ(counts.notWritten, 0u);
}

// At the end nobody reads standard output: what it holds is given up after the bound, a log line
// stuck behind the trace goes to standard error instead, and one last line counts the rest.
TEST(ofConsole, CloseWithAStoppedReaderEndsSoonAndCountsWhatWasLeft) {
    Pipe out, err;
    // Full before the console writes at all, so its first write blocks before it has written a byte.
    fcntl(out.writeEnd(), F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '#');
    while (write(out.writeEnd(), filler.data(), filler.size()) > 0) {
    }
    fcntl(out.writeEnd(), F_SETFL, 0);
    ofConsole console(out.writeEnd(), err.writeEnd());
    const int units = 2000;
    const std::string pad(60, '.');
    for (int i = 0; i < units; ++i) ASSERT_TRUE(console.writeTrace("/t: i:" + std::to_string(i) + " s:" + pad + "\n"));
    console.writeLine("[warning] x: stuck behind the trace\n", false);
    auto before = Clock::now();
    console.close(std::chrono::milliseconds(200));
    double took = std::chrono::duration<double>(Clock::now() - before).count();
    EXPECT_LT(took, 2.0) << "close took " << took << " s with a bound of 0.2 s";

    std::string errors = err.readAll();
    long left = notWritten(errors);
    EXPECT_GT(left, 0) << errors;
    EXPECT_NE(errors.find("[warning] x: stuck behind the trace\n[error] ofConsole: "), std::string::npos) << errors;
    EXPECT_NE(errors.find(" not written: standard output did not take them within 0.2 s of the end\n"), std::string::npos)
        << errors;
    // Only trace lines went to standard output: each complete one ends with its line break.
    const std::string& shown = out.readAll();
    EXPECT_EQ(static_cast<long>(std::count(shown.begin(), shown.end(), '\n')) + left, units);
    ofConsole::Counts counts = console.counts();
    EXPECT_EQ(counts.written + counts.notWritten, static_cast<uint64_t>(units));
    EXPECT_EQ(counts.notWritten, static_cast<uint64_t>(left));

    // Closed, it writes straight out.
    console.writeLine("[notice] after: the end\n", true);
    EXPECT_NE(err.readAll().find("[notice] after: the end\n"), std::string::npos);
}

struct FailureCase {
    const char* name;
    const char* reason;  // strerror's text
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailingOutput : public ::testing::TestWithParam<FailureCase> {};

// A write that fails (a full device, a reader gone) is told once on standard error; the log lines
// meant for standard output go there instead, and the lost trace units are counted at the end.
TEST_P(FailingOutput, IsToldOnceAndTheLostUnitsCounted) {
    Pipe err;
    int out = -1;
    Pipe broken;
    if (std::string(GetParam().name) == "DevFull") {
        out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
        broken.closeRead();  // no SIGPIPE for the test: the writer's write fails instead
        out = broken.writeEnd();
    }
    ASSERT_GE(out, 0);
    {
        ofConsole console(out, err.writeEnd());
        for (int i = 0; i < 5; ++i) console.writeTrace(unit(i));
        console.writeLine("[warning] x: rescued\n", false);
        for (int i = 5; i < 8; ++i) console.writeTrace(unit(i));
        ASSERT_TRUE(console.waitUntilWritten(5s));
        console.close();
        EXPECT_EQ(console.counts().notWritten, 8u);
    }
    if (std::string(GetParam().name) == "DevFull") close(out);
    std::string reason = GetParam().reason;
    EXPECT_EQ(err.readAll(), "[error] ofConsole: couldn't write to standard output: " + reason +
                                 "; the trace is lost\n[warning] x: rescued\n"
                                 "[error] ofConsole: 8 trace lines not written: standard output failed (" +
                                 reason + ")\n");
}

INSTANTIATE_TEST_SUITE_P(ofConsole, FailingOutput,
                         ::testing::Values(FailureCase{"DevFull", "No space left on device"},
                                           FailureCase{"ReaderGone", "Broken pipe"}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Someone else made the shared descriptor non-blocking: "would block" is waited out, not a failure.
TEST(ofConsole, ANonBlockingOutputIsWaitedForNotGivenUp) {
    Pipe out, err;
    out.shrink();
    fcntl(out.writeEnd(), F_SETFL, O_NONBLOCK);
    ofConsole console(out.writeEnd(), err.writeEnd());
    const int units = 3000;  // several times what the pipe holds
    for (int i = 0; i < units; ++i) ASSERT_TRUE(console.writeTrace(unit(i)));
    console.flush();
    auto end = Clock::now() + 10s;
    while (!console.waitUntilWritten(1ms) && Clock::now() < end) {
        out.readAll();
        std::this_thread::sleep_for(1ms);  // a slow reader
    }
    std::vector<long> shown = unitNumbers(out.readAll());
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(units));
    for (int i = 0; i < units; ++i) ASSERT_EQ(shown[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(err.readAll(), "");
}

// A forked child has no writer thread: its text goes out directly, and its parent's console
// carries on.
TEST(ofConsole, AForkedChildWritesDirectly) {
    Pipe out;
    ofConsole console(out.writeEnd(), out.writeEnd());
    console.writeTrace("/parent: i:1\n");
    ForkedPeer child([&](ForkedPeer&) {
        console.writeTrace("/child: i:2\n");
        console.writeLine("[notice] child: done\n", false);
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.join(), 0);
    ASSERT_TRUE(console.waitUntilWritten(5s));
    console.writeTrace("/parent: i:3\n");
    ASSERT_TRUE(console.waitUntilWritten(5s));
    std::string text = out.readAll();
    EXPECT_NE(text.find("/child: i:2\n[notice] child: done\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/parent: i:1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/parent: i:3\n"), std::string::npos) << text;
}
