// String, number, path and time helpers of the kit.
#include "ofUtils.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

// An empty delimiter yields the whole source as one piece. Otherwise "a,,b" split on "," gives
// "a", "", "b", and the middle piece goes when ignoreEmpty is set. Trimming runs before the empty
// test, so a piece of only spaces is dropped when both flags are set.
std::vector<std::string> ofSplitString(const std::string& source, const std::string& delimiter,
                                       bool ignoreEmpty, bool trim) {
    std::vector<std::string> pieces;
    auto keep = [&](std::string piece) {
        if (trim) piece = ofTrim(piece);
        if (!(ignoreEmpty && piece.empty())) pieces.push_back(piece);
    };
    if (delimiter.empty()) {
        keep(source);
        return pieces;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t pos = source.find(delimiter, start);
        if (pos == std::string::npos) {
            keep(source.substr(start));
            break;
        }
        keep(source.substr(start, pos - start));
        start = pos + delimiter.size();
    }
    return pieces;
}

// Digits are read up to the first non-digit, so "12abc" gives 12 and "abc" or "" gives 0; an empty
// sign such as "-" also gives 0.
int ofToInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    bool saturated = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Once past INT_MAX + 1 the value stops growing, so any number of further digits cannot
        // overflow the long long, and the remaining digits are still consumed.
        if (!saturated) {
            value = value * 10 + (text[i] - '0');
            // The limit is INT_MAX + 1 so that "-2147483648" stays unsaturated and becomes exactly
            // INT_MIN after negation, while "2147483648" with no sign gives INT_MAX on the next
            // checks.
            if (value > static_cast<long long>(INT_MAX) + 1) saturated = true;
        }
        ++i;
    }
    if (negative) value = -value;
    if (saturated || value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double ofToDouble(const std::string& text) {
    // strtod skips leading white space, reads the longest number it can, and returns 0 when there
    // is none; the end pointer is not used.
    return std::strtod(text.c_str(), nullptr);
}

float ofToFloat(const std::string& text) { return static_cast<float>(ofToDouble(text)); }

// The unsigned char casts keep isspace defined for bytes above 0x7F. A text of only white space
// gives "".
std::string ofTrim(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

namespace {

std::mutex& pathMutex() {
    static std::mutex m;
    return m;
}

// The root is built on its first call and always ends in "/"; every read and write after start-up
// goes through pathMutex.
std::string& dataRoot() {
    static std::string root = (std::filesystem::current_path() / "data").string() + "/";
    return root;
}

// Fix the data folder to the working directory at start-up, before main can change it.
[[maybe_unused]] const bool dataRootFixed = (dataRoot(), true);

}  // namespace

std::string ofToDataPath(const std::string& path, bool /*makeAbsolute*/) {
    // Only a leading '/' marks a path as absolute; anything else, including "", is appended to the
    // data root.
    if (!path.empty() && path[0] == '/') return path;
    std::lock_guard<std::mutex> lock(pathMutex());
    return dataRoot() + path;
}

void ofSetDataPathRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(pathMutex());
    std::string absolute = root;
    // A relative root is resolved against the working directory at the time of this call, not at
    // start-up.
    if (absolute.empty() || absolute[0] != '/') absolute = (std::filesystem::current_path() / root).string();
    if (absolute.back() != '/') absolute += "/";
    dataRoot() = absolute;
}

std::string ofGetDataPathRoot() {
    std::lock_guard<std::mutex> lock(pathMutex());
    return dataRoot();
}

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence of two to four bytes at p, or 0.
std::size_t utf8SequenceLength(const unsigned char* p, std::size_t size) {
    // The callers only pass a byte of 0x80 or above with size at least 1. 0x80 to 0xC1 and 0xF5 to
    // 0xFF are never lead bytes, so they fall to the last branch and return 0.
    unsigned char c = p[0];
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        if (c == 0xC2) low = 0xA0;  // U+0080 to U+009F are C1 controls
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;  // shorter forms are overlong
        if (c == 0xED) high = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off by the end of the text is rejected before
    // p[1] or later bytes are read.
    if (size < length || p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!isContinuation(p[i])) return 0;
    return length;
}

// Bytes outside this set are printable ASCII and are copied in runs without further checks.
bool needsLook(unsigned char c) { return c < 0x20 || c == '\\' || c >= 0x7F; }

}  // namespace

