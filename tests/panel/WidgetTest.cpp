// The widget functions driven headless through ImGuiIO: a set happens only in a frame in which
// the widget reports a change, clamped or not as each widget does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ImGuiHarness.h"
#include "ImGuiProbe.h"
#include "PanelTestSupport.h"
#include "ParameterWidgets.h"
#include "ofColor.h"
#include "ofParameterGroup.h"
#include "ofParameter.h"
#include "ofRectangle.h"
#include "ofVec2f.h"
#include "ofVec3f.h"
#include "ofVec4f.h"


namespace {

// The ID of a component field of a multi-field widget (drags of vectors, rectangle).
ImGuiID componentId(ImGuiHarness& ui, const char* label, int component) {
    // Hashes the component index under the label's ID, then an empty string under that; this is
    // the chain by which the component fields of multi-field widgets are found.
    return ImGuiHarness::id(ImGuiHarness::id(ui.id(label), component), "");
}

}  // namespace

// Counts every set of the group's members.
struct GroupSets {
    std::size_t count = 0;
    void onChange(ofAbstractParameter&) { ++count; }
};

TEST(PanelWidgets, IdleFramesSetNothing) {
    // Every editing widget, each in a scope of its own as the draw tree gives it, is drawn for a
    // while and hovered all over: none sets its parameter.
    ImGuiHarness ui;
    ofParameter<bool> b("check box", true);
    ofParameter<int> i("int", 5, 0, 255);
    ofParameter<float> f("float", 0.5f, 0.0f, 2.0f);
    ofParameter<ValueType<float>> fIn("float value input", ValueType<float>{0.5f, 0.1f, 1.0f, 1});
    ofParameter<ValueType<float>> fSlide("float value slider", ValueType<float>{0.5f, 0.0f, 1.0f, 2});
    ofParameter<ValueType<float>> fDrag("float value drag", ValueType<float>{0.5f, 0.5f, -10.0f, 3});
    ofParameter<ValueType<int>> iIn("int value input", ValueType<int>{5, 1, 10, 1});
    ofParameter<ValueType<int>> iSlide("int value slider", ValueType<int>{5, 0, 10, 2});
    ofParameter<ValueType<int>> iDrag("int value drag", ValueType<int>{5, 1, -10, 3});
    ofParameter<EnumType> e("enum", EnumType{1, {"alpha", "beta"}});
    ofParameter<std::string> s("text", "caf\xe9 \xe2\x82\xac");
    ofParameter<ofColor> c("colour", ofColor(1, 2, 3, 4));
    ofParameter<ofFloatColor> fc("float colour", ofFloatColor(0.1f, 0.2f, 0.3f, 0.4f));
    ofParameter<ofVec2f> v2("vec2", ofVec2f(1, 2));
    ofParameter<ofVec3f> v3("vec3", ofVec3f(1, 2, 3));
    ofParameter<ofVec4f> v4("vec4", ofVec4f(1, 2, 3, 4));
    ofParameter<ofRectangle> r("rectangle", ofRectangle(1, 2, 3, 4));
    ofParameter<EventType<0>> button("button", EventType<0>());
    ofParameter<EventType<1>> beside("beside", EventType<1>());
    // Grouping lets one listener count the sets of all nineteen parameters, the event buttons
    // included.
    ofParameterGroup all("all", b, i, f, fIn, fSlide, fDrag, iIn, iSlide, iDrag, e, s, c, fc, v2, v3, v4, r, button,
                         beside);
    GroupSets sets;
    // Removed again at the end, since sets is destroyed before the group and its event.
    ofAddListener(all.parameterChangedE(), &sets, &GroupSets::onChange);

    // There are 23 widgets over 19 parameters: i and f are each drawn by an input, a slider and a
    // drag, so a set by any of the three would show up in the count.
    const std::pair<ofxImGuiParameter::DrawFunc, ofAbstractParameter*> widgets[] = {
        {drawBoolCheckbox, &b},        {drawIntInput, &i},          {drawIntSlider, &i},
        {drawIntDrag, &i},             {drawFloatInput, &f},        {drawFloatSlider, &f},
        {drawFloatDrag, &f},           {drawFloatValueInput, &fIn}, {drawFloatValueSlider, &fSlide},
        {drawFloatValueDrag, &fDrag},  {drawIntValueInput, &iIn},   {drawIntValueSlider, &iSlide},
        {drawIntValueDrag, &iDrag},    {drawEnumCombo, &e},         {drawString, &s},
        {drawColor, &c},               {drawFloatColor, &fc},       {drawVec2, &v2},
        {drawVec3, &v3},               {drawVec4, &v4},             {drawRectangle, &r},
        {drawEventButton, &button},    {drawEventButtonSameLine, &beside},
    };
    std::vector<bool> hovered(std::size(widgets), false);
    ui.scene = [&] {
        for (std::size_t k = 0; k < std::size(widgets); ++k) {
            // Without a scope per widget, the three widgets of i and of f would draw under the
            // same label and share ImGui IDs.
            ImGui::PushID(static_cast<int>(k));
            widgets[k].first(*widgets[k].second);
            // The widget's item (a compound widget's group) took the hover in this frame.
            if (ImGui::IsItemHovered() && GImGui->HoveredId != 0) hovered[k] = true;
            ImGui::PopID();
        }
    };
    ui.frames(3);
    ui.sweep();
    // Every widget must have been hovered, so the zero count below cannot come from widgets the
    // sweep never reached.
    for (std::size_t k = 0; k < hovered.size(); ++k) EXPECT_TRUE(hovered[k]) << widgets[k].second->getName();
    EXPECT_EQ(sets.count, 0u);
    // The text holds a Latin-1 byte that the field shows as U+FFFD; hovering never edits it, so
    // the parameter keeps its original bytes.
    EXPECT_EQ(s.get(), "caf\xe9 \xe2\x82\xac");
    ofRemoveListener(all.parameterChangedE(), &sets, &GroupSets::onChange);
}

