// Log line assembly and the console channel.
#include "ofLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "ofConsole.h"

namespace {

std::mutex& channelMutex() {
    static std::mutex m;
    return m;
}

// Created with a console channel on first use. It is held by shared_ptr, so a channel fetched by
// ofGetLoggerChannel or by ~ofLog stays alive after ofSetLoggerChannel replaces it.
std::shared_ptr<ofBaseLoggerChannel>& currentChannel() {
    static std::shared_ptr<ofBaseLoggerChannel> channel = std::make_shared<ofConsoleLoggerChannel>();
    return channel;
}

ofLogLevel& currentLevel() {
    static ofLogLevel level = OF_LOG_NOTICE;
    return level;
}

// The length is measured on a va_copy because vsnprintf uses up the list it is given. The second
// call then formats into n + 1 bytes, leaving room for the terminating null. For example, "%d"
// with 42 gives n = 2 and a 3-byte buffer, and "42" is returned. A negative n, a format error,
// gives an empty string.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

// Builds "[warning] osc: text\n", leaving out "module: " when the module is empty. Levels from
// OF_LOG_ERROR up go to standard error, and the others go to standard output.
void ofConsoleLoggerChannel::log(ofLogLevel level, const std::string& module, const std::string& message) {
    std::string line = "[" + ofGetLogLevelName(level) + "] ";
    if (!module.empty()) line += module + ": ";
    line += message;
    line += "\n";
    // The console keeps the order of everything written to it, on either stream, so a line
    // never shows before the trace printed ahead of it; and it never drops a log line.
    ofGetConsole().writeLine(line, level >= OF_LOG_ERROR);
}

void ofSetLoggerChannel(std::shared_ptr<ofBaseLoggerChannel> channel) {
    std::lock_guard<std::mutex> lock(channelMutex());
    // A null channel puts back the console channel, so currentChannel never holds null, which the
    // call to channel->log in ~ofLog depends on.
    currentChannel() = channel ? channel : std::make_shared<ofConsoleLoggerChannel>();
}

std::shared_ptr<ofBaseLoggerChannel> ofGetLoggerChannel() {
    std::lock_guard<std::mutex> lock(channelMutex());
    return currentChannel();
}

void ofSetLogLevel(ofLogLevel level) {
    std::lock_guard<std::mutex> lock(channelMutex());
    currentLevel() = level;
}

ofLogLevel ofGetLogLevel() {
    std::lock_guard<std::mutex> lock(channelMutex());
    return currentLevel();
}

std::string ofGetLogLevelName(ofLogLevel level) {
    switch (level) {
        case OF_LOG_VERBOSE: return "verbose";
        case OF_LOG_NOTICE: return "notice";
        case OF_LOG_WARNING: return "warning";
        case OF_LOG_ERROR: return "error";
        case OF_LOG_FATAL_ERROR: return "fatal";
        case OF_LOG_SILENT: return "silent";
    }
    return "";
}

ofLog::ofLog() : ofLog(OF_LOG_NOTICE, std::string(), false, std::string()) {}

ofLog::ofLog(ofLogLevel level) : ofLog(level, std::string(), false, std::string()) {}

ofLog::ofLog(ofLogLevel level, const std::string& message) : ofLog(level, std::string(), true, message) {}

ofLog::ofLog(ofLogLevel level, const char* format, ...) : ofLog(level, std::string(), false, std::string()) {
    va_list args;
    va_start(args, format);
    setFormatted(format, args);
    va_end(args);
}

// hasMessage tells the constructors that carry a message apart from those that leave the stream
// empty for later << or formatting.
ofLog::ofLog(ofLogLevel lvl, const std::string& mod, bool hasMessage, const std::string& message)
    : level(lvl), module(mod) {
    if (hasMessage) stream << message;
}

void ofLog::setFormatted(const char* format, va_list args) { stream << vformat(format, args); }

// The line is sent when the object is destroyed, at the end of the statement for a temporary.
// printed makes sure it is sent at most once.
ofLog::~ofLog() {
    if (printed) return;
    printed = true;
    std::shared_ptr<ofBaseLoggerChannel> channel;
    {
        std::lock_guard<std::mutex> lock(channelMutex());
        // A level below the set one, or OF_LOG_SILENT itself, is never sent. The channel is copied
        // under the lock, and the lock is let go before logging, so the level or channel can
        // change while the line is written.
        if (level < currentLevel() || level == OF_LOG_SILENT) return;
        channel = currentChannel();
    }
    // One line at a time, also from the OSC thread.
    static std::mutex writeMutex;
    // Serialises channel->log across threads, so two lines never interleave within a channel.
    std::lock_guard<std::mutex> lock(writeMutex);
    channel->log(level, module, stream.str());
}

// Gives each level class the same three constructors. Each passes its fixed level and the module
// to the four-argument ofLog constructor, and the variadic one formats through setFormatted.
#define OF_DEFINE_LOG_CLASS(ClassName, Level)                                                   \
    ClassName::ClassName(const std::string& mod) : ofLog(Level, mod, false, std::string()) {}   \
    ClassName::ClassName(const std::string& mod, const std::string& message)                   \
        : ofLog(Level, mod, true, message) {}                                                   \
    ClassName::ClassName(const std::string& mod, const char* format, ...)                      \
        : ofLog(Level, mod, false, std::string()) {                                             \
        va_list args;                                                                           \
        va_start(args, format);                                                                 \
        setFormatted(format, args);                                                             \
        va_end(args);                                                                           \
    }

OF_DEFINE_LOG_CLASS(ofLogVerbose, OF_LOG_VERBOSE)
OF_DEFINE_LOG_CLASS(ofLogNotice, OF_LOG_NOTICE)
OF_DEFINE_LOG_CLASS(ofLogWarning, OF_LOG_WARNING)
OF_DEFINE_LOG_CLASS(ofLogError, OF_LOG_ERROR)
OF_DEFINE_LOG_CLASS(ofLogFatalError, OF_LOG_FATAL_ERROR)
