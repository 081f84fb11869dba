// The console's buffer and its writer thread, and the standard descriptors made safe at start.
//
// [SECTION] Standard descriptors at start
// [SECTION] State
// [SECTION] Writing
// [SECTION] The writer thread
// [SECTION] The console
#include "ofConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

//-----------------------------------------------------------------------------
// [SECTION] Standard descriptors at start
//-----------------------------------------------------------------------------

namespace {

// A program started with descriptor 0, 1 or 2 closed would give that number to the first file
// it opens (the X connection, say), and the console would then write into it. Each closed one
// is opened on /dev/null before anything else runs: the pre-initialisers of the program come
// before every library's constructor.
void openClosedStandardDescriptors(int, char**, char**) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR);
        if (opened < 0) return;
        if (opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

__attribute__((section(".preinit_array"), used)) void (*const openClosedStandardDescriptorsFirst)(int, char**, char**) =
    openClosedStandardDescriptors;

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] State
//-----------------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Sent to the writer thread to break off a write that blocks; its handler does nothing and is
// installed without SA_RESTART, so the write returns. Its default action is to ignore it.
constexpr int kickSignal = SIGURG;
constexpr std::chrono::milliseconds kickInterval{10};
// The last line, and log lines saved from a stopped standard output, get this long after the bound.
constexpr std::chrono::milliseconds lastLineBound{200};
constexpr std::chrono::seconds reportInterval{1};
constexpr std::size_t maxBatchBytes = std::size_t(1) << 30;  // piece ends fit 32 bits
constexpr int maxWriteParts = 64;

// One piece of a batch: a trace unit, a log line, or a log line that reports drops.
struct Mark {
    uint32_t end;    // offset just past the piece in its batch
    uint32_t drops;  // trace units this line reports dropped
    bool log;        // a log line: never dropped
};

// Consecutive pieces for one descriptor.
struct Batch {
    int fd = -1;
    std::string bytes;
    std::vector<Mark> marks;
    std::size_t sent = 0;       // bytes written so far
    std::size_t marksDone = 0;  // pieces wholly written or given up
};

void onKick(int) {}

// Where a stream stands after what went into it: at the start of a line, after an enter note
// (a line left open on purpose: the next trace line follows it), or inside a line the end cut
// off. A log line always starts a line of its own; after a cut, so does everything else.
enum class LineEnd { start, note, cut };

}  // namespace

struct ofConsole::State {
    int outFd;
    int errFd;
    std::size_t capacity;

    mutable std::mutex mutex;
    std::condition_variable wake;  // the writer: batches are ready, or it is to end
    std::condition_variable done;  // close() and waiters: the writer caught up or ended
    Batch open;                    // written since the last hand-over
    std::deque<Batch> ready;       // handed to the writer, oldest first
    std::size_t held = 0;          // bytes and bookkeeping in open, ready and the writer's hands
    uint64_t written = 0;
    uint64_t dropped = 0;
    uint64_t droppedUntold = 0;   // for a full buffer
    uint64_t tooLargeUntold = 0;  // larger than the whole buffer
    uint64_t notWritten = 0;
    // Standard output and error are one file (a terminal, a pipe, a file): one line between them.
    bool sameFile = false;
    LineEnd appended[2] = {LineEnd::start, LineEnd::start};  // what was handed over, by stream
    LineEnd writtenEnd[2] = {LineEnd::start, LineEnd::start};  // what was written; the writer's own, then direct's
    Clock::time_point nextReport{};
    bool closing = false;                 // close(): write out what is there, then end
    std::atomic<bool> givingUp{false};    // close(): the bound has passed
    std::atomic<bool> cutShort{false};    // cutEndShort(): the end's write-out is to stop now
    bool ended = false;                   // the writer thread is finished
    bool direct = false;                  // no writer (closed, or a forked child): straight out
    std::unique_ptr<std::thread> writer;
    std::chrono::milliseconds bound{0};
    Clock::time_point lastLineDeadline{};

    // The writer thread's own.
    bool outFailed = false;
    bool errFailed = false;
    int outError = 0;