TEST(PanelWidgets, CheckboxSetsTheToggledValueOncePerClick) {
    ImGuiHarness ui;
    ofParameter<bool> p("enabled", false);
    SetRecorder<bool> sets(p);
    ui.scene = [&] { drawBoolCheckbox(p); };
    ui.frame();
    // The first frame lays out the checkbox, so find can return a point on it for both clicks.
    ImVec2 at = ui.find(ui.id("enabled"));
    ui.click(at);
    ASSERT_EQ(sets.count(), 1u);
    EXPECT_TRUE(p.get());
    ui.click(at);
    ASSERT_EQ(sets.count(), 2u);
    EXPECT_FALSE(p.get());
}

TEST(PanelWidgets, ButtonSetsOncePerClickAndTheSameLineButtonSitsBesideTheItemBefore) {
    ImGuiHarness ui;
    ofParameter<EventType<0>> alone("fire", EventType<0>());
    ofParameter<EventType<1>> beside("again", EventType<1>());
    SetRecorder<EventType<0>> firstSets(alone);
    SetRecorder<EventType<1>> secondSets(beside);
    float firstY = 0, secondY = 0;
    ui.scene = [&] {
        drawEventButton(alone);
        firstY = ImGui::GetItemRectMin().y;
        drawEventButtonSameLine(beside);
        secondY = ImGui::GetItemRectMin().y;
    };
    ui.frames(2);
    // drawEventButtonSameLine stays on the line of the item before it, so both buttons share the
    // top edge.
    EXPECT_EQ(firstY, secondY);
    ImVec2 at = ui.find(ui.id("fire"));
    ui.click(at);
    ui.frames(3);
    ui.click(at);
    EXPECT_EQ(firstSets.count(), 2u);
    // Clicking "fire" twice sets only its own parameter, twice.
    EXPECT_EQ(secondSets.count(), 0u);
    ui.clickItem(ui.id("again"));
    EXPECT_EQ(secondSets.count(), 1u);
}

TEST(PanelWidgets, IntInputStepButtonClampsToTheRange) {
    ImGuiHarness ui;
    ofParameter<int> p("level", 254, 0, 255);  // steps by 2
    SetRecorder<int> sets(p);
    ui.scene = [&] { drawIntInput(p); };
    ui.frame();
    // ImGui's step buttons are the items "+" and "-" under the label's ID. 254 + 2 = 256 is
    // clamped to 255, then 255 − 2 = 253 lies in range.
    ui.clickItem(ImGuiHarness::id(ui.id("level"), "+"));
    ASSERT_EQ(sets.count(), 1u);
    EXPECT_EQ(p.get(), 255);  // 256 clamped
    ui.clickItem(ImGuiHarness::id(ui.id("level"), "-"));
    ASSERT_EQ(sets.count(), 2u);
    EXPECT_EQ(p.get(), 253);
}

namespace {

// Types text into a number input's field (selected whole by the click), then lets idle frames
// pass with the text still in the field.
template <typename T>
struct TypedInput {
    // The values set in the frames while the keys went in, in order.
    std::vector<T> setsWhileTyping;
    // Sets during the ten idle frames afterwards, while the field may still show an out-of-range
    // text.
    std::size_t setsWhileIdle = 0;
};
template <typename T>
TypedInput<T> typeIntoInput(ofParameter<T>& p, ofxImGuiParameter::DrawFunc draw, bool stepButtons, const char* text) {
    ImGuiHarness ui;
    SetRecorder<T> sets(p);
    ui.scene = [&] { draw(p); };
    ui.frame();
    const ImGuiID label = ui.id(p.getName().c_str());
    // With step buttons, the text field is the "" item under the label's ID, drawn inside ImGui's
    // group; without them, the label's ID is the field itself.
    ui.click(ui.find(stepButtons ? ImGuiHarness::id(label, "") : label));
    ui.typeText(text);
    TypedInput<T> out;
    // Copied before the idle frames, so any later set counts only in setsWhileIdle.
    out.setsWhileTyping = sets.values;
    ui.frames(10);
    out.setsWhileIdle = sets.count() - out.setsWhileTyping.size();
    return out;
}

}  // namespace

