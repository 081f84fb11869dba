// The widget functions driven headless through ImGuiIO: a set happens only in a frame in which
// the widget reports a change, clamped or not as each widget does.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <string>

#include "ImGuiHarness.h"
#include "PanelTestSupport.h"
#include "ParameterWidgets.h"
#include "ofColor.h"
#include "ofParameter.h"
#include "ofRectangle.h"
#include "ofVec2f.h"
#include "ofVec3f.h"
#include "ofVec4f.h"


namespace {

// The ID of a component field of a multi-field widget (drags of vectors, rectangle).
ImGuiID componentId(ImGuiHarness& ui, const char* label, int component) {
    return ImGuiHarness::id(ImGuiHarness::id(ui.id(label), component), "");
}

}  // namespace

TEST(PanelWidgets, IdleFramesSetNothing) {
    // Every editing widget drawn for a while, hovered and not, never sets its parameter.
    ImGuiHarness ui;
    ofParameter<bool> b("b", true);
    ofParameter<int> i("i", 5, 0, 255);
    ofParameter<float> f("f", 0.5f, 0.0f, 2.0f);
    ofParameter<std::string> s("s", "text");
    ofParameter<ofColor> c("c", ofColor(1, 2, 3, 4));
    ofParameter<ofVec3f> v("v", ofVec3f(1, 2, 3));
    SetRecorder<bool> rb(b);
    SetRecorder<int> ri(i);
    SetRecorder<float> rf(f);
    SetRecorder<std::string> rs(s);
    SetRecorder<ofColor> rc(c);
    SetRecorder<ofVec3f> rv(v);
    ui.scene = [&] {
        drawBoolCheckbox(b);
        drawIntInput(i);
        drawIntSlider(i);
        drawIntDrag(i);
        drawFloatInput(f);
        drawFloatSlider(f);
        drawFloatDrag(f);
        drawString(s);
        drawColor(c);
        drawVec3(v);
    };
    ui.frames(3);
    ui.find(ui.id("f"));  // hovers every widget on the way
    EXPECT_EQ(rb.count() + ri.count() + rf.count() + rs.count() + rc.count() + rv.count(), 0u);
}

TEST(PanelWidgets, CheckboxSetsTheToggledValueOncePerClick) {
    ImGuiHarness ui;
    ofParameter<bool> p("enabled", false);
    SetRecorder<bool> sets(p);
    ui.scene = [&] { drawBoolCheckbox(p); };
    ui.frame();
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
    EXPECT_EQ(firstY, secondY);
    ImVec2 at = ui.find(ui.id("fire"));
    ui.click(at);
    ui.frames(3);
    ui.click(at);
    EXPECT_EQ(firstSets.count(), 2u);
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
    ui.clickItem(ImGuiHarness::id(ui.id("level"), "+"));
    ASSERT_EQ(sets.count(), 1u);
    EXPECT_EQ(p.get(), 255);  // 256 clamped
    ui.clickItem(ImGuiHarness::id(ui.id("level"), "-"));
    ASSERT_EQ(sets.count(), 2u);
    EXPECT_EQ(p.get(), 253);
}

TEST(PanelWidgets, FloatInputClampsATypedValue) {
    ImGuiHarness ui;
    ofParameter<float> p("Trigger Duration", 0.5f, 0.0f, 2.0f);
    SetRecorder<float> sets(p);
    ui.scene = [&] { drawFloatInput(p); };
    ui.frame();
    ui.click(ui.find(ImGuiHarness::id(ui.id("Trigger Duration"), "")));  // the text field, all selected
    ui.typeText("5");
    ASSERT_EQ(sets.count(), 1u);
    EXPECT_EQ(sets.values.back(), 2.0f);  // never announced outside the range
    EXPECT_EQ(p.get(), 2.0f);
}

TEST(PanelWidgets, FloatInputWithEqualBoundsHasNoStepButtonsAndSetsThatOneValue) {
    ImGuiHarness ui;
    ofParameter<float> p("fixed", 3.0f, 3.0f, 3.0f);
    SetRecorder<float> sets(p);
    ui.scene = [&] { drawFloatInput(p); };
    ui.frame();
    // Without step buttons the field is the widget itself.
    ui.click(ui.find(ui.id("fixed")));
    ui.typeText("7");
    ASSERT_EQ(sets.count(), 1u);
    EXPECT_EQ(p.get(), 3.0f);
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
    ui.click(ui.find(ui.id("f")));
    ASSERT_GE(fSets.count(), 1u);
    EXPECT_GT(f.get(), 0.0f);
    EXPECT_LE(f.get(), 2.0f);
    ui.frames(3);
    std::size_t before = fSets.count();
    ui.frames(3);
    EXPECT_EQ(fSets.count(), before);

    ui.click(ui.find(ui.id("full"), ImGuiHarness::kWindow, 0.8f));
    ASSERT_GE(iSets.count(), 1u);
    EXPECT_NE(full.get(), 0);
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
    ui.drag(ui.find(ui.id("f")), 40.0f);
    ASSERT_EQ(fSets.count(), 1u);
    EXPECT_NEAR(f.get(), 0.7f, 1e-4);
}

