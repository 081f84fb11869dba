// The bridge application: receives OSC on UDP port 7001, prints a console line for every
// message, records the time of each channel's last enter, and drives the int outputs of the
// hub's group "OUTPUT" from those times, published to the hub once per frame.
#pragma once

#include <map>
#include <memory>

#include "ofMain.h"
#include "ofxHDSetter.h"
#include "ofxOsc.h"

class ofApp : public ofBaseApp {
public:
    ~ofApp() override;

    void setup() override;
    void update() override;

    // Drains the receiver's queue: one console line per message, and for an enter message
    // (three address pieces, one int32 argument equal to 3) the enter note and its time.
    void updateOsc();
    // Sets every int parameter of outputGroup to 255 while its channel's last enter is younger
    // than triggerDuration, else to 0; every frame, changed or not, so the setter publishes.
    void updateChannelOutputs();

    ofParameter<float> triggerDuration{0.2f};   // seconds an enter keeps its channels at 255
    std::shared_ptr<ofxHDSetter> hubSetter;      // client "OUTPUT"; empty when its channel failed
    std::shared_ptr<ofParameterGroup> outputGroup;  // the hub's group, once the setter has it
    ofxOscReceiver receiver;                     // OSC input; not listening until setup
    std::map<int, float> channelEnterTimes;      // channel number -> elapsed seconds at its last enter
};