TEST(PanelWidgets, NumberInputsSetTheClampedValueOnlyWhenItChanges) {
    // A typed value outside the range stays in the field while the parameter holds the bound.
    struct FloatCase {
        float value, min, max;
        bool stepButtons;
        const char* typed;
        std::vector<float> sets;
    } floats[] = {
        {0.5f, 0.0f, 2.0f, true, "5", {2.0f}},     // "Trigger Duration"
        {0.5f, 0.0f, 2.0f, true, "-1", {0.0f}},    // "-" alone reads as nothing
        {5.0f, 3.0f, 3.0f, false, "7", {3.0f}},    // min equals max: no step buttons, that one value
        {3.0f, 3.0f, 3.0f, false, "7", {}},        // ... which it already holds
    };
    // Each keystroke parses the whole text so far: "999" sets 9, then 99, then 999 held to 255. A
    // clamped value equal to what the parameter holds sets nothing. So 7 typed into a parameter
    // already at 3 sets nothing, and idle frames with "999" still in the field add no set.
    for (const FloatCase& c : floats) {
        SCOPED_TRACE(testing::Message() << c.typed << " into " << c.min << ".." << c.max);
        ofParameter<float> p("float", c.value, c.min, c.max);
        TypedInput<float> r = typeIntoInput(p, drawFloatInput, c.stepButtons, c.typed);
        EXPECT_EQ(r.setsWhileTyping, c.sets);
        EXPECT_EQ(r.setsWhileIdle, 0u);
    }
    struct IntCase {
        int value, min, max;
        const char* typed;
        std::vector<int> sets;
    } ints[] = {
        {5, 0, 255, "999", {9, 99, 255}},
        {5, 0, 255, "-3", {0}},
        // Above 2^24 the clamp rounds to float precision; the rounded value is set once.
        {0, 0, INT_MAX, "16777217",
         {1, 16, 167, 1677, 16777, 167772, 1677721, 16777216}},
    };
    // 16777217 is the first int no float holds, so the clamp sets 16777216; every shorter prefix
    // is set as typed.
    for (const IntCase& c : ints) {
        SCOPED_TRACE(testing::Message() << c.typed << " into " << c.min << ".." << c.max);
        ofParameter<int> p("int", c.value, c.min, c.max);
        TypedInput<int> r = typeIntoInput(p, drawIntInput, true, c.typed);
        EXPECT_EQ(r.setsWhileTyping, c.sets);
        EXPECT_EQ(r.setsWhileIdle, 0u);
    }
}

TEST(PanelWidgets, SlidersSetWhatTheyShowWithoutClamp) {
    ImGuiHarness ui;
    ofParameter<float> f("f", 0.0f, 0.0f, 2.0f);
    // Ranges beyond what Dear ImGui's sliders accept (the kit's default int range among them)
    // must not stop the program.
    ofParameter<int> full("full", 0);
    ofParameter<float> wide("wide", 0.0f, -FLT_MAX, FLT_MAX);
    ofParameter<ValueType<int>> wideValue("wide value", ValueType<int>{0, INT_MIN, INT_MAX, 2});
    SetRecorder<float> fSets(f);
    SetRecorder<int> iSets(full);
    ui.scene = [&] {
        drawFloatSlider(f);
        drawIntSlider(full);
        drawFloatSlider(wide);
        drawIntValueSlider(wideValue);
    };
    ui.frame();
    // A click on the middle of the slider moves it there, so f becomes a value inside 0..2 and
    // above 0.
    ui.click(ui.find(ui.id("f")));
    ASSERT_GE(fSets.count(), 1u);
    EXPECT_GT(f.get(), 0.0f);
    EXPECT_LE(f.get(), 2.0f);
    // Three more frames settle things; after them, three further idle frames must add no set.
    ui.frames(3);
    std::size_t before = fSets.count();
    ui.frames(3);
    EXPECT_EQ(fSets.count(), before);

    // A click 0.8 across the slider of the kit's default int range, drawn between INT_MIN / 2 and
    // INT_MAX / 2, must give a nonzero value.
    ui.click(ui.find(ui.id("full"), ImGuiHarness::kWindow, 0.8f));
    ASSERT_GE(iSets.count(), 1u);
    EXPECT_NE(full.get(), 0);

    // Pressed at its right end and pulled past it, the slider stops at the upper bound; a typed
    // value beyond it is set as typed, and only once.
    ImVec2 right = ui.find(ui.id("f"), ImGuiHarness::kWindow, 1.0f);
    // A drag of 100 pixels right from the right end: the grab cannot pass the slider's maximum, so
    // f stays at 2.
    ui.drag(right, 100.0f);
    EXPECT_EQ(f.get(), 2.0f);
    before = fSets.count();
    // Ctrl+click turns the slider into a text field; the 5 typed there is set once, unclamped,
    // although it is above 2.
    ui.setCtrl(true);
    ui.click(right);
    ui.setCtrl(false);
    ui.typeText("5");
    ui.frames(5);
    EXPECT_EQ(fSets.count(), before + 1);
    EXPECT_EQ(f.get(), 5.0f);
}

