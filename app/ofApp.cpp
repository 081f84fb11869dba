// The application's hooks, its OSC loop and the channel output rule.
#include "ofApp.h"

#include <cstdio>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// Channel parameters are named like the hub's "CHANNEL_12": the number follows this many characters.
const std::size_t kChannelPrefixLength = 8;

}  // namespace

ofApp::~ofApp() = default;

void ofApp::setup() {
    hubSetter = ofxHDSetter::create("OUTPUT", 512);
    // With false the group can only come from the hub's getter block, never from control_info.
    if (hubSetter) hubSetter->setup(false);

    triggerDuration.setName("Trigger Duration");
    triggerDuration.set(triggerDuration.get());
    triggerDuration.setMin(0.f);
    triggerDuration.setMax(2.f);

    // Without the port the program runs on without OSC input; the receiver has said why.
    receiver.setup(7001);
}

void ofApp::update() {
    updateOsc();
    if (!hubSetter) return;
    hubSetter->update();
    if (!outputGroup) {
        outputGroup = hubSetter->getGroup();
        if (!outputGroup) return;
        // One notification, so the setter's next update publishes the group as it stands now.
        ofNotifyEvent(outputGroup->parameterChangedE(), *outputGroup);
        return;
    }
    updateChannelOutputs();
}

void ofApp::updateChannelOutputs() {
    static const std::string intParameterType = typeid(ofParameter<int>).name();
    ofParameterGroup& group = *outputGroup;
    // The size is read at every pass: a listener of the set below may change the group.
    for (std::size_t i = 0; i < group.size(); ++i) {
        ofAbstractParameter& member = group.get(i);
        if (member.type() != intParameterType) continue;
        // A name of eight characters or fewer has no number after the prefix: channel 0.
        std::string name = member.getName();
        int channel = name.size() > kChannelPrefixLength ? ofToInt(name.substr(kChannelPrefixLength)) : 0;
        int value = 0;
        auto entered = channelEnterTimes.find(channel);
        if (entered != channelEnterTimes.end()) {
            float age = ofGetElapsedTimef() - entered->second;
            value = triggerDuration.get() > age ? 255 : 0;
        }
        member.cast<int>().set(value);
    }
}

void ofApp::updateOsc() {
    while (receiver.hasWaitingMessages()) {
        ofxOscMessage m;
        // The update hook is the queue's only consumer, so a waiting message is always taken.
        receiver.getNextMessage(m);

        std::string line = m.getAddress() + ":";
        for (std::size_t i = 0; i < m.getNumArgs(); ++i) {
            line += " " + m.getArgTypeName(i) + ":";
            switch (m.getArgType(i)) {
                case OFXOSC_TYPE_INT32:
                    line += std::to_string(m.getArgAsInt32(i));
                    break;
                case OFXOSC_TYPE_FLOAT:
                    line += ofToString(m.getArgAsFloat(i));
                    break;
                case OFXOSC_TYPE_STRING:
                    line += m.getArgAsString(i);
                    break;
                default:
                    line += "unhandled argument type " + m.getArgTypeName(i);
                    break;
            }
        }
        std::printf("%s\n", line.c_str());

        std::vector<std::string> pieces = ofSplitString(m.getAddress(), "/", false, false);
        if (pieces.size() == 3 && m.getNumArgs() == 1 && m.getArgType(0) == OFXOSC_TYPE_INT32 &&
            m.getArgAsInt32(0) == 3) {
            int channel = ofToInt(pieces[2]);
            std::printf("channel = %d, enter", channel);
            channelEnterTimes[channel] = ofGetElapsedTimef();
        }
    }
}
