// Logging: "[level] module: message"; notice and warning to standard output,
// error and above to standard error.
#pragma once

#include <cstdarg>
#include <memory>
#include <sstream>
#include <string>

enum ofLogLevel {
    OF_LOG_VERBOSE,
    OF_LOG_NOTICE,
    OF_LOG_WARNING,
    OF_LOG_ERROR,
    OF_LOG_FATAL_ERROR,
    OF_LOG_SILENT
};

// Where log lines go. The default channel writes to the console; tests install their own.
class ofBaseLoggerChannel {
public:
    virtual ~ofBaseLoggerChannel() = default;
    virtual void log(ofLogLevel level, const std::string& module, const std::string& message) = 0;
};

class ofConsoleLoggerChannel : public ofBaseLoggerChannel {
public:
    void log(ofLogLevel level, const std::string& module, const std::string& message) override;
};

void ofSetLoggerChannel(std::shared_ptr<ofBaseLoggerChannel> channel);  // null restores the console
std::shared_ptr<ofBaseLoggerChannel> ofGetLoggerChannel();
void ofSetLogLevel(ofLogLevel level);
ofLogLevel ofGetLogLevel();
std::string ofGetLogLevelName(ofLogLevel level);

// One log line, written when the object is destroyed: ofLog(OF_LOG_NOTICE) << "text";
class ofLog {
public:
    ofLog();
    explicit ofLog(ofLogLevel level);
    ofLog(ofLogLevel level, const std::string& message);
    ofLog(ofLogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    ofLog(const ofLog&) = delete;
    ofLog& operator=(const ofLog&) = delete;
    virtual ~ofLog();

    template <class T>
    ofLog& operator<<(const T& value) {
        stream << value;
        return *this;
    }

protected:
    ofLog(ofLogLevel level, const std::string& module, bool hasMessage, const std::string& message);
    void setFormatted(const char* format, va_list args);

    ofLogLevel level;     // severity of this line
    std::string module;   // empty: no module prefix
    std::ostringstream stream;
    bool printed = false;
};

#define OF_DECLARE_LOG_CLASS(ClassName)                                                          \
    class ClassName : public ofLog {                                                             \
    public:                                                                                      \
        explicit ClassName(const std::string& module = "");                                      \
        ClassName(const std::string& module, const std::string& message);                        \
        ClassName(const std::string& module, const char* format, ...)                            \
            __attribute__((format(printf, 3, 4)));                                               \
    };

OF_DECLARE_LOG_CLASS(ofLogVerbose)
OF_DECLARE_LOG_CLASS(ofLogNotice)
OF_DECLARE_LOG_CLASS(ofLogWarning)
OF_DECLARE_LOG_CLASS(ofLogError)
OF_DECLARE_LOG_CLASS(ofLogFatalError)

#undef OF_DECLARE_LOG_CLASS