TEST(PanelWidgets, DragsMoveByTheirSpeedAndDoNotClamp) {
    ImGuiHarness ui;
    ofParameter<int> level("level", 100, 0, 255);  // speed 1.275
    ofParameter<float> f("f", 0.5f);               // speed 0.005
    SetRecorder<int> levelSets(level);
    SetRecorder<float> fSets(f);
    ui.scene = [&] {
        drawIntDrag(level);
        drawFloatDrag(f);
    };
    ui.frame();
    ui.drag(ui.find(ui.id("level")), 20.0f);
    ASSERT_EQ(levelSets.count(), 1u);
    EXPECT_EQ(level.get(), 125);  // 20 px x 1.275 = 25.5, whole steps
    // 40 px × 0.005 = 0.2, so f goes from 0.5 to 0.7.
    ui.drag(ui.find(ui.id("f")), 40.0f);
    ASSERT_EQ(fSets.count(), 1u);
    EXPECT_NEAR(f.get(), 0.7f, 1e-4);
}

namespace {

// What a drag did: the value after a mouse drag by dx and its number of sets, then the value
// after Ctrl+click and typing a number into its text entry.
struct DragResult {
    // Doubles hold every int and float of these cases exactly, so one struct serves both kinds.
    double dragged;
    std::size_t dragSets;
    double typed;
};

template <typename T, typename Read>
DragResult dragThenType(ofParameter<T>& p, ofxImGuiParameter::DrawFunc draw, float dx, const char* text, Read read) {
    ImGuiHarness ui;
    SetRecorder<T> sets(p);
    ui.scene = [&] { draw(p); };
    ui.frame();
    const ImVec2 at = ui.find(ui.id(p.getName().c_str()));
    ui.drag(at, dx);
    // read turns the parameter's value into a number: the int or float itself, or a ValueType's
    // value field. The drag's result and set count are taken before the Ctrl+click opens a text
    // entry at the same point.
    DragResult r{static_cast<double>(read(p.get())), sets.count(), 0.0};
    ui.setCtrl(true);
    ui.click(at);
    ui.setCtrl(false);
    ui.typeText(text);
    r.typed = static_cast<double>(read(p.get()));
    return r;
}

}  // namespace

