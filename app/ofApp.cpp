// The application's hooks and its OSC loop.
#include "ofApp.h"

#include <cstdio>
#include <string>
#include <vector>

ofApp::~ofApp() = default;

void ofApp::setup() {
    // Without the port the program runs on without OSC input; the receiver has said why.
    receiver.setup(7001);
}

void ofApp::update() { updateOsc(); }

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