    State(int out, int err, std::size_t size) : outFd(out), errFd(err), capacity(size) {
        struct stat a {}, b {};
        sameFile = out == err || (fstat(out, &a) == 0 && fstat(err, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino);
    }

    int stream(int fd) const { return fd == outFd || sameFile ? 0 : 1; }

    bool failed(int fd) const { return fd == outFd ? outFailed : errFailed; }
    void markFailed(int fd, int error) {
        if (fd == outFd) {
            outFailed = true;
            outError = error;
        }
        if (fd == errFd) errFailed = true;
    }
};

namespace {

// Every console, so that a fork leaves the child's consoles usable (their writers stay behind).
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::vector<ofConsole::State*>& registry() {
    static std::vector<ofConsole::State*> states;
    return states;
}

void beforeFork() {
    registryMutex().lock();
    for (auto* s : registry()) s->mutex.lock();
}
void afterForkInParent() {
    for (auto* s : registry()) s->mutex.unlock();
    registryMutex().unlock();
}
void afterForkInChild() {
    for (auto* s : registry()) {
        // The writer thread is the parent's: its object is left alone, and what it holds is the
        // parent's to write.
        (void)s->writer.release();
        s->direct = true;
        s->open = Batch{};
        s->ready.clear();
        s->held = 0;
        s->mutex.unlock();
    }
    registryMutex().unlock();
}

void registerState(ofConsole::State* s) {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(beforeFork, afterForkInParent, afterForkInChild); });
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().push_back(s);
}

void unregisterState(ofConsole::State* s) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto& r = registry();
    r.erase(std::remove(r.begin(), r.end(), s), r.end());
}

std::string plural(uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The caller holds the lock.
void handOver(ofConsole::State& s) {
    if (s.open.marks.empty()) return;
    s.ready.push_back(std::move(s.open));
    s.open = Batch{};
    s.wake.notify_one();
}

LineEnd endOf(std::string_view text, LineEnd before) {
    if (text.empty()) return before;
    return text.back() == '\n' ? LineEnd::start : LineEnd::note;
}

// A log line starts a line of its own: after an open one, a line break goes first. The caller
// holds the lock.
void append(ofConsole::State& s, int fd, std::string_view text, uint32_t drops, bool log) {
    bool breakFirst = log && s.appended[s.stream(fd)] != LineEnd::start;
    std::size_t size = text.size() + breakFirst;
    if (!s.open.marks.empty() && (s.open.fd != fd || s.open.bytes.size() + size > maxBatchBytes))
        handOver(s);
    s.open.fd = fd;
    if (breakFirst) s.open.bytes += '\n';
    s.open.bytes.append(text.data(), text.size());
    s.open.marks.push_back({static_cast<uint32_t>(s.open.bytes.size()), drops, log});
    s.held += size + sizeof(Mark);
    s.appended[s.stream(fd)] = endOf(text, LineEnd::start);
}

void reportDrops(ofConsole::State& s, Clock::time_point now) {
    std::string size = " (" + std::to_string(s.capacity) + " bytes)\n";
    auto report = [&](uint64_t& count, const std::string& why) {
        if (count == 0) return;
        std::string line = "[warning] ofConsole: dropped " + plural(count, "trace line") + why + size;
        append(s, s.outFd, line, static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)), true);
        count = 0;
    };
    report(s.droppedUntold, ": the console buffer is full");
    report(s.tooLargeUntold, " larger than the console buffer");
    s.nextReport = now + reportInterval;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] Writing
//-----------------------------------------------------------------------------

namespace {

// running: the writer, until the bound passes; lastLines: until the last line's deadline;
// direct: a console without a writer, each write waiting for its descriptor.
enum class Phase { running, lastLines, direct };

// True when a write broken off by a signal is to be given up rather than tried again.
bool stopWriting(const ofConsole::State& s, Phase phase) {
    if (phase == Phase::running) return s.givingUp.load(std::memory_order_acquire);
    if (phase == Phase::lastLines) return Clock::now() >= s.lastLineDeadline;
    return false;
}

// Waits until fd takes more: a descriptor someone else made non-blocking says "would block".
bool waitWritable(const ofConsole::State& s, int fd, Phase phase) {
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        if (stopWriting(s, phase)) return false;
    }
}