TEST(PanelWidgets, DragsFollowTheBoundRule) {
    // Lower bound above the upper: the mouse does not move the drag. Equal bounds: no bounds.
    // Otherwise the drag stays between its bounds. A typed value is set as typed, never clamped.
    // A style-3 ValueType drags between its maxOrStepFast and 0, at minOrStep per pixel.
    struct Case {
        const char* what;
        std::function<DragResult()> run;
        DragResult expected;
    } cases[] = {
        {"float value, lower 0: no bounds",
         [] {
             // Bounds 0 and 0 are equal, so there are no bounds: 40 px × 0.5 = 20 takes the value
             // from 5 to 25.
             ofParameter<ValueType<float>> p("v", ValueType<float>{5.0f, 0.5f, 0.0f, 3});
             return dragThenType(p, drawFloatValueDrag, 40.0f, "42", [](const ValueType<float>& v) { return v.value; });
         },
         {25.0, 1, 42.0}},
        {"float value, lower -10: between -10 and 0",
         [] {
             // −60 px × 0.5 = −30 would reach −25, so the value is held at the lower bound −10.
             ofParameter<ValueType<float>> p("v", ValueType<float>{5.0f, 0.5f, -10.0f, 3});
             return dragThenType(p, drawFloatValueDrag, -60.0f, "42", [](const ValueType<float>& v) { return v.value; });
         },
         {-10.0, 1, 42.0}},
        {"float value, lower 10: not by the mouse",
         [] {
             // Lower 10 above upper 0 gives speed 0: the mouse sets nothing, yet typing still sets
             // 42.
             ofParameter<ValueType<float>> p("v", ValueType<float>{5.0f, 0.5f, 10.0f, 3});
             return dragThenType(p, drawFloatValueDrag, 40.0f, "42", [](const ValueType<float>& v) { return v.value; });
         },
         {5.0, 0, 42.0}},
        {"int value, lower 10: not by the mouse",
         [] {
             ofParameter<ValueType<int>> p("v", ValueType<int>{5, 1, 10, 3});
             return dragThenType(p, drawIntValueDrag, 40.0f, "42", [](const ValueType<int>& v) { return v.value; });
         },
         {5.0, 0, 42.0}},
        {"int value, lower -10: between -10 and 0",
         [] {
             // 40 px × 1 from −5 would reach 35; the drag stops at the upper bound 0.
             ofParameter<ValueType<int>> p("v", ValueType<int>{-5, 1, -10, 3});
             return dragThenType(p, drawIntValueDrag, 40.0f, "42", [](const ValueType<int>& v) { return v.value; });
         },
         {0.0, 1, 42.0}},
        {"int 10..0: not by the mouse",
         [] {
             ofParameter<int> p("v", 5, 10, 0);
             return dragThenType(p, drawIntDrag, -40.0f, "42", [](int v) { return v; });
         },
         {5.0, 0, 42.0}},
        {"float 10..0: not by the mouse",
         [] {
             ofParameter<float> p("v", 5.0f, 10.0f, 0.0f);
             return dragThenType(p, drawFloatDrag, -40.0f, "42", [](float v) { return v; });
         },
         {5.0, 0, 42.0}},
        {"int 0..255 past its upper bound",
         [] {
             ofParameter<int> p("v", 250, 0, 255);  // 1.275 per pixel
             // 20 px × 1.275 = 25.5 from 250 passes 255, so the value is held there; the typed 300
             // is kept as typed.
             return dragThenType(p, drawIntDrag, 20.0f, "300", [](int v) { return v; });
         },
         {255.0, 1, 300.0}},
        {"float 0..1 past its lower bound",
         [] {
             ofParameter<float> p("v", 0.5f);  // 0.005 per pixel
             // −200 px × 0.005 = −1 from 0.5 would give −0.5, so the value is held at 0.
             return dragThenType(p, drawFloatDrag, -200.0f, "-3", [](float v) { return v; });
         },
         {0.0, 1, -3.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds its own harness and parameter inside run.
        DragResult r = c.run();
        EXPECT_DOUBLE_EQ(r.dragged, c.expected.dragged);
        EXPECT_EQ(r.dragSets, c.expected.dragSets);
        EXPECT_DOUBLE_EQ(r.typed, c.expected.typed);
    }
}

TEST(PanelWidgets, ValueDragKeepsTheOtherFields) {
    ImGuiHarness ui;
    ofParameter<ValueType<float>> p("v", ValueType<float>{-5.0f, 0.5f, -10.0f, 3});
    ui.scene = [&] { drawFloatValueDrag(p); };
    ui.frame();
    // 4 px × 0.5 = 2 takes −5 to −3; the drag writes back only value, not the step, bound or
    // style.
    ui.drag(ui.find(ui.id("v")), 4.0f);
    EXPECT_FLOAT_EQ(p->value, -3.0f);
    EXPECT_EQ(p->minOrStep, 0.5f);
    EXPECT_EQ(p->maxOrStepFast, -10.0f);
    EXPECT_EQ(p->style, 3);
}

TEST(PanelWidgets, DragsOverEndlessRangesSetNothingWhileHeldStill) {
    // Ranges wider than the float range, endless ones and steps that are no number: holding the
    // mouse still on the drag sets nothing, and moving it never gives a value that is no number.
    struct Case {
        const char* what;
        std::function<void(ImGuiHarness&, std::vector<float>&)> add;
        int component = -1;  // the field held, for a drag of several; -1 the drag itself
    };
    auto plain = [](float min, float max) {
        return [min, max](ImGuiHarness& ui, std::vector<float>& seen) {
            // The scene is set now but runs in later frames, so it keeps the parameter alive
            // through its copy of the shared_ptr.
            auto p = std::make_shared<ofParameter<float>>("v", 0.5f, min, max);
            ui.scene = [p, &seen] {
                drawFloatDrag(*p);
                // Records the value after each frame's draw, so any set made while the mouse is
                // held shows up.
                seen.push_back(p->get());
            };
        };
    };
    auto value = [](float step) {
        return [step](ImGuiHarness& ui, std::vector<float>& seen) {
            // Style 3 with maxOrStepFast 0 gives equal bounds, so only the step, infinite or NaN,
            // is unusual.
            auto p = std::make_shared<ofParameter<ValueType<float>>>("v", ValueType<float>{0.5f, step, 0.0f, 3});
            ui.scene = [p, &seen] {
                drawFloatValueDrag(*p);
                seen.push_back((*p)->value);
            };
        };
    };
    auto rectangle = [](float extent) {
        return [extent](ImGuiHarness& ui, std::vector<float>& seen) {
            // Bounds of ±extent on width and height; seen records the width, which is field
            // component 2.
            auto p = std::make_shared<ofParameter<ofRectangle>>("v", ofRectangle(0, 0, 0.5f, 0.5f),
                                                                ofRectangle(0, 0, -extent, -extent),
                                                                ofRectangle(0, 0, extent, extent));
            ui.scene = [p, &seen] {
                drawRectangle(*p);
                seen.push_back((*p)->width);
            };
        };
    };
    // The plain ranges give a huge but finite speed (−FLT_MAX..FLT_MAX), an infinite one, or NaN;
    // dragSpeed turns the last two into kDragFallbackSpeed.
    const Case cases[] = {
        {"-FLT_MAX..FLT_MAX", plain(-FLT_MAX, FLT_MAX)},
        {"-3e38..3e38", plain(-3e38f, 3e38f)},
        {"-inf..inf", plain(-INFINITY, INFINITY)},
        {"0..nan", plain(0.0f, NAN)},
        {"step inf", value(INFINITY)},
        {"step nan", value(NAN)},
        {"rectangle range wider than the float range", rectangle(FLT_MAX), 2},
        {"rectangle range that is no number", rectangle(NAN), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImGuiHarness ui;
        std::vector<float> seen;
        c.add(ui, seen);
        ui.frame();
        const ImVec2 at = ui.find(c.component < 0 ? ui.id("v") : componentId(ui, "v", c.component));
        // Pressed and held without moving for three frames, then released: every value recorded
        // meanwhile must still be 0.5.
        ui.press(at);
        ui.frames(3);
        ui.release();
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](float v) { return v == 0.5f; }));
        // A 10 px drag may set a value, but no recorded value may be NaN.
        ui.drag(at, 10.0f);
        ui.frame();
        EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [](float v) { return std::isnan(v); }));
    }
}

