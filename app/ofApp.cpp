// The application's hooks, its OSC loop and the channel output rule.
#include "ofApp.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <imgui.h>

namespace {

// Channel parameters are named like the hub's "CHANNEL_12": the number follows this many characters.
const std::size_t kChannelPrefixLength = 8;

// The OSC loop's share of a frame (16.7 ms at 60 frames a second), and how much it takes between
// two looks at the clock, counted in what the messages cost to trace (ofxOscMessage::getCost):
// a message of thousands of arguments or bytes costs as much as thousands of small ones.
const uint64_t kOscShareOfFrameMicros = 8000;
const std::size_t kCostPerClockLook = 64;

// The third piece of the address split at every '/' (empty pieces kept), when the split gives
// exactly three; false otherwise. It stops at the third '/', so a long address costs no more
// than that.
bool threePieces(const std::string& address, std::string_view& third) {
    std::size_t first = address.find('/');
    if (first == std::string::npos) return false;
    std::size_t second = address.find('/', first + 1);
    if (second == std::string::npos || address.find('/', second + 1) != std::string::npos) return false;
    third = std::string_view(address).substr(second + 1);
    return true;
}

// The message's trace line, its network bytes escaped, appended to trace.
void appendTraceLine(std::string& trace, const ofxOscMessage& m) {
    ofAppendEscapedForConsole(trace, m.getAddress());
    trace += ':';
    for (std::size_t i = 0; i < m.getNumArgs(); ++i) {
        char tag = static_cast<char>(m.getArgType(i));
        trace += ' ';
        trace += tag;
        trace += ':';
        switch (tag) {
            case OFXOSC_TYPE_INT32:
                trace += std::to_string(m.getArgAsInt32(i));
                break;
            case OFXOSC_TYPE_FLOAT:
                trace += ofToString(m.getArgAsFloat(i));
                break;
            case OFXOSC_TYPE_STRING:
                ofAppendEscapedForConsole(trace, m.getArgAsString(i));
                break;
            default:
                // Appended in place: a message may hold tens of thousands of these.
                trace += "unhandled argument type ";
                trace += tag;
                break;
        }
    }
    trace += '\n';
}

}  // namespace

ofApp::~ofApp() = default;

void ofApp::setup() {
    std::string whyNot;
    hubSetter = ofxHDSetter::create("OUTPUT", 512, &whyNot);
    if (hubSetter) {
        // With false the group can only come from the hub's getter block, never from control_info.
        hubSetter->setup(false);
    } else {
        // A hub that is not running yet is no failure (the blocks wait for it); this is, and the
        // bridge would otherwise look as if all were well.
        ofLogWarning("ofApp") << "no hub link for client OUTPUT: " << whyNot << "; the bridge runs without the hub";
    }

    ofxImGuiParameter::setupGui();
    imguiContext = ImGui::GetCurrentContext();
    gui.setup("Test", ofxImGuiParameter::defaultRect, 2);
    gui.isFittingWindow = true;

    triggerDuration.setName("Trigger Duration");
    triggerDuration.set(triggerDuration.get());
    triggerDuration.setMin(0.f);
    triggerDuration.setMax(2.f);
    gui.add(triggerDuration, 0);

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
        gui.add(*outputGroup, 0);
        // The one automatic load: the saved placement, options and values come back with the group.
        if (gui.load("")) placePanelWindow();
        // One notification, so the setter's next update publishes the group as it stands now,
        // whether or not the load changed anything.
        ofNotifyEvent(outputGroup->parameterChangedE(), *outputGroup);
        // The rule runs in this frame too, before the first publish: a saved 255 or a value the
        // hub gave a channel itself would otherwise go out once and fire a cue at start-up.
    }
    updateChannelOutputs();
}

