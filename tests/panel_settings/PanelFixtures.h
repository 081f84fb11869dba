// Panels for the settings tests: one that holds a parameter of every node kind, and a guard
// that tears a panel's tree down, set up or not.
#pragma once

#include <memory>
#include <string>

#include "MyTex.h"
#include "ofBaseSoundPlayer.h"
#include "ofParameter.h"
#include "ofParameterGroup.h"
#include "ofTexture.h"
#include "ofxImGuiParameter.h"

using Panel = ofxImGuiParameter;
using Node = ofxImGuiParameter::ParameterNode;
using EnumType = ofxImGuiParameter::EnumType;
using IntValue = ofxImGuiParameter::ValueType<int>;
using FloatValue = ofxImGuiParameter::ValueType<float>;

// A panel named Test with the default settings file, whose tree goes with it.
struct TestPanel {
    // The tests call load("") and save(""), which reach Test.xml in the data folder under this
    // settings file name; fixtures are copied and written under that name.
    TestPanel() {
        panel.name = "Test";
        panel.settingsFile = "Test.xml";
    }
    ~TestPanel() { ofxImGuiParameter::clearTree(panel.roots); }
    // Copying is deleted, so each panel's roots are cleared by one guard alone.
    TestPanel(const TestPanel&) = delete;
    TestPanel& operator=(const TestPanel&) = delete;
    ofxImGuiParameter panel;
};

// One parameter of every kind; values() gives the ones the golden file holds, other() values
// that differ from them in every saved field.
struct AllKinds {
    ofParameter<bool> enabled{"Enabled", false};
    ofParameter<int> count{"Count", 0};
    ofParameter<int> steps{"Steps", 0};
    // The space in this name turns into an underscore in the file's tag, Trigger_Duration; its
    // range of 0 to 2 is not applied when a value is loaded.
    ofParameter<float> duration{"Trigger Duration", 0.f, 0.f, 2.f};
    ofParameter<float> big{"Big", 0.f};
    ofParameter<float> fine{"Fine", 0.f};
    ofParameter<EnumType> mode{"Mode", EnumType{}};
    ofParameter<ofVec2f> position{"Position", ofVec2f()};
    ofParameter<ofVec3f> axis{"Axis", ofVec3f()};
    ofParameter<ofVec4f> quad{"Quad", ofVec4f()};
    ofParameter<ofRectangle> area{"Area", ofRectangle()};
    ofParameter<FloatValue> gain{"Gain", FloatValue{}};
    ofParameter<IntValue> level{"Level", IntValue{}};
    ofParameter<FloatValue> nudge{"Nudge", FloatValue{}};
    ofParameter<ofColor> tint{"Tint", ofColor()};
    ofParameter<ofFloatColor> glow{"Glow", ofFloatColor()};
    ofParameter<std::string> label{"Label", ""};
    ofParameter<ofxImGuiParameter::EventType<0>> fire{"Fire", {}};
    // Read-only values change only through ofxROPSetter; the round trip expects the int one to be
    // saved and loaded and the float one to be left unsaved.
    ofReadOnlyParameter<int, ofxROPSetter<int>> frames{"Frames", 0};
    ofReadOnlyParameter<float, ofxROPSetter<float>> ratio{"Ratio", 0.f};
    // Neither the texture nor the sound player gets a value in setGoldenValues or setOtherValues.
    ofParameter<ofTexture> camera{"Camera", ofTexture()};
    ofParameter<std::shared_ptr<ofBaseSoundPlayer>> sound{"Sound", nullptr};
    ofParameterGroup output{"Output"};
    ofParameter<int> channel{"CHANNEL_1", 0};
    ofParameter<bool> mute{"Mute", true};
    ofParameterGroup inner{"Inner"};
    ofParameter<float> depth{"Depth", 0.f};
    ofParameterGroup empty{"Empty"};

    // inner becomes the third child of output, which the round-trip test reaches as
    // roots[22]->children[2]; empty stays a group with no children.
    AllKinds() {
        inner.add(depth);
        output.add(channel, mute, inner);
    }