// Writes all of it; false when the write failed (errno set) or was given up (errno EINTR).
bool writeFully(const ofConsole::State& s, int fd, const char* data, std::size_t size, Phase phase) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            if (stopWriting(s, phase)) return false;
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitWritable(s, fd, phase)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Writes text to fd as a log line (log) or trace, first ending a line the stream left open (a
// note, for a log line) or cut; notes where the stream stands then. False as writeFully.
bool writeEnded(ofConsole::State& s, int fd, std::string_view text, bool log, Phase phase) {
    LineEnd& end = s.writtenEnd[s.stream(fd)];
    std::string ended;
    if (end == LineEnd::cut || (log && end == LineEnd::note)) {
        ended.reserve(text.size() + 1);
        ended += '\n';
        ended.append(text.data(), text.size());
        text = ended;
    }
    bool done = writeFully(s, fd, text.data(), text.size(), phase);
    if (done) end = endOf(text, end);
    return done;
}

// Pieces of the batch wholly written by now are done. The caller holds the lock.
void completeWritten(ofConsole::State& s, Batch& b) {
    std::size_t start = b.marksDone == 0 ? 0 : b.marks[b.marksDone - 1].end;
    while (b.marksDone < b.marks.size() && b.marks[b.marksDone].end <= b.sent) {
        const Mark& m = b.marks[b.marksDone++];
        if (!m.log) ++s.written;
        s.held -= (m.end - start) + sizeof(Mark);
        start = m.end;
    }
}

// The pieces of the batch not yet done are given up: trace units counted as not written (and
// the drops that a lost report line carried), other log lines kept in `rescued` for standard
// error, each a line of its own. A piece partly written leaves its stream cut. The caller holds
// the lock.
void giveUpRest(ofConsole::State& s, Batch& b, std::string* rescued) {
    std::size_t start = b.marksDone == 0 ? 0 : b.marks[b.marksDone - 1].end;
    if (b.marksDone < b.marks.size() && b.sent > start && b.bytes[b.sent - 1] != '\n')
        s.writtenEnd[s.stream(b.fd)] = LineEnd::cut;
    while (b.marksDone < b.marks.size()) {
        const Mark& m = b.marks[b.marksDone++];
        if (!m.log) {
            ++s.notWritten;
        } else if (m.drops > 0) {
            s.notWritten += m.drops;
        } else if (rescued && !(b.fd == s.errFd && s.errFailed)) {
            std::size_t from = start + (b.bytes[start] == '\n');  // the break before it is added where it lands
            rescued->append(b.bytes, from, m.end - from);
        }
        s.held -= (m.end - start) + sizeof(Mark);
        start = m.end;
    }
    b.sent = b.bytes.size();
}

// Writes the batches in order, those for one descriptor together. False when the bound passed
// before all was written: work then holds what is left.
bool writeOut(ofConsole::State& s, std::deque<Batch>& work) {
    while (!work.empty()) {
        if (s.givingUp.load(std::memory_order_acquire)) return false;
        Batch& first = work.front();
        int fd = first.fd;
        if (first.sent == first.bytes.size()) {  // nothing left to write (empty pieces)
            std::lock_guard<std::mutex> lock(s.mutex);
            completeWritten(s, first);
            work.pop_front();
            if (s.held == 0) s.done.notify_all();
            continue;
        }
        if (s.failed(fd)) {
            // Standard output is lost: its log lines go to standard error instead.
            std::string rescued;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                giveUpRest(s, first, fd == s.outFd ? &rescued : nullptr);
                work.pop_front();
                if (s.held == 0) s.done.notify_all();
            }
            if (!rescued.empty() && !s.errFailed) writeEnded(s, s.errFd, rescued, true, Phase::running);
            continue;
        }
        iovec parts[maxWriteParts];
        int count = 0;
        for (auto it = work.begin(); it != work.end() && it->fd == fd && count < maxWriteParts; ++it) {
            parts[count].iov_base = it->bytes.data() + it->sent;
            parts[count].iov_len = it->bytes.size() - it->sent;
            ++count;
        }
        ssize_t n = writev(fd, parts, count);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(s.mutex);
            auto left = static_cast<std::size_t>(n);
            while (left > 0) {
                Batch& b = work.front();
                std::size_t take = std::min(left, b.bytes.size() - b.sent);
                b.sent += take;
                left -= take;
                if (take > 0) s.writtenEnd[s.stream(fd)] = b.bytes[b.sent - 1] == '\n' ? LineEnd::start : LineEnd::note;
                completeWritten(s, b);
                if (b.sent < b.bytes.size()) break;
                work.pop_front();
            }
            if (s.held == 0) s.done.notify_all();
            continue;
        }
        int error = n < 0 ? errno : EAGAIN;
        if (error == EINTR) continue;  // given up or not: the loop's first test decides
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Someone made the descriptor non-blocking: wait until it takes more.
            if (!waitWritable(s, fd, Phase::running) && !s.givingUp.load(std::memory_order_acquire)) s.markFailed(fd, errno);
            continue;
        }
        s.markFailed(fd, error);
        if (fd == s.outFd && fd != s.errFd && !s.errFailed) {
            std::string line = std::string("[error] ofConsole: couldn't write to standard output: ") + std::strerror(error) +
                               "; the trace is lost\n";
            if (!writeEnded(s, s.errFd, line, true, Phase::running) && errno != EINTR) s.markFailed(s.errFd, errno);
        }
    }
    return true;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The writer thread
