// Puts the kit's elapsed-time clock in the test's hands while it lives: it stands where the
// test sets it, or moves a set step at every read, and the kit's own clock is back afterwards.
#pragma once

#include <cmath>
#include <cstdint>

#include "ofUtils.h"

class TestClock {
public:
    TestClock() {
        ofSetElapsedTimeSource([this] {
            ++readCount;
            uint64_t now = nanos;
            nanos += stepNanos;
            return now;
        });
    }
    ~TestClock() { ofSetElapsedTimeSource(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // Sets the clock to `seconds`; the kit's elapsed time in seconds it then reads.
    float at(double seconds) {
        nanos = static_cast<uint64_t>(std::llround(seconds * 1e9));
        float now = ofGetElapsedTimef();
        nanos -= stepNanos;  // that read does not move the clock
        --readCount;
        return now;
    }
    // From now on every read gives the time and then moves the clock on by `seconds`.
    void stepEachRead(double seconds) { stepNanos = static_cast<uint64_t>(std::llround(seconds * 1e9)); }
    // Reads of the clock so far.
    uint64_t reads() const { return readCount; }
    double seconds() const { return static_cast<double>(nanos) / 1e9; }

private:
    uint64_t nanos = 0;
    uint64_t stepNanos = 0;
    uint64_t readCount = 0;
};