TEST(PanelWidgets, ValueInputAndSliderSetTheWholeValueUnclamped) {
    ImGuiHarness ui;
    ofParameter<ValueType<int>> in("in", ValueType<int>{9, 5, 50, 1});
    ofParameter<ValueType<int>> slide("slide", ValueType<int>{0, 0, 10, 2});
    SetRecorder<ValueType<int>> inSets(in);
    SetRecorder<ValueType<int>> slideSets(slide);
    ui.scene = [&] {
        drawIntValueInput(in);
        drawIntValueSlider(slide);
    };
    ui.frame();
    ui.clickItem(ImGuiHarness::id(ui.id("in"), "+"));
    ASSERT_EQ(inSets.count(), 1u);
    // The + button adds minOrStep, 9 + 5 = 14, and the other fields are written back unchanged.
    EXPECT_EQ(in->value, 14);
    EXPECT_EQ(in->minOrStep, 5);
    EXPECT_EQ(in->maxOrStepFast, 50);
    ui.click(ui.find(ui.id("slide")));
    ASSERT_GE(slideSets.count(), 1u);
    EXPECT_GE(slide->value, 0);
    EXPECT_LE(slide->value, 10);
    EXPECT_EQ(slide->style, 2);
}

TEST(PanelWidgets, VectorsAndRectangleDragPastZeroAndOne) {
    ImGuiHarness ui;
    ofParameter<ofVec2f> v2("v2", ofVec2f(0.5f, 0.5f));
    ofParameter<ofVec4f> v4("v4", ofVec4f(0, 0, 0, 0));
    ofParameter<ofRectangle> r("r", ofRectangle(0, 0, 1, 1));  // speed 0.01
    SetRecorder<ofVec2f> v2Sets(v2);
    SetRecorder<ofVec4f> v4Sets(v4);
    SetRecorder<ofRectangle> rSets(r);
    ui.scene = [&] {
        drawVec2(v2);
        drawVec4(v4);
        drawRectangle(r);
    };
    ui.frame();
    ui.drag(ui.find(componentId(ui, "v2", 0)), 10.0f);
    ASSERT_EQ(v2Sets.count(), 1u);
    EXPECT_FLOAT_EQ(v2->x, 10.5f);  // one unit per pixel, no bound at 1
    EXPECT_FLOAT_EQ(v2->y, 0.5f);
    ui.drag(ui.find(componentId(ui, "v4", 3)), -10.0f);
    ASSERT_EQ(v4Sets.count(), 1u);
    EXPECT_FLOAT_EQ(v4->w, -10.0f);  // no bound at 0
    // Component 2 of the rectangle is the width: −200 px × 0.01 = −2 takes it from 1 to −1, past
    // 0, with no bound.
    ui.drag(ui.find(componentId(ui, "r", 2)), -200.0f);
    ASSERT_EQ(rSets.count(), 1u);
    EXPECT_NEAR(r->width, -1.0f, 1e-4);
    EXPECT_EQ(r->x, 0.0f);
}

TEST(PanelWidgets, ColourEditOfOneChannelKeepsTheOthersExactly) {
    ImGuiHarness ui;
    ofParameter<ofColor> c("colour", ofColor(128, 64, 0, 255));
    ofParameter<ofFloatColor> fc("float colour", ofFloatColor(0.25f, 0.5f, 0.75f, 1.0f));
    SetRecorder<ofColor> cSets(c);
    SetRecorder<ofFloatColor> fcSets(fc);
    ui.scene = [&] {
        drawColor(c);
        drawFloatColor(fc);
    };
    ui.frame();
    // "##W" is the alpha field of ImGui's ColorEdit4: −10 px from 255 gives 245, while r, g and b
    // keep their bytes.
    ui.drag(ui.find(ImGuiHarness::id(ui.id("colour"), "##W")), -10.0f);
    ASSERT_EQ(cSets.count(), 1u);
    EXPECT_EQ(c->r, 128);
    EXPECT_EQ(c->g, 64);
    EXPECT_EQ(c->b, 0);
    EXPECT_EQ(c->a, 245);
    // "##X" is the red field: 0.25 shows as byte 64 (63.75 rounded), 10 px make 74, and 74 / 255
    // is stored; green returns as 128 / 255 even though it was untouched.
    ui.drag(ui.find(ImGuiHarness::id(ui.id("float colour"), "##X")), 10.0f);
    ASSERT_EQ(fcSets.count(), 1u);
    EXPECT_NEAR(fc->r, (64.0f + 10.0f) / 255.0f, 1e-6);
    EXPECT_NEAR(fc->g, 128.0f / 255.0f, 1e-6);  // ColorEdit4 shows and returns bytes
    EXPECT_FLOAT_EQ(fc->a, 1.0f);
}