//-----------------------------------------------------------------------------

namespace {

void runWriter(ofConsole::State& s) {
    std::deque<Batch> work;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&] { return !s.ready.empty() || s.closing; });
        if (s.ready.empty() || s.givingUp.load(std::memory_order_acquire)) break;
        work.swap(s.ready);
        lock.unlock();
        bool all = writeOut(s, work);
        lock.lock();
        s.done.notify_all();
        if (!all) break;
    }
    // Whatever is left now is never written to where it was meant for; from here on text goes
    // out directly.
    std::string rescued;
    for (Batch& b : work) giveUpRest(s, b, &rescued);
    for (Batch& b : s.ready) giveUpRest(s, b, &rescued);
    giveUpRest(s, s.open, &rescued);
    s.ready.clear();
    s.open = Batch{};
    s.direct = true;
    uint64_t lost = s.notWritten;
    std::string reason;
    if (s.outFailed) {
        reason = std::string("standard output failed (") + std::strerror(s.outError) + ")";
    } else if (s.cutShort.load(std::memory_order_relaxed)) {
        reason = "the write-out at the end was cut short";
    } else {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(s.bound.count()) / 1000.0);
        reason = std::string("standard output did not take them within ") + seconds + " s of the end";
    }
    if (lost > 0) rescued += "[error] ofConsole: " + plural(lost, "trace line") + " not written: " + reason + "\n";
    // Where the stream stands is settled here, under the lock, as text may go out directly from
    // now on: a line the end cut (or a note) is ended first.
    LineEnd& end = s.writtenEnd[s.stream(s.errFd)];
    if (!rescued.empty() && end != LineEnd::start) rescued.insert(rescued.begin(), '\n');
    if (!rescued.empty()) end = LineEnd::start;
    lock.unlock();

    if (!rescued.empty() && !s.errFailed) writeFully(s, s.errFd, rescued.data(), rescued.size(), Phase::lastLines);

    lock.lock();
    s.ended = true;
    s.done.notify_all();
}

