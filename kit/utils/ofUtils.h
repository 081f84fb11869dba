// String, number, path and time helpers of the kit.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Pieces between delimiters, in order; empty pieces are kept unless ignoreEmpty, and an
// empty source gives one empty piece.
std::vector<std::string> ofSplitString(const std::string& source, const std::string& delimiter,
                                       bool ignoreEmpty = false, bool trim = false);

// The leading decimal integer (white space skipped, optional sign); 0 when there is none.
// Numbers beyond the int range saturate at its ends.
int ofToInt(const std::string& text);
float ofToFloat(const std::string& text);
double ofToDouble(const std::string& text);

template <class T>
std::string ofToString(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string ofTrim(const std::string& text);

// Text from outside (the network) made safe to show on a terminal, for the trace and for log
// lines that quote it: each byte below 0x20, the byte 0x7F and the backslash are written as
// \n, \r, \t, \\ or else \xHH (two lower-case hex digits), and so is every byte that is not
// part of well-formed UTF-8 (stray, truncated and overlong sequences, surrogates, code points
// past U+10FFFF) and both bytes of a C1 control character (U+0080 to U+009F, which terminals
// obey like ESC sequences). Printable ASCII and all other UTF-8 stay as they are.
std::string ofEscapeForConsole(std::string_view text);
void ofAppendEscapedForConsole(std::string& out, std::string_view text);

// The data folder is data/ in the working directory at start-up. A relative path is placed
// inside it (always as an absolute path); an absolute path comes back unchanged.
std::string ofToDataPath(const std::string& path, bool makeAbsolute = false);
void ofSetDataPathRoot(const std::string& root);
std::string ofGetDataPathRoot();

// Elapsed time since the kit's clock started (process start, reset by the first window set-up).
float ofGetElapsedTimef();
uint64_t ofGetElapsedTimeMillis();
uint64_t ofGetElapsedTimeMicros();
void ofResetElapsedTimeCounter();
// Replaces the clock with a source of nanoseconds since the start (tests); null restores it.
void ofSetElapsedTimeSource(std::function<uint64_t()> nanosSinceStart);