void ofAppendEscapedForConsole(std::string& out, std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = text.size();
    // Written in place into room for the longest outcome (every byte as \xHH), then cut to what
    // was written: a text of 65,000 control bytes costs no more than a copy or two.
    std::size_t start = out.size();
    out.resize(start + 4 * size);
    // o writes straight into the string's buffer; its final offset from out.data() gives the
    // length kept by the last resize.
    char* o = &out[start];
    std::size_t i = 0;
    while (i < size) {
        std::size_t plain = i;
        while (plain < size && !needsLook(p[plain])) ++plain;
        std::memcpy(o, text.data() + i, plain - i);
        o += plain - i;
        i = plain;
        if (i == size) break;
        unsigned char c = p[i];
        if (c >= 0x80) {
            // When the sequence is rejected, only this one byte is escaped. The bytes after it are
            // examined again one by one, so stray continuation bytes also come out as \xHH.
            if (std::size_t length = utf8SequenceLength(p + i, size - i)) {
                std::memcpy(o, text.data() + i, length);
                o += length;
                i += length;
                continue;
            }
        }
        *o++ = '\\';
        // Example: byte 0x07 becomes "\x07" and byte 0xFF becomes "\xff".
        switch (c) {
            case '\n': *o++ = 'n'; break;
            case '\r': *o++ = 'r'; break;
            case '\t': *o++ = 't'; break;
            case '\\': *o++ = '\\'; break;
            default:
                *o++ = 'x';
                *o++ = digits[c >> 4];
                *o++ = digits[c & 15];
                break;
        }
        ++i;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
}

std::string ofEscapeForConsole(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    ofAppendEscapedForConsole(out, text);
    return out;
}

namespace {

using Clock = std::chrono::steady_clock;

// The clock is read for every entered channel in every frame, so the common read takes no lock:
// the start is an atomic count, and the lock guards only a source a test has put in.
struct TimeState {
    std::mutex mutex;
    // The start is stored as a raw tick count because an atomic needs a plain integer type.
    std::atomic<Clock::rep> start{Clock::now().time_since_epoch().count()};
    std::atomic<bool> hasSource{false};
    std::function<uint64_t()> source;
};

TimeState& timeState() {
    static TimeState state;
    return state;
}

[[maybe_unused]] const bool clockStarted = (timeState(), true);

uint64_t elapsedNanos() {
    TimeState& t = timeState();
    // The acquire load pairs with the release store in ofSetElapsedTimeSource. If the source was
    // cleared in the meantime, the check under the lock falls through to the clock.
    if (t.hasSource.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.source) return t.source();
    }
    Clock::duration since = Clock::now().time_since_epoch() - Clock::duration(t.start.load(std::memory_order_relaxed));
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

}  // namespace

// The count is converted through double before narrowing to float, so only the final result is
// rounded to float precision.
float ofGetElapsedTimef() { return static_cast<float>(static_cast<double>(elapsedNanos()) / 1e9); }

// Integer division truncates, for example 1,999,999 ns reads as 1 ms.
uint64_t ofGetElapsedTimeMillis() { return elapsedNanos() / 1000000u; }

uint64_t ofGetElapsedTimeMicros() { return elapsedNanos() / 1000u; }

void ofResetElapsedTimeCounter() {
    TimeState& t = timeState();
    // Only the clock's start moves; while a source is installed, readings still come from that
    // source.
    t.start.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void ofSetElapsedTimeSource(std::function<uint64_t()> nanosSinceStart) {
    TimeState& t = timeState();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.source = std::move(nanosSinceStart);
    // hasSource follows whether the function is non-empty, so passing an empty function switches
    // readings back to the clock.
    t.hasSource.store(static_cast<bool>(t.source), std::memory_order_release);
}