TEST(PanelWidgets, ValueDragFollowsImGuisBoundRule) {
    // A float ValueType of style 3, speed 0.5: lower bound 0 drags without bounds, -10 between
    // -10 and 0.
    struct Case {
        float lower;
        float dx;
        float expected;
        std::size_t sets;
    } cases[] = {
        {0.0f, 40.0f, 25.0f, 1u},
        {-10.0f, -60.0f, -10.0f, 1u},
        // The Dear ImGui 1.86 found here clamps a drag only while its lower bound is below the
        // upper one, so a lower bound above 0 drags without bounds like 0 does.
        {10.0f, 40.0f, 25.0f, 1u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lower);
        ImGuiHarness ui;
        ofParameter<ValueType<float>> p("v", ValueType<float>{5.0f, 0.5f, c.lower, 3});
        SetRecorder<ValueType<float>> sets(p);
        ui.scene = [&] { drawFloatValueDrag(p); };
        ui.frame();
        ui.drag(ui.find(ui.id("v")), c.dx);
        EXPECT_EQ(sets.count(), c.sets);
        EXPECT_FLOAT_EQ(p->value, c.expected);
        EXPECT_EQ(p->minOrStep, 0.5f);  // the other fields stay
        EXPECT_EQ(p->maxOrStepFast, c.lower);
        EXPECT_EQ(p->style, 3);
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
    ui.drag(ui.find(ImGuiHarness::id(ui.id("colour"), "##W")), -10.0f);
    ASSERT_EQ(cSets.count(), 1u);
    EXPECT_EQ(c->r, 128);
    EXPECT_EQ(c->g, 64);
    EXPECT_EQ(c->b, 0);
    EXPECT_EQ(c->a, 245);
    ui.drag(ui.find(ImGuiHarness::id(ui.id("float colour"), "##X")), 10.0f);
    ASSERT_EQ(fcSets.count(), 1u);
    EXPECT_NEAR(fc->r, (64.0f + 10.0f) / 255.0f, 1e-6);
    EXPECT_NEAR(fc->g, 128.0f / 255.0f, 1e-6);  // ColorEdit4 shows and returns bytes
    EXPECT_FLOAT_EQ(fc->a, 1.0f);
}

TEST(PanelWidgets, LongStringIsKeptUntilTheFieldIsEdited) {
    ImGuiHarness ui;
    ofParameter<std::string> s("note", std::string(500, 'x'));
    SetRecorder<std::string> sets(s);
    ui.scene = [&] { drawString(s); };
    ui.frames(3);
    EXPECT_EQ(s.get().size(), 500u);
    ui.click(ui.find(ui.id("note")));
    ui.tapKey(ImGuiKey_End);
    EXPECT_EQ(sets.count(), 0u);  // activating and moving the cursor edits nothing
    ui.tapKey(ImGuiKey_Backspace);
    ASSERT_EQ(sets.count(), 1u);
    EXPECT_EQ(s.get(), std::string(382, 'x'));  // the field held 383 bytes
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
        ui.clickItem(ui.id("mode"));
        ui.frame();
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        ui.clickItem(ImGuiHarness::id(ImGuiHarness::id(popup->ID, entry), text), "##Combo_00");
    };
    pick(1, "beta");
    ASSERT_EQ(sets.count(), 1u);
    EXPECT_EQ(e->index, 1);
    EXPECT_EQ(e->names.size(), 3u);
    pick(1, "beta");  // the entry already chosen is set again
    ASSERT_EQ(sets.count(), 2u);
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
    std::string valueType() const override { return typeid(int).name(); }
    bool isSerializable() const override { return false; }
    bool isReadOnly() const override { return true; }
    std::shared_ptr<ofAbstractParameter> newReference() const override {
        return std::make_shared<TextOnlyReadOnly>(*this);
    }
    void setParent(ofParameterGroup&) override {}
};

struct OtherFriend {};

}  // namespace

TEST(PanelWidgets, ReadOnlyLabelsShowTheWrappedValue) {
    ImGuiHarness ui;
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
    for (std::size_t i = 0; i < std::size(all); ++i)
        for (std::size_t j = i + 1; j < std::size(all); ++j) EXPECT_NE(all[i], all[j]) << i << " " << j;
}
