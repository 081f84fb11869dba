// Collects the kit's log lines while it lives, so a test can check what was logged.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofLog.h"

struct LoggedLine {
    ofLogLevel level;
    std::string module;
    std::string message;
};

class LogCapture {
public:
    // The channel is shared between this object and the kit's logger, so the kit's log calls land
    // in it.
    LogCapture() : channel(std::make_shared<Channel>()) { ofSetLoggerChannel(channel); }
    ~LogCapture() { ofSetLoggerChannel(nullptr); }

    // A copy is returned under the lock, so a test can look through it while other threads go on
    // logging.
    std::vector<LoggedLine> lines() const {
        std::lock_guard<std::mutex> lock(channel->mutex);
        return channel->lines;
    }
    std::size_t count(ofLogLevel level) const {
        std::size_t n = 0;
        // bool converts to 0 or 1, so this counts the lines at exactly that level.
        for (auto& l : lines()) n += l.level == level;
        return n;
    }

private:
    struct Channel : ofBaseLoggerChannel {
        void log(ofLogLevel level, const std::string& module, const std::string& message) override {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back({level, module, message});
        }
        mutable std::mutex mutex;
        std::vector<LoggedLine> lines;
    };
    std::shared_ptr<Channel> channel;
};