TEST(PanelWidgets, LongStringIsKeptUntilTheFieldIsEdited) {
    // The field holds at most 383 bytes, cut between characters, and shows what it cannot show
    // (bytes that are not UTF-8, characters beyond U+FFFF) as U+FFFD. The parameter keeps its
    // text, however long or odd, until the user edits the field; from then on it holds the
    // field's text.
    const std::string euro = "\xe2\x82\xac";
    const std::string replacement = "\xef\xbf\xbd";
    auto times = [](const std::string& piece, int n) {
        std::string out;
        for (int k = 0; k < n; ++k) out += piece;
        return out;
    };
    struct Case {
        const char* what;
        std::string text;
        bool backspace;  // the edit: Backspace at the end, or typing "x" there
        std::string edited;
    } cases[] = {
        {"500 ASCII bytes", std::string(500, 'x'), true, std::string(382, 'x')},
        {"510 bytes of three-byte characters", times(euro, 170), false, times(euro, 127) + "x"},
        {"a two-byte character across byte 383", std::string(382, 'a') + "\xc3\xa9", false, std::string(382, 'a') + "x"},
        {"383 bytes ending in a two-byte character", std::string(381, 'a') + "\xc3\xa9", true, std::string(381, 'a')},
        {"Latin-1", "caf\xe9 au lait", false, "caf" + replacement + " au laitx"},
        {"bytes that never start a character", "\xff\xfe" "abc", false, replacement + replacement + "abcx"},
        {"a character beyond U+FFFF", "\xf0\x9f\x98\x80" "ok", false, replacement + "okx"},
        {"a character cut at the end", "ok\xe2\x82", false, "ok" + replacement + "x"},
    };
    // Rows traced: 500 x show as 383, and Backspace leaves 382. 170 euros show as 127 (381 bytes)
    // and take the x. 381 a plus é is exactly 383 bytes, and Backspace removes the é whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImGuiHarness ui;
        ofParameter<std::string> s("note", c.text);
        SetRecorder<std::string> sets(s);
        ui.scene = [&] { drawString(s); };
        ui.frames(3);
        // Three frames settle the field before the click activates it; End puts the cursor after
        // the last character, so the edit goes at the end.
        ui.click(ui.find(ui.id("note")));
        ui.tapKey(ImGuiKey_End);
        ui.frames(10);
        EXPECT_EQ(sets.count(), 0u);  // activating the field and moving the cursor edit nothing
        EXPECT_EQ(s.get(), c.text);
        if (c.backspace) {
            ui.tapKey(ImGuiKey_Backspace);
        } else {
            ui.typeText("x");
        }
        ui.frames(10);
        // One edit gives one set, and from then on the parameter holds the field's text, cut and
        // replaced as the field shows it.
        EXPECT_EQ(sets.count(), 1u);
        EXPECT_EQ(s.get(), c.edited);
    }
}

