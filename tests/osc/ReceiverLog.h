// The receiver's warnings as the tests read them: captured with their thread and time, and the
// number of datagrams (or messages) each line tells of.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ofLog.h"
#include "ofxOscReceiver.h"

// The receiver's warning lines with the thread that wrote each one, stamped as they come.
class ThreadLog {
public:
    struct Line {
        std::string message;
        std::thread::id thread;
        std::chrono::steady_clock::time_point at;
    };
    ThreadLog() : channel(std::make_shared<Channel>()) { ofSetLoggerChannel(channel); }
    ~ThreadLog() { ofSetLoggerChannel(nullptr); }
    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(channel->mutex);
        return channel->lines;
    }

private:
    struct Channel : ofBaseLoggerChannel {
        void log(ofLogLevel level, const std::string& module, const std::string& message) override {
            if (level != OF_LOG_WARNING || module != "ofxOscReceiver") return;
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({message, std::this_thread::get_id(), std::chrono::steady_clock::now()});
        }
        mutable std::mutex mutex;
        std::vector<Line> lines;
    };
    std::shared_ptr<Channel> channel;
};

// A summary line "<head>N<rest>" whose text after N is one of `rests` (or begins with one, when
// `prefix`): N; -1 for any other line.
struct Summary {
    std::vector<std::string> rests;
    bool prefix;
    std::string head = "dropped ";
};
inline long countIn(const std::string& line, const Summary& summary) {
    const std::string& head = summary.head;
    if (line.rfind(head, 0) != 0) return -1;
    std::size_t end = head.size();
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == head.size()) return -1;
    std::string rest = line.substr(end);
    for (const std::string& r : summary.rests) {
        if (summary.prefix ? rest.rfind(r, 0) == 0 : rest == r) return std::stol(line.substr(head.size(), end - head.size()));
    }
    return -1;
}

inline const Summary queueFullLine{{" datagram: the queue is full (", " datagrams: the queue is full ("}, true};
inline const Summary moreBadLine{{" more malformed or oversized datagram", " more malformed or oversized datagrams"}, false};
inline const Summary socketLine{{" datagram at the socket: its receive buffer of ", " datagrams at the socket: its receive buffer of "}, true};
inline const Summary stoppingLine{{" datagram that arrived while the receiver was stopping",
                                   " datagrams that arrived while the receiver was stopping"},
                                  false};
inline const Summary stoppedLine{{" message queued and not taken", " messages queued and not taken"}, false, "stopped with "};

// Datagrams dropped that a warning line tells of: 1 for a line about one datagram, N for a
// summary, 0 for any other line (the line at the end about messages not taken included).
inline long droppedIn(const std::string& line) {
    for (const Summary* s : {&queueFullLine, &moreBadLine, &socketLine, &stoppingLine}) {
        long n = countIn(line, *s);
        if (n >= 0) return n;
    }
    if (line.rfind("dropped malformed datagram of ", 0) == 0 || line.rfind("dropped datagram of ", 0) == 0) return 1;
    return 0;
}

inline long sumOf(const ThreadLog& log, const Summary& summary) {
    long n = 0;
    for (const auto& l : log.lines()) n += std::max(0L, countIn(l.message, summary));
    return n;
}
inline long queueFullDrops(const ThreadLog& log) { return sumOf(log, queueFullLine); }
inline long droppedTold(const ThreadLog& log) {
    long n = 0;
    for (const auto& l : log.lines()) n += droppedIn(l.message);
    return n;
}

// Calls the waiting test, as a frame does, until done() or the time is up.
template <class Done>
void pollUntil(ofxOscReceiver& receiver, Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        receiver.hasWaitingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