// The writer's signals stay with the other threads: a stop signal, a broken pipe (a failed
// write, told like any other), ... Only the kick reaches it.
bool startWriter(ofConsole::State& s) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction kick {};
        kick.sa_handler = onKick;
        sigemptyset(&kick.sa_mask);
        kick.sa_flags = 0;  // no SA_RESTART: a write it breaks off returns
        sigaction(kickSignal, &kick, nullptr);
    });
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (int sig : {kickSignal, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&blocked, sig);
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    bool started = true;
    try {
        s.writer = std::make_unique<std::thread>(runWriter, std::ref(s));
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

// The caller holds the lock. False when text is to go out directly.
bool ensureWriter(ofConsole::State& s) {
    if (s.direct) return false;
    if (s.writer) return true;
    if (!startWriter(s)) s.direct = true;
    return !s.direct;
}

}  // namespace

//-----------------------------------------------------------------------------
// [SECTION] The console
//-----------------------------------------------------------------------------

ofConsole::ofConsole(int outFd, int errFd, std::size_t bufferSize)
    : state(std::make_unique<State>(outFd, errFd, bufferSize)) {
    registerState(state.get());
}

ofConsole::~ofConsole() {
    close();
    unregisterState(state.get());
}

bool ofConsole::writeTrace(std::string_view text) {
    State& s = *state;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.held + text.size() + sizeof(Mark) > s.capacity && !s.direct) {
        ++s.dropped;
        // One that an empty buffer could not hold either is told as such.
        ++(text.size() + sizeof(Mark) > s.capacity ? s.tooLargeUntold : s.droppedUntold);
        return false;
    }
    if (!ensureWriter(s)) {
        writeEnded(s, s.outFd, text, false, Phase::direct);
        ++s.written;
        return true;
    }
    append(s, s.outFd, text, 0, false);
    return true;
}

void ofConsole::writeLine(std::string_view text, bool toError) {
    State& s = *state;
    std::lock_guard<std::mutex> lock(s.mutex);
    int fd = toError ? s.errFd : s.outFd;
    if (!ensureWriter(s)) {
        writeEnded(s, fd, text, true, Phase::direct);
        return;
    }
    append(s, fd, text, 0, true);
    handOver(s);
}

void ofConsole::flush() {
    State& s = *state;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.direct) return;
    if (s.droppedUntold > 0 || s.tooLargeUntold > 0) {
        Clock::time_point now = Clock::now();
        if (now >= s.nextReport && ensureWriter(s)) reportDrops(s, now);
    }
    handOver(s);
}

bool ofConsole::waitUntilWritten(std::chrono::milliseconds timeout) {
    flush();
    State& s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.done.wait_for(lock, timeout, [&] { return s.held == 0 || s.direct; });
}

void ofConsole::close(std::chrono::milliseconds bound) {
    State& s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.writer) {
        s.direct = true;
        return;
    }
    if (!s.closing) {
        s.closing = true;
        s.bound = bound;
        Clock::time_point deadline = Clock::now() + bound;
        s.lastLineDeadline = deadline + lastLineBound;
        if (s.droppedUntold > 0 || s.tooLargeUntold > 0) reportDrops(s, Clock::now());
        handOver(s);
        s.wake.notify_one();
        // Looked at now and then: a signal handler cannot wake this wait.
        auto endedOrCut = [&] { return s.ended || s.cutShort.load(std::memory_order_relaxed); };
        while (!endedOrCut() && Clock::now() < deadline)
            s.done.wait_until(lock, std::min(deadline, Clock::now() + kickInterval), endedOrCut);
        if (!s.ended) {
            s.givingUp.store(true, std::memory_order_release);
            s.wake.notify_one();
            // A kick may come just before the writer enters a write, so it comes again until
            // the writer is done.
            while (!s.ended) {
                pthread_kill(s.writer->native_handle(), kickSignal);
                s.done.wait_for(lock, kickInterval, [&] { return s.ended; });
            }
        }
    }
    std::unique_ptr<std::thread> writer = std::move(s.writer);
    lock.unlock();
    writer->join();
}

void ofConsole::cutEndShort() noexcept { state->cutShort.store(true, std::memory_order_relaxed); }

ofConsole::Counts ofConsole::counts() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return {state->written, state->dropped, state->notWritten};
}

namespace {

void closeConsoleAtExit() { ofGetConsole().close(); }

}  // namespace

ofConsole& ofGetConsole() {
    // Never destroyed: it is closed at exit, and whatever is destroyed after that may still log.
    static ofConsole* const console = [] {
        auto* c = new ofConsole(STDOUT_FILENO, STDERR_FILENO);
        std::atexit(closeConsoleAtExit);
        return c;
    }();
    return *console;
}