    // big keeps seven digits and fine seven decimals, so the file's six-digit texts round them
    // (1234567 to 1234570, 0.7654321 to 0.765432); the label holds & and < so that it goes through
    // escaping.
    void setGoldenValues() {
        enabled.set(true);
        count.set(42);
        steps.set(-7);
        duration.set(0.2f);
        big.set(1234567.f);
        fine.set(0.7654321f);
        mode.set(EnumType{1, {"Off", "On", "Auto"}});
        position.set(ofVec2f(1.5f, -2.f));
        axis.set(ofVec3f(0.f, 0.25f, 1e-05f));
        quad.set(ofVec4f(1.f, 2.f, 3.f, 4.f));
        area.set(ofRectangle(10.f, 20.f, 300.5f, 40.f));
        gain.set(FloatValue{0.5f, 0.f, 1.f, 2});
        level.set(IntValue{3, 1, 10, 1});
        // Style 3 is the drag, whose value the panel neither saves nor loads.
        nudge.set(FloatValue{0.f, 0.5f, -10.f, 3});
        tint.set(ofColor(128, 64, 0, 255));
        glow.set(ofFloatColor(0.25f, 0.5f, 1.f, 1.f));
        label.set("hello & <world>");
        ofxROPSetter<int>::set(frames, 7);
        ofxROPSetter<float>::set(ratio, 0.5f);
        channel.set(255);
        mute.set(false);
        depth.set(0.5f);
    }

    // Every saved field differs from its golden value, so finding the golden value after a load
    // shows the file set it; ratio, fire, camera and sound are left as they are.
    void setOtherValues() {
        enabled.set(false);
        count.set(1);
        steps.set(2);
        duration.set(1.5f);
        big.set(3.f);
        fine.set(4.f);
        mode.set(EnumType{2, {"Off", "On", "Auto"}});
        position.set(ofVec2f(9.f, 9.f));
        axis.set(ofVec3f(9.f, 9.f, 9.f));
        quad.set(ofVec4f(9.f, 9.f, 9.f, 9.f));
        area.set(ofRectangle(9.f, 9.f, 9.f, 9.f));
        // Styles are swapped against the golden ones (gain 1 instead of 2, level 2 instead of 1),
        // so a load has to change both the style and the widget.
        gain.set(FloatValue{9.f, 9.f, 9.f, 1});
        level.set(IntValue{9, 9, 9, 2});
        nudge.set(FloatValue{9.f, 9.f, 9.f, 3});
        tint.set(ofColor(9, 9, 9, 9));
        glow.set(ofFloatColor(0.9f, 0.9f, 0.9f, 0.9f));
        label.set("other");
        ofxROPSetter<int>::set(frames, 9);
        channel.set(9);
        mute.set(true);
        depth.set(9.f);
    }

    // Adds every parameter in declaration order; int and float styles chosen explicitly, so no
    // set-up is needed for default widgets.
    void addTo(ofxImGuiParameter& panel) {
        panel.add(enabled, 0);
        panel.add(count, 2);
        panel.add(steps, 1);
        panel.add(duration, 2);
        panel.add(big, 1);
        panel.add(fine, 3);
        panel.add(mode, 0);
        panel.add(position, 0);
        panel.add(axis, 0);
        panel.add(quad, 0);
        panel.add(area, 0);
        // Tests reach nodes by their position in roots: gain is 11, level 12, output 22 and empty
        // 23, so any change of order here must go with them.
        panel.add(gain, 0);
        panel.add(level, 0);
        panel.add(nudge, 0);
        panel.add(tint, 0);
        panel.add(glow, 0);
        panel.add(label, 0);
        panel.add(fire, 0);
        panel.add(frames, 0);
        panel.add(ratio, 0);
        panel.add(camera, 0);
        panel.add(sound, 0);
        panel.add(output, 2);
        panel.add(empty, 0);
    }
};
