// The panel's widget functions: one per parameter kind, each with an address of its own, since
// a node's widget function is also its kind. Each draws into the current ImGui window and sets
// its parameter only in a frame in which the widget reports a change.
#pragma once

#include "MyTex.h"
#include "ofAbstractParameter.h"
#include "ofxImGuiParameter.h"

// [SECTION] Plain values
void drawBoolCheckbox(ofAbstractParameter& parameter);         // ofParameter<bool>: check box
void drawEventButton(ofAbstractParameter& parameter);          // EventType<0>: button on its own line
void drawEventButtonSameLine(ofAbstractParameter& parameter);  // EventType<1>: button on the line before
void drawFloatColor(ofAbstractParameter& parameter);           // ofColor_<float>: colour editor
void drawColor(ofAbstractParameter& parameter);                // ofColor_<unsigned char>: colour editor
void drawEnumCombo(ofAbstractParameter& parameter);            // EnumType: combo box
void drawFloatDrag(ofAbstractParameter& parameter);            // float, drag
void drawFloatValueDrag(ofAbstractParameter& parameter);       // ValueType<float>, style 3
void drawFloatInput(ofAbstractParameter& parameter);           // float, number input
void drawFloatValueInput(ofAbstractParameter& parameter);      // ValueType<float>, style 1
void drawFloatSlider(ofAbstractParameter& parameter);          // float, slider
void drawFloatValueSlider(ofAbstractParameter& parameter);     // ValueType<float>, style 2
void drawIntDrag(ofAbstractParameter& parameter);              // int, drag
void drawIntValueDrag(ofAbstractParameter& parameter);         // ValueType<int>, style 3
void drawIntInput(ofAbstractParameter& parameter);             // int, number input
void drawIntValueInput(ofAbstractParameter& parameter);        // ValueType<int>, style 1
void drawIntSlider(ofAbstractParameter& parameter);            // int, slider
void drawIntValueSlider(ofAbstractParameter& parameter);       // ValueType<int>, style 2
void drawReadOnlyColor(ofAbstractParameter& parameter);        // read-only byte colour: swatch and name
void drawReadOnlyFloat(ofAbstractParameter& parameter);        // read-only float: label
void drawReadOnlyIntSetter(ofAbstractParameter& parameter);    // exactly ofReadOnlyParameter<int, ofxROPSetter<int>>: label
void drawReadOnlyInt(ofAbstractParameter& parameter);          // any other read-only int: label
void drawReadOnlyString(ofAbstractParameter& parameter);       // read-only string: label
void drawRectangle(ofAbstractParameter& parameter);            // ofRectangle: four unbounded drags
void drawString(ofAbstractParameter& parameter);               // std::string: text field of at most 383 bytes
void drawVec2(ofAbstractParameter& parameter);                 // ofVec2f: unbounded drags
void drawVec3(ofAbstractParameter& parameter);                 // ofVec3f: unbounded drags
void drawVec4(ofAbstractParameter& parameter);                 // ofVec4f: unbounded drags

// [SECTION] Media
void drawSoundPlayer(ofAbstractParameter& parameter);  // ofParameter<std::shared_ptr<ofBaseSoundPlayer>>
void drawVideoPlayer(ofAbstractParameter& parameter);  // ofParameter<std::shared_ptr<ofBaseVideoPlayer>>
void drawTexture(ofAbstractParameter& parameter);      // ofParameter<MyTex>: the texture preview

// The GL name of an internal texture format, or "unknown glInternalFormat"; static, never empty.
const char* glFormatName(int glInternalFormat);
