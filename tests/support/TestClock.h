// Puts the kit's elapsed-time clock in the test's hands while it lives: it stands where the
// test sets it, and the kit's own clock is back afterwards.
#pragma once

#include <cmath>
#include <cstdint>

#include "ofUtils.h"

class TestClock {
public:
    TestClock() {
        ofSetElapsedTimeSource([this] { return nanos; });
    }
    ~TestClock() { ofSetElapsedTimeSource(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // Sets the clock to `seconds`; the kit's elapsed time in seconds it then reads.
    float at(double seconds) {
        nanos = static_cast<uint64_t>(std::llround(seconds * 1e9));
        return ofGetElapsedTimef();
    }

private:
    uint64_t nanos = 0;
};
