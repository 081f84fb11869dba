// The bridge application: receives OSC on UDP port 7001, prints a console line for every
// message and records the time of each channel's last enter.
#pragma once

#include <map>

#include "ofMain.h"
#include "ofxOsc.h"

class ofApp : public ofBaseApp {
public:
    ~ofApp() override;

    void setup() override;
    void update() override;

    // Drains the receiver's queue: one console line per message, and for an enter message
    // (three address pieces, one int32 argument equal to 3) the enter note and its time.
    void updateOsc();

    ofxOscReceiver receiver;                 // OSC input; not listening until setup
    std::map<int, float> channelEnterTimes;  // channel number -> elapsed seconds at its last enter
};