TEST(PanelWidgets, ComboShowsNothingForAnIndexOutsideAndSetsEveryPick) {
    ImGuiHarness ui;
    ofParameter<EnumType> e("mode", EnumType{-1, {"alpha", "beta", "gamma"}});
    SetRecorder<EnumType> sets(e);
    ui.scene = [&] { drawEnumCombo(e); };
    ui.frames(2);
    EXPECT_EQ(ui.renderedText().find("alpha"), std::string::npos);  // empty preview
    EXPECT_EQ(ui.renderedText().find("beta"), std::string::npos);
    EXPECT_EQ(e->index, -1);  // not corrected

    auto pick = [&](int entry, const char* text) {
        // Clicking the combo opens its popup, which exists after the next frame.
        ui.clickItem(ui.id("mode"));
        ui.frame();
        // "##Combo_00" is the name Dear ImGui gives a combo popup opened while no other popup is
        // open.
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        // Each entry's ID is its text under its index under the popup's ID.
        ui.clickItem(ImGuiHarness::id(ImGuiHarness::id(popup->ID, entry), text), "##Combo_00");
    };
    pick(1, "beta");
    ASSERT_EQ(sets.count(), 1u);
    EXPECT_EQ(e->index, 1);
    EXPECT_EQ(e->names.size(), 3u);
    pick(1, "beta");  // the entry already chosen is set again
    ASSERT_EQ(sets.count(), 2u);
    // The set carries the whole EnumType, with the names unchanged.
    EXPECT_EQ(sets.values.back().index, 1);
    EXPECT_EQ(sets.values.back().names, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    ui.frame();
    EXPECT_NE(ui.renderedText().find("beta"), std::string::npos);
}

TEST(PanelWidgets, ComboWithoutEntriesDrawsAndSetsNothing) {
    ImGuiHarness ui;
    ofParameter<EnumType> e("empty", EnumType{0, {}});
    SetRecorder<EnumType> sets(e);
    ui.scene = [&] { drawEnumCombo(e); };
    ui.frame();
    ui.clickItem(ui.id("empty"));
    ui.frames(2);
    // With no names there is nothing to pick, so clicking the combo sets nothing.
    EXPECT_EQ(sets.count(), 0u);
}

namespace {

// A read-only class of its own: it offers its value only as text.
class TextOnlyReadOnly : public ofAbstractParameter {
public:
    std::string text;
    std::string value;
    TextOnlyReadOnly(std::string t, std::string v) : text(std::move(t)), value(std::move(v)) {}
    std::string getName() const override { return text; }
    void setName(const std::string& n) override { text = n; }
    std::string toString() const override { return value; }
    void fromString(const std::string&) override {}
    // Reports int's type name, though it is no ofReadOnlyParameter<int>; drawReadOnlyInt, given it
    // below, can reach its "99" only through toString.
    std::string valueType() const override { return typeid(int).name(); }
    bool isSerializable() const override { return false; }
    bool isReadOnly() const override { return true; }
    // A copy that keeps the name and value but shares nothing with this object.
    std::shared_ptr<ofAbstractParameter> newReference() const override {
        return std::make_shared<TextOnlyReadOnly>(*this);
    }
    void setParent(ofParameterGroup&) override {}
};

// An empty type for the second template argument, which makes these parameters differ in type from
// the one with ofxROPSetter<int>.
struct OtherFriend {};

}  // namespace

TEST(PanelWidgets, ReadOnlyLabelsShowTheWrappedValue) {
    ImGuiHarness ui;
    // drawReadOnlyIntSetter gets the ofxROPSetter<int> parameter; the OtherFriend ones go to the
    // general read-only widgets.
    ofReadOnlyParameter<int, ofxROPSetter<int>> setter("setter", 42);
    ofReadOnlyParameter<int, OtherFriend> plainInt("plain", -7);
    ofReadOnlyParameter<float, OtherFriend> f("ratio", 12345.678f);
    ofReadOnlyParameter<std::string, OtherFriend> s("status", "all good");
    ofReadOnlyParameter<ofColor, OtherFriend> c("swatch", ofColor(128, 0, 0, 255));
    TextOnlyReadOnly own("own", "99");
    ui.scene = [&] {
        drawReadOnlyIntSetter(setter);
        drawReadOnlyInt(plainInt);
        drawReadOnlyFloat(f);
        drawReadOnlyString(s);
        drawReadOnlyColor(c);
        drawReadOnlyInt(own);
    };
    ui.frame();
    const std::string& shown = ui.renderedText();
    EXPECT_NE(shown.find("42"), std::string::npos) << shown;
    EXPECT_NE(shown.find("-7"), std::string::npos) << shown;
    EXPECT_NE(shown.find("12345.68"), std::string::npos) << shown;  // two decimals of the float itself
    EXPECT_NE(shown.find("all good"), std::string::npos) << shown;
    EXPECT_NE(shown.find("swatch"), std::string::npos) << shown;
    EXPECT_NE(shown.find("99"), std::string::npos) << shown;

    // The swatch: an opaque square of the frame's height (13 + 2 x 3) in half-intensity red,
    // filled 0.75 inside its edge; on its line, after the spacing (8) and an empty value box,
    // the inner spacing (4) and the name, in the frame's padding (3).
    ImGuiWindow* window = ImGui::FindWindowByName(ImGuiHarness::kWindow);
    // An inverted rectangle that grows to cover every vertex drawn in the swatch's colour.
    ImRect swatch(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
        if (v.col == IM_COL32(128, 0, 0, 255)) swatch.Add(v.pos);
    }
    // The fill sits 0.75 inside the square's edge, so 0.75 is added back on each side: 19 = 13 + 2
    // × 3.
    swatch.Expand(0.75f);
    EXPECT_FLOAT_EQ(swatch.GetWidth(), 19.0f);
    EXPECT_FLOAT_EQ(swatch.GetHeight(), 19.0f);
    const std::vector<DrawnGlyph> glyphs = drawnGlyphs(ImGuiHarness::kWindow);
    const DrawnGlyph* name = findDrawn(glyphs, "swatch");
    ASSERT_NE(name, nullptr);
    const ImFontGlyph* s0 = ImGui::GetFont()->FindGlyph('s');
    // A glyph's drawn position minus its X0 and Y0 offsets is the point where the text was placed.
    EXPECT_FLOAT_EQ(name->pos.x - s0->X0, swatch.Max.x + 8.0f + 4.0f);
    EXPECT_FLOAT_EQ(name->pos.y - s0->Y0, swatch.Min.y + 3.0f);
}

TEST(PanelWidgets, EveryWidgetFunctionHasAnAddressOfItsOwn) {
    ofxImGuiParameter::DrawFunc all[] = {
        drawBoolCheckbox,     drawEventButton,     drawEventButtonSameLine, drawFloatColor,        drawColor,
        drawEnumCombo,        drawFloatDrag,       drawFloatValueDrag,      drawFloatInput,        drawFloatValueInput,
        drawFloatSlider,      drawFloatValueSlider, drawIntDrag,            drawIntValueDrag,      drawIntInput,
        drawIntValueInput,    drawIntSlider,       drawIntValueSlider,      drawReadOnlyColor,     drawReadOnlyFloat,
        drawReadOnlyIntSetter, drawReadOnlyInt,    drawReadOnlyString,      drawRectangle,         drawString,
        drawVec2,             drawVec3,            drawVec4,                drawSoundPlayer,       drawVideoPlayer,
        drawTexture,
    };
    // 31 functions give 465 pairs, and no two of them may compare equal.
    for (std::size_t i = 0; i < std::size(all); ++i)
        for (std::size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(all[i], all[j]) << i << " " << j;
}
