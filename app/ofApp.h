// The bridge application: receives OSC on UDP port 7001, prints a console line for every
// message, records the time of each channel's last enter, and drives the int outputs of the
// hub's group "OUTPUT" from those times, published to the hub once per frame; its panel "Test"
// shows and edits "Trigger Duration" and the hub's group.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ofMain.h"
#include "ofxHDSetter.h"
#include "ofxImGuiParameter.h"
#include "ofxOsc.h"

struct ImGuiContext;

class ofApp : public ofBaseApp {
public:
    ~ofApp() override;

    void setup() override;
    void update() override;
    void draw() override;

    // Takes the receiver's waiting messages: one console line per message, its network bytes
    // escaped, and for an enter message (three address pieces, one int32 argument equal to 3)
    // the enter note and its time. Takes all of them, unless taking has used 8 ms of the frame:
    // the rest then waits, in order, for the next frame.
    void updateOsc();
    // Sets every int parameter of outputGroup to 255 while its channel's last enter is younger
    // than triggerDuration, else to 0; every frame, changed or not, so the setter publishes.
    // Runs from the frame the group arrives in, so the first publish carries its values.
    void updateChannelOutputs();
    // Sets every channel that something else changed since the last rule (a load, a typed value,
    // a dragged slider) back to the rule's value: the hub only ever gets what the rule computed.
    void holdChannelOutputs();
    // After the automatic load: moves the panel's window to the loaded place when Fit Window is off.
    void placePanelWindow();

    ofParameter<float> triggerDuration{0.2f};   // seconds an enter keeps its channels at 255
    std::shared_ptr<ofxHDSetter> hubSetter;      // client "OUTPUT"; empty when its channel failed
    std::shared_ptr<ofParameterGroup> outputGroup;  // the hub's group, once the setter has it
    ofxImGuiParameter gui;                       // the panel "Test"
    ImGuiContext* imguiContext = nullptr;        // the panels' shared context, saved at setup; not owned
    ofxOscReceiver receiver;                     // OSC input; not listening until setup
    std::map<int, float> channelEnterTimes;      // channel number -> elapsed seconds at its last enter

private:
    // The channel number of the group's member at each position, with the name it was taken
    // from (a name is converted again only when it differs, not for every member in every frame),
    // and the value the rule last gave it.
    struct ChannelName {
        std::string name;
        int channel = 0;     // right for the empty name as well
        bool ruled = false;  // the rule has set this member
        int value = 0;       // what the rule last set it to
    };
    std::vector<ChannelName> channelNames;
};
