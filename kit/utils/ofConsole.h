// The console: standard output and standard error, written by a thread of their own from a
// buffer bounded in bytes, so that nobody who prints ever waits for a slow or stopped terminal,
// pipe or file. The OSC trace, the frame loop and the logger hand it whole lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class ofConsole {
public:
    // Text waiting to be written, with its bookkeeping (12 bytes a piece), is held up to this
    // many bytes: some 300,000 trace lines, well over a second of the fastest terminal.
    static constexpr std::size_t defaultBufferSize = std::size_t(4) << 20;
    // At the end, what is held is written for at most this long.
    static constexpr std::chrono::milliseconds defaultEndBound{1000};

    // The console of two descriptors (one may serve as both). Its writer thread starts with the
    // first text. The descriptors' flags are never changed: a shell shares them.
    ofConsole(int outFd, int errFd, std::size_t bufferSize = defaultBufferSize);
    ~ofConsole();  // close()
    ofConsole(const ofConsole&) = delete;
    ofConsole& operator=(const ofConsole&) = delete;

    // One trace unit for standard output: a message's line and its enter note, kept together.
    // Held whole or, when the buffer has no room for it, dropped whole and counted (false).
    // Goes out with the next flush. Never waits.
    bool writeTrace(std::string_view text);
    // One log line, its line break included, for standard output or, with toError, standard
    // error. Never dropped, never overtakes what was written before it, and handed to the writer
    // at once. Never waits.
    void writeLine(std::string_view text, bool toError);
    // Hands what was written since the last flush to the writer, which writes it in one go (the
    // frame loop calls this once per frame), and tells the trace units dropped since the last
    // report in one warning line, at most once a second. Never waits.
    void flush();
    // Flushes, then waits until the writer is done with everything it holds (tests); false when
    // the time ran out first.
    bool waitUntilWritten(std::chrono::milliseconds timeout);
    // Ends the writer: what is held (and a last report of drops) is written for at most `bound`;
    // then the trace units that could not be written are counted in one line on standard error,
    // written within a further 200 ms at most, and the thread is joined. A write that blocks is
    // interrupted, so this never takes much longer than the bound. Later text goes out
    // directly, each write waiting for its descriptor.
    void close(std::chrono::milliseconds bound = defaultEndBound);
    // Makes close() give up what is held at once rather than at the bound (the count line is
    // still written), also a close that has not begun yet. Safe in a signal handler: a second
    // stop signal at the end hurries the end without killing the process.
    void cutEndShort() noexcept;

    // What became of the trace units so far.
    struct Counts {
        uint64_t written = 0;     // wholly written
        uint64_t dropped = 0;     // dropped while the buffer was full
        uint64_t notWritten = 0;  // held but never wholly written (a failed output, the end)
    };
    Counts counts() const;

    struct State;

private:
    std::unique_ptr<State> state;
};

// The console of this process's standard output and error; closed when the process exits.
ofConsole& ofGetConsole();