void ofApp::placePanelWindow() {
    // Without Fit Window the panel places its window only when it appears, and this one has been
    // on screen since the first frame: the loaded rectangle is given to it here, or the panel
    // would copy the old place back over it in the next draw.
    if (imguiContext == nullptr || gui.isFittingWindow) return;
    ImGui::SetCurrentContext(imguiContext);
    ImGui::SetWindowPos(gui.name.c_str(), ImVec2(gui.windowRect.x, gui.windowRect.y));
    ImGui::SetWindowSize(gui.name.c_str(), ImVec2(gui.windowRect.width, gui.windowRect.height));
}

void ofApp::draw() {
    if (imguiContext != nullptr) ImGui::SetCurrentContext(imguiContext);
    ofxImGuiParameter::drawAll();
}

void ofApp::updateChannelOutputs() {
    ofParameterGroup& group = *outputGroup;
    // One instant for the whole pass, read when the first entered member needs it: every channel
    // is judged at the same time, and the clock is read once a frame, not once a member.
    float now = 0.f;
    bool clockRead = false;
    // The size is read at every pass: a listener of the set below may change the group.
    for (std::size_t i = 0; i < group.size(); ++i) {
        ofAbstractParameter& member = group.get(i);
        // Exactly the int parameter's run-time type, compared as type information rather than
        // as a name text built for every member in every frame.
        if (typeid(member) != typeid(ofParameter<int>)) continue;
        std::string name = member.getName();
        if (i >= channelNames.size()) channelNames.resize(i + 1);
        ChannelName& known = channelNames[i];
        if (name != known.name) {
            // A name of eight characters or fewer has no number after the prefix: channel 0.
            known.channel = name.size() > kChannelPrefixLength ? ofToInt(name.substr(kChannelPrefixLength)) : 0;
            known.name = std::move(name);
        }
        int value = 0;
        auto entered = channelEnterTimes.find(known.channel);
        if (entered != channelEnterTimes.end()) {
            if (!clockRead) {
                now = ofGetElapsedTimef();
                clockRead = true;
            }
            float age = now - entered->second;
            value = triggerDuration.get() > age ? 255 : 0;
        }
        static_cast<ofParameter<int>&>(member).set(value);
    }
}

void ofApp::updateOsc() {
    ofConsole& console = ofGetConsole();
    // A flood must not hold up the frame: once taking has used its share of the frame, the rest
    // waits, in order, for the next frames. The clock is looked at once the messages taken cost
    // enough, first to start the share, so a frame of ordinary traffic never reads it; a costly
    // message starts the share before it is traced.
    std::size_t costSinceLook = 0;
    bool timing = false;
    uint64_t shareStart = 0;
    std::string trace;
    while (receiver.hasWaitingMessages()) {
        if (costSinceLook >= kCostPerClockLook) {
            costSinceLook = 0;
            uint64_t now = ofGetElapsedTimeMicros();
            if (!timing) {
                timing = true;
                shareStart = now;
            } else if (now - shareStart >= kOscShareOfFrameMicros) {
                return;
            }
        }
        ofxOscMessage m;
        // The update hook is the queue's only consumer, so a waiting message is always taken.
        receiver.getNextMessage(m);
        std::size_t cost = m.getCost();
        if (!timing && cost >= kCostPerClockLook) {
            timing = true;
            shareStart = ofGetElapsedTimeMicros();
        }
        costSinceLook += cost;

        // The message's trace: its line and, for an enter, the note, handed to the console as one.
        trace.clear();
        // about what an unhandled argument writes: the text grows without copies
        trace.reserve(m.getAddress().size() + 32 * m.getNumArgs() + 32);
        appendTraceLine(trace, m);
        std::string_view third;
        if (threePieces(m.getAddress(), third) && m.getNumArgs() == 1 && m.getArgType(0) == OFXOSC_TYPE_INT32 &&
            m.getArgAsInt32(0) == 3) {
            int channel = ofToInt(std::string(third));
            trace += "channel = " + std::to_string(channel) + ", enter";
            channelEnterTimes[channel] = ofGetElapsedTimef();
        }
        // When the console has fallen so far behind that its buffer is full, the trace is
        // dropped and counted there; the message has been applied all the same.
        console.writeTrace(trace);
    }
}
