// Parameter values in the settings file: the element of every node kind, number and colour
// rules, shared tags, value-type styles, enum matching, groups and skipped parameters.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <string>

#include "ParameterValues.h"
#include "ParameterWidgets.h"
#include "PanelFixtures.h"
#include "SettingsText.h"
#include "TempDataFolder.h"
#include "XmlTagStack.h"

// Loads the golden file over values that differ in every saved field, so each expectation below
// shows a field the file set.
TEST(ParameterValues, LoadsEveryKindFromTheGoldenFile) {
    TempDataFolder data;
    data.copyFixture("golden_all_kinds.xml", "Test.xml");
    TestPanel t;
    AllKinds p;
    p.setOtherValues();
    p.addTo(t.panel);
    // load("") reads Test.xml from the data folder, the panel's settings file.
    ASSERT_TRUE(t.panel.load(""));

    EXPECT_TRUE(p.enabled.get());
    EXPECT_EQ(p.count.get(), 42);
    EXPECT_EQ(p.steps.get(), -7);
    EXPECT_FLOAT_EQ(p.duration.get(), 0.2f);
    EXPECT_EQ(p.big.get(), 1234570.f);  // six significant digits on the way through the file
    EXPECT_EQ(p.fine.get(), 0.765432f);
    EXPECT_EQ(p.mode->index, 1);
    EXPECT_EQ(p.position.get(), ofVec2f(1.5f, -2.f));
    EXPECT_EQ(p.axis.get(), ofVec3f(0.f, 0.25f, 1e-05f));
    EXPECT_EQ(p.quad.get(), ofVec4f(1.f, 2.f, 3.f, 4.f));
    EXPECT_EQ(p.area.get(), ofRectangle(10.f, 20.f, 300.5f, 40.f));
    EXPECT_EQ(p.gain->value, 0.5f);
    EXPECT_EQ(p.gain->minOrStep, 0.f);
    EXPECT_EQ(p.gain->maxOrStepFast, 1.f);
    EXPECT_EQ(p.gain->style, 2);
    EXPECT_EQ(p.level->value, 3);
    EXPECT_EQ(p.level->minOrStep, 1);
    EXPECT_EQ(p.level->maxOrStepFast, 10);
    EXPECT_EQ(p.level->style, 1);
    EXPECT_EQ(p.nudge->value, 9.f);  // a drag is not loaded
    EXPECT_EQ(p.tint.get(), ofColor(128, 64, 0, 255));
    EXPECT_EQ(p.glow.get(), ofFloatColor(0.25f, 0.5f, 1.f, 1.f));
    EXPECT_EQ(p.label.get(), "hello & <world>");
    EXPECT_EQ(p.frames.get(), 7);
    EXPECT_EQ(p.channel.get(), 255);
    EXPECT_FALSE(p.mute.get());
    EXPECT_EQ(p.depth.get(), 0.5f);
    // Value types come back with the widget of their saved style.
    EXPECT_EQ(t.panel.roots[11]->draw, drawFloatValueSlider);
    // level held style 2 from setOtherValues; the file's style 1 turns its widget into the input
    // field.
    EXPECT_EQ(t.panel.roots[12]->draw, drawIntValueInput);
}

// The saving panel lives in its own scope, so its guard clears its tree before a second panel and
// a fresh AllKinds load the same file.
TEST(ParameterValues, EveryKindRoundTripsThroughAFile) {
    TempDataFolder data;
    AllKinds saved;
    saved.setGoldenValues();
    {
        TestPanel t;
        saved.addTo(t.panel);
        // Output is opened so that its open state is saved; Inner and Empty stay closed, which the
        // last three checks expect after the load.
        t.panel.roots[22]->isOpen = true;  // Output
        ASSERT_TRUE(t.panel.save(""));
    }
    TestPanel t;
    AllKinds loaded;
    loaded.setOtherValues();
    loaded.addTo(t.panel);
    ASSERT_TRUE(t.panel.load(""));
    // Floats come back as their six-digit texts read them.
    const auto throughText = [](float f) { return settingsFloat(XmlTagStack::textToDouble(XmlTagStack::doubleText(f))); };
    EXPECT_EQ(loaded.enabled.get(), saved.enabled.get());
    EXPECT_EQ(loaded.count.get(), saved.count.get());
    EXPECT_EQ(loaded.steps.get(), saved.steps.get());
    EXPECT_EQ(loaded.duration.get(), saved.duration.get());
    // For example, 1234567 is written as 1.23457e+06 and read back as 1234570, so the saved float
    // is compared through the same text.
    EXPECT_EQ(loaded.big.get(), throughText(saved.big.get()));
    EXPECT_EQ(loaded.fine.get(), throughText(saved.fine.get()));
    EXPECT_EQ(loaded.mode->index, saved.mode->index);
    EXPECT_EQ(loaded.position.get(), saved.position.get());
    EXPECT_EQ(loaded.axis.get(), saved.axis.get());
    EXPECT_EQ(loaded.quad.get(), saved.quad.get());
    EXPECT_EQ(loaded.area.get(), saved.area.get());
    EXPECT_EQ(loaded.gain->value, saved.gain->value);
    EXPECT_EQ(loaded.gain->minOrStep, saved.gain->minOrStep);
    EXPECT_EQ(loaded.gain->maxOrStepFast, saved.gain->maxOrStepFast);
    EXPECT_EQ(loaded.gain->style, saved.gain->style);
    EXPECT_EQ(loaded.level->value, saved.level->value);
    EXPECT_EQ(loaded.level->minOrStep, saved.level->minOrStep);
    EXPECT_EQ(loaded.level->maxOrStepFast, saved.level->maxOrStepFast);
    EXPECT_EQ(loaded.level->style, saved.level->style);
    EXPECT_EQ(loaded.nudge->value, 9.f);  // a drag is neither saved nor loaded
    EXPECT_EQ(loaded.tint.get(), saved.tint.get());
    EXPECT_EQ(loaded.glow.get(), saved.glow.get());
    EXPECT_EQ(loaded.label.get(), saved.label.get());
    EXPECT_EQ(loaded.frames.get(), saved.frames.get());
    EXPECT_EQ(loaded.ratio.get(), 0.f);  // a read-only float is not saved
    EXPECT_EQ(loaded.channel.get(), saved.channel.get());
    EXPECT_EQ(loaded.mute.get(), saved.mute.get());
    EXPECT_EQ(loaded.depth.get(), saved.depth.get());
    EXPECT_TRUE(t.panel.roots[22]->isOpen);
    EXPECT_FALSE(t.panel.roots[22]->children[2]->isOpen);  // Inner
    EXPECT_FALSE(t.panel.roots[23]->isOpen);               // Empty
}

// Each float is saved, its element's text is looked for, and the value is loaded back over 99;
// 1234567 shows the six-digit rounding in both directions.
TEST(ParameterValues, NumberTextsOnSaveAndLoad) {
    const struct {
        float value;
        const char* text;
        float back;
    } floats[] = {
        {0.2f, "0.2", 0.2f}, {1234567.f, "1.23457e+06", 1234570.f}, {0.7654321f, "0.765432", 0.765432f},
        {-3.f, "-3", -3.f},  {1e-05f, "1e-05", 1e-05f},
    };
    for (const auto& c : floats) {
        TempDataFolder data;
        TestPanel t;
        ofParameter<float> f{"F", c.value};
        t.panel.add(f, 1);
        EXPECT_NE(savedText(data, t.panel).find(std::string("<F>") + c.text + "</F>"), std::string::npos) << c.text;
        f.set(99.f);
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(f.get(), c.back) << c.text;
    }

    // The same text goes into an int element and a float element. Leading white space is skipped
    // and reading stops at the first character that does not fit, so "1e3" is 1 as an int and 1000
    // as a float. Numbers out of range stop at INT_MAX, INT_MIN, FLT_MAX or -FLT_MAX.
    const struct {
        const char* text;
        int asInt;
        float asFloat;
    } texts[] = {
        {"3.7", 3, 3.7f},        {"abc", 0, 0.f},       {"", 0, 0.f},        {"  12", 12, 12.f},
        {"\n\t-4 ", -4, -4.f},   {"12abc", 12, 12.f},   {"1e3", 1, 1000.f},  {"-0", 0, 0.f},
        // Absurd numbers stay at the ends of the type's range.
        {"99999999999", INT_MAX, 1e11f}, {"-99999999999", INT_MIN, -1e11f}, {"1e39", 1, FLT_MAX},
        {"-1e999", -1, -FLT_MAX},
    };
    for (const auto& c : texts) {
        TempDataFolder data;
        writeSettings(data, std::string("<I>") + c.text + "</I><F>" + c.text + "</F>");
        TestPanel t;
        // Both start at 77, so a result of 0 for "abc" or "" shows that the load wrote zero rather
        // than keeping the old value.
        ofParameter<int> i{"I", 77};
        ofParameter<float> f{"F", 77.f};
        t.panel.add(i, 2);
        t.panel.add(f, 2);
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(i.get(), c.asInt) << '"' << c.text << '"';
        EXPECT_FLOAT_EQ(f.get(), c.asFloat) << '"' << c.text << '"';
    }
}

// The file holds none of these elements. The four plain kinds are still set and keep their values,
// while the vector and the colour get no set.
TEST(ParameterValues, PlainKindsAreSetEvenWithoutTheirElement) {
    TempDataFolder data;
    writeSettings(data, "<Unrelated/>");
    TestPanel t;
    ofParameter<bool> b{"B", true};
    ofParameter<int> i{"I", 5};
    ofParameter<float> f{"F", 0.5f};
    ofParameter<std::string> s{"S", "keep"};
    ofParameter<ofVec2f> v{"V", ofVec2f(1, 2)};
    ofParameter<ofColor> c{"C", ofColor(1, 2, 3, 4)};
    SetCounter plain, compound;
    plain.watch(b);
    plain.watch(i);
    plain.watch(f);
    plain.watch(s);
    compound.watch(v);
    compound.watch(c);
    for (ofAbstractParameter* p : std::initializer_list<ofAbstractParameter*>{&b, &i, &f, &s, &v, &c}) t.panel.add(*p, 1);
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(plain.count, 4);  // each set once, with its current value
    EXPECT_EQ(compound.count, 0);
    EXPECT_TRUE(b.get());
    EXPECT_EQ(i.get(), 5);
    EXPECT_EQ(f.get(), 0.5f);
    EXPECT_EQ(s.get(), "keep");
}

// Each bool starts at the opposite of its expected value, so every row shows that the load wrote
// it; only the exact text true gives true, while case, padding, 1 or empty text give false.
TEST(ParameterValues, BooleansAreTrueOnlyForExactlyTrue) {
    const struct {
        const char* text;
        bool value;
    } cases[] = {{"true", true}, {"True", false}, {"1", false}, {" true ", false}, {"", false}, {"TRUE", false}};
    for (const auto& c : cases) {
        TempDataFolder data;
        writeSettings(data, std::string("<B>") + c.text + "</B>");
        TestPanel t;
        ofParameter<bool> b{"B", !c.value};
        t.panel.add(b, 0);
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(b.get(), c.value) << '"' << c.text << '"';
    }
}

// White space alone is saved as it is but comes back as the empty string, while text with a letter
// keeps its outer spaces.
TEST(ParameterValues, WhiteSpaceOnlyStringsComeBackEmpty) {
    TempDataFolder data;
    TestPanel t;
    ofParameter<std::string> blank{"Blank", "   "};
    ofParameter<std::string> padded{"Padded", " a b "};
    ofParameter<std::string> empty{"Empty", ""};
    t.panel.add(blank, 0);
    t.panel.add(padded, 0);
    t.panel.add(empty, 0);
    const std::string text = savedText(data, t.panel);
    EXPECT_NE(text.find("<Blank>   </Blank>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Empty></Empty>"), std::string::npos) << text;
    // Changed so that the load must write the empty string over it.
    empty.set("was set");
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(blank.get(), "");
    EXPECT_EQ(padded.get(), " a b ");
    EXPECT_EQ(empty.get(), "");  // an element without text gives the empty string
}

// A byte colour reads F32 channels as fractions times 255, cut to 0..255 and truncated (0.5 gives
// 127). It reads U8 channels as ints held to 0..255, with unreadable text as 0. No PixelType
// counts as U8, while an unknown one such as u8 leaves the colour unchanged. Alpha is never in
// these elements and keeps 9.
TEST(ParameterValues, ColourPixelTypes) {
    const struct {
        const char* element;
        ofColor before;
        ofColor after;
    } bytes[] = {
        {"<C PixelType=\"F32\"><R>0.5</R><G>1.5</G><B>-1</B></C>", {9, 9, 9, 9}, {127, 255, 0, 9}},
        {"<C PixelType=\"U8\"><R>300</R><G>-5</G><B>abc</B></C>", {9, 9, 9, 9}, {255, 0, 0, 9}},
        {"<C><R>10</R></C>", {9, 9, 9, 9}, {10, 9, 9, 9}},  // no PixelType: the byte colour's own U8
        {"<C PixelType=\"u8\"><R>10</R></C>", {9, 9, 9, 9}, {9, 9, 9, 9}},
        {"<C PixelType=\"F32\"><G>0</G></C>", {128, 64, 1, 255}, {128, 0, 1, 255}},  // missing channels keep their byte
    };
    for (const auto& c : bytes) {
        TempDataFolder data;
        writeSettings(data, c.element);
        TestPanel t;
        ofParameter<ofColor> color{"C", c.before};
        t.panel.add(color, 0);
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(color.get(), c.after) << c.element;
    }

    // A float colour takes F32 channels without a clamp and divides U8 channels by 255 (510 gives
    // 2). A missing channel defaults to the current one in the file's pixel type, so 0.5 becomes
    // byte 127 and returns as 127/255. Under U8, 1e30 reads as the int 1 and gives 1/255.
    const struct {
        const char* element;
        ofFloatColor before;
        ofFloatColor after;
    } floats[] = {
        {"<C PixelType=\"F32\"><R>1.5</R></C>", {0.5f, 0.5f, 0.5f, 1.f}, {1.5f, 0.5f, 0.5f, 1.f}},
        {"<C PixelType=\"U8\"><R>510</R></C>", {0.5f, 0.5f, 0.5f, 1.f}, {2.f, 127 / 255.f, 127 / 255.f, 1.f}},
        {"<C><R>-0.25</R></C>", {0.5f, 0.5f, 0.5f, 1.f}, {-0.25f, 0.5f, 0.5f, 1.f}},  // own F32, no clamp
        {"<C PixelType=\"f32\"><R>0</R></C>", {0.5f, 0.5f, 0.5f, 1.f}, {0.5f, 0.5f, 0.5f, 1.f}},
        {"<C PixelType=\"U8\"><R>1e30</R></C>", {0.5f, 0.f, 0.f, 1.f}, {1 / 255.f, 0.f, 0.f, 1.f}},
        // An absurd current channel as the default of a missing one: held to the int range.
        {"<C PixelType=\"U8\"><G>0</G></C>", {1e30f, 0.5f, 0.f, 1.f}, {static_cast<float>(INT_MAX) / 255, 0.f, 0.f, 1.f}},
    };
    for (const auto& c : floats) {
        TempDataFolder data;
        writeSettings(data, c.element);
        TestPanel t;
        ofParameter<ofFloatColor> color{"C", c.before};
        SetCounter sets;
        sets.watch(color);
        t.panel.add(color, 0);
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(color.get(), c.after) << c.element;
        // A load that changes nothing makes no set; a change makes exactly one.
        EXPECT_EQ(sets.count, c.before == c.after ? 0 : 1) << c.element;
    }
}

// Each of the 256 byte values goes through a load whose F32 element lacks every channel, so the
// default each channel takes from its current byte must come back as that same byte.
TEST(ParameterValues, EveryByteSurvivesAFloatColourFile) {
    TempDataFolder data;
    TestPanel t;
    ofParameter<ofColor> color{"C", ofColor()};
    t.panel.add(color, 0);
    writeSettings(data, "<C PixelType=\"F32\" />");  // every channel missing: each keeps its byte
    for (int b = 0; b < 256; ++b) {
        color.set(ofColor(b, b, b, b));
        ASSERT_TRUE(t.panel.load(""));
        ASSERT_EQ(color.get(), ofColor(b, b, b, b)) << b;
    }
}

// a b, a_b and a.b all map to the tag a_b, so the file holds one a_b element with the last value
// saved, 3, and a and b both load it.
TEST(ParameterValues, CoincidingTagsShareTheFirstElement) {
    TempDataFolder data;
    TestPanel t;
    ofParameter<int> a{"a b", 1};
    ofParameter<int> b{"a_b", 2};
    ofParameter<int> c{"a.b", 3};
    t.panel.add(a, 1);
    t.panel.add(b, 1);
    t.panel.add(c, 1);
    const std::string text = savedText(data, t.panel);
    EXPECT_NE(text.find("\t<a_b>3</a_b>\n</ofxImGuiParameter>"), std::string::npos) << text;
    // Searching again after the first a_b finds nothing, so no second element was written.
    EXPECT_EQ(text.find("<a_b>", text.find("<a_b>") + 1), std::string::npos) << text;
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(a.get(), 3);
    EXPECT_EQ(b.get(), 3);

    // A parameter of the settings element's name shares that element: its value goes in front
    // of the settings, which stay as they are.
    ofParameter<int> settings{"Settings4ofxImGuiParameter", 8};
    t.panel.add(settings, 1);
    // A window rectangle is set so that PosAndSize is written inside the shared element.
    t.panel.windowRect = ofRectangle(1, 2, 3, 4);
    const std::string shared = savedText(data, t.panel);
    EXPECT_NE(shared.find("<Settings4ofxImGuiParameter>8<PosAndSize>"), std::string::npos) << shared;
    // Both are reset, so the load must bring the 8 and the rectangle back from the same element.
    settings.set(0);
    t.panel.windowRect = ofRectangle();
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(settings.get(), 8);
    EXPECT_EQ(t.panel.windowRect, ofRectangle(1, 2, 3, 4));
    EXPECT_EQ(savedText(data, t.panel), shared);  // and the next save changes nothing
}

// Each parameter's element holds child elements from elsewhere. The value is written as the
// element's text beside them and read back from there, and the children stay.
TEST(ParameterValues, AValueIsStoredInAnElementThatHoldsElements) {
    TempDataFolder data;
    TestPanel t;
    ofParameter<std::string> label{"Label", "new"};
    ofParameter<int> count{"Count", 5};
    ofParameter<float> gain{"Gain", 0.25f};
    t.panel.add(label, 0);
    t.panel.add(count, 1);
    t.panel.add(gain, 1);
    // A hand edit, an element left where a group used to be, and text after an element.
    writeSettings(data, "<Label><b>x</b></Label><Count><Old><Deeper/></Old></Count><Gain><unit>dB</unit>0.5</Gain>");
    // This save writes new, 5 and 0.25 into the hand-edited elements; the parameters are then
    // cleared, so the load must read those texts.
    const std::string text = savedText(data, t.panel);
    label.set("");
    count.set(0);
    gain.set(0.f);
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(label.get(), "new") << text;
    EXPECT_EQ(count.get(), 5) << text;
    EXPECT_EQ(gain.get(), 0.25f) << text;
    // What was in the elements stays, as anything else the panel does not know.
    EXPECT_NE(text.find("<b>x</b>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Deeper />"), std::string::npos) << text;
    // The 0.25 replaces the 0.5 that followed unit, which keeps its place.
    EXPECT_NE(text.find("<unit>dB</unit>0.25</Gain>"), std::string::npos) << text;
    EXPECT_EQ(savedText(data, t.panel), text);
}

// A parameter and a group with empty names write nothing: two saves give the same text, and the
// settings element is the last one before the root closes.
TEST(ParameterValues, UnnamedParametersLeaveTheFileAsItWas) {
    TempDataFolder data;
    TestPanel t;
    ofParameter<int> unnamed{"", 1};
    ofParameterGroup group{""};
    t.panel.add(unnamed, 1);
    t.panel.add(group, 1);
    const std::string first = savedText(data, t.panel);
    EXPECT_EQ(savedText(data, t.panel), first);
    EXPECT_EQ(first.find("</Settings4ofxImGuiParameter>\n</ofxImGuiParameter>"), first.find("</Settings4"))
        << first;
}

// Style Slider gives 2 and InputField gives 1, and a missing Style keeps the current one. Any
// other text, such as lower-case slider, Drag or empty, makes the load skip the whole element, so
// the value stays 1. MinOrStep keeps 2 in every row, as no element holds it.
TEST(ParameterValues, ValueTypeStyles) {
    const struct {
        const char* element;
        int added;  // the style the value is added with: 1 input field, 2 slider
        int style;
        int value;
        ofxImGuiParameter::DrawFunc draw;
    } cases[] = {
        {"<V Style=\"Slider\"><Value>5</Value></V>", 1, 2, 5, drawIntValueSlider},
        {"<V Style=\"InputField\"><Value>6</Value></V>", 1, 1, 6, drawIntValueInput},
        {"<V><Value>7</Value></V>", 1, 1, 7, drawIntValueInput},  // no Style: the current one
        {"<V Style=\"slider\"><Value>8</Value></V>", 1, 1, 1, drawIntValueInput},
        {"<V Style=\"Drag\"><Value>8</Value></V>", 1, 1, 1, drawIntValueInput},
        {"<V><Value>7</Value></V>", 2, 2, 7, drawIntValueSlider},
        {"<V Style=\"InputField\"><Value>6</Value></V>", 2, 1, 6, drawIntValueInput},
        {"<V Style=\"\"><Value>8</Value></V>", 2, 2, 1, drawIntValueSlider},
    };
    for (const auto& c : cases) {
        TempDataFolder data;
        writeSettings(data, c.element);
        TestPanel t;
        // Built as value 1, minOrStep 2 and maxOrStepFast 3, with the row's style.
        ofParameter<IntValue> v{"V", IntValue{1, 2, 3, c.added}};
        Node* node = t.panel.add(v, 0);
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(v->style, c.style) << c.element << c.added;
        EXPECT_EQ(v->value, c.value) << c.element << c.added;
        EXPECT_EQ(v->minOrStep, 2) << c.element << c.added;
        // The node's draw function follows the loaded style, not the one the value was added with.
        EXPECT_EQ(node->draw, c.draw) << c.element << c.added;
    }

    // A float slider loaded as an input field; a drag is neither saved nor loaded.
    TempDataFolder data;
    writeSettings(data, "<S Style=\"InputField\"><Value>0.25</Value><MaxOrStepFast>abc</MaxOrStepFast></S>"
                        "<D Style=\"Slider\"><Value>4</Value></D>");
    TestPanel t;
    ofParameter<FloatValue> s{"S", FloatValue{0.5f, 0.f, 1.f, 2}};
    ofParameter<FloatValue> d{"D", FloatValue{1.f, 0.5f, 0.f, 3}};
    Node* slider = t.panel.add(s, 0);
    Node* drag = t.panel.add(d, 0);
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(slider->draw, drawFloatValueInput);
    EXPECT_EQ(s->style, 1);
    EXPECT_EQ(s->value, 0.25f);
    // Unreadable MaxOrStepFast text reads as 0.
    EXPECT_EQ(s->maxOrStepFast, 0.f);
    EXPECT_EQ(drag->draw, drawFloatValueDrag);
    EXPECT_EQ(d->value, 1.f);
    // The save leaves the drag's element as the file had it, with its Slider style and value 4.
    EXPECT_NE(savedText(data, t.panel).find("<D Style=\"Slider\">\n\t\t<Value>4</Value>\n\t</D>"), std::string::npos);
}

// Saves write the name at the index, the first name when the index is out of range (-1 or 2 of
// two), and no text when there are no names. Loads look for the exact name and take its first
// place among A, B, C, B. With no match they leave index 5 and make no set. The names themselves
// never change.
TEST(ParameterValues, EnumsAreSavedByEntryAndMatchedExactly) {
    const struct {
        EnumType value;
        const char* text;
    } saves[] = {
        {{1, {"A", "B"}}, "<E>B</E>"}, {{-1, {"A", "B"}}, "<E>A</E>"}, {{2, {"A", "B"}}, "<E>A</E>"},
        {{0, {}}, "<E></E>"},
    };
    for (const auto& c : saves) {
        TempDataFolder data;
        TestPanel t;
        ofParameter<EnumType> e{"E", c.value};
        t.panel.add(e, 0);
        EXPECT_NE(savedText(data, t.panel).find(c.text), std::string::npos) << c.text;
    }

    const struct {
        const char* element;
        int index;
        int sets;
    } loads[] = {
        {"<E>C</E>", 2, 1}, {"<E>B</E>", 1, 1},  // B occurs twice: its first place
        {"<E>c</E>", 5, 0}, {"<E>Z</E>", 5, 0}, {"<E> C</E>", 5, 0}, {"", 5, 0},
    };
    for (const auto& c : loads) {
        TempDataFolder data;
        writeSettings(data, c.element);
        TestPanel t;
        ofParameter<EnumType> e{"E", EnumType{5, {"A", "B", "C", "B"}}};
        SetCounter sets;
        sets.watch(e);
        t.panel.add(e, 0);
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(e->index, c.index) << c.element;
        EXPECT_EQ(e->names.size(), 4u);
        EXPECT_EQ(sets.count, c.sets) << c.element;
    }
}

// Each component element present is read and the others keep their values. Unreadable Y gives 0,
// and of two Z elements the first counts. An empty V is set once with what it holds, and a
// differently named element sets nothing.
TEST(ParameterValues, VectorsAndRectanglesKeepTheFieldsTheirElementLacks) {
    const struct {
        const char* element;
        ofVec4f after;
        int sets;
    } vectors[] = {
        {"<V><X>5</X></V>", {5, 2, 3, 4}, 1},
        {"<V><W>8</W><Y>abc</Y></V>", {1, 0, 3, 8}, 1},
        {"<V><Z>-1.5</Z><Z>9</Z></V>", {1, 2, -1.5f, 4}, 1},
        {"<V />", {1, 2, 3, 4}, 1},  // present but empty: set with the current value
        {"<Other><X>5</X></Other>", {1, 2, 3, 4}, 0},
    };
    for (const auto& c : vectors) {
        TempDataFolder data;
        writeSettings(data, c.element);
        TestPanel t;
        ofParameter<ofVec4f> v{"V", ofVec4f(1, 2, 3, 4)};
        ofParameter<ofVec2f> v2{"V", ofVec2f(1, 2)};  // the same element, two components of it
        SetCounter sets;
        sets.watch(v);
        t.panel.add(v, 0);
        // v2 reads X and Y of the same V element, so it matches the first two components of v.
        t.panel.add(v2, 0);
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(v.get(), c.after) << c.element;
        EXPECT_EQ(v2.get(), ofVec2f(c.after.x, c.after.y)) << c.element;
        EXPECT_EQ(sets.count, c.sets) << c.element;
    }

    // Rectangles read X, Y, Width and Height the same way, keeping whatever the element lacks.
    const struct {
        const char* element;
        ofRectangle after;
    } rectangles[] = {
        {"<R><Width>7</Width></R>", {1, 2, 7, 4}},
        {"<R><X>-1</X><Height>9.5</Height></R>", {-1, 2, 3, 9.5f}},
        {"<R><Y>6</Y></R>", {1, 6, 3, 4}},
        {"<R />", {1, 2, 3, 4}},
    };
    for (const auto& c : rectangles) {
        TempDataFolder data;
        writeSettings(data, c.element);
        TestPanel t;
        ofParameter<ofRectangle> r{"R", ofRectangle(1, 2, 3, 4)};
        t.panel.add(r, 0);
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(r.get(), c.after) << c.element;
    }
}

// IsOpen="true" opens the group and any other value of the attribute closes it, even True; without
// the attribute or the element, the open state stays as it was.
TEST(ParameterValues, GroupsOpenState) {
    const struct {
        const char* element;
        bool before;
        bool after;
    } cases[] = {
        {"<G IsOpen=\"true\" />", false, true}, {"<G IsOpen=\"false\" />", true, false},
        {"<G />", true, true},                  {"<G />", false, false},
        {"", true, true},                       {"<G IsOpen=\"True\" />", true, false},
    };
    for (const auto& c : cases) {
        TempDataFolder data;
        writeSettings(data, c.element);
        TestPanel t;
        ofParameterGroup g{"G"};
        Node* node = t.panel.add(g, 0);
        node->isOpen = c.before;
        ASSERT_TRUE(t.panel.load(""));
        EXPECT_EQ(node->isOpen, c.after) << c.element;
    }
}

// Parameters and groups marked non-serializable are skipped both ways. Their values and the
// group's IsOpen are not loaded, and the save keeps the file's Hidden and Inside elements although
// 10 and 20 were set.
TEST(ParameterValues, NonSerializableParametersAreSkipped) {
    TempDataFolder data;
    writeSettings(data, "<Hidden>5</Hidden><Quiet IsOpen=\"true\"><Inside>6</Inside></Quiet><Shown>7</Shown>");
    TestPanel t;
    ofParameter<int> hidden{"Hidden", 1};
    hidden.setSerializable(false);
    ofParameter<int> inside{"Inside", 2};
    ofParameterGroup quiet{"Quiet", inside};
    quiet.setSerializable(false);
    ofParameter<int> shown{"Shown", 3};
    t.panel.add(hidden, 1);
    Node* group = t.panel.add(quiet, 1);
    t.panel.add(shown, 1);
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(hidden.get(), 1);
    EXPECT_EQ(inside.get(), 2);
    EXPECT_FALSE(group->isOpen);
    EXPECT_EQ(shown.get(), 7);

    hidden.set(10);
    inside.set(20);
    // shown goes back to 3, so its save can be seen to write the current value, unlike the skipped
    // ones.
    shown.set(3);
    const std::string text = savedText(data, t.panel);
    EXPECT_NE(text.find("<Hidden>5</Hidden>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Inside>6</Inside>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Shown>3</Shown>"), std::string::npos) << text;
}

// Loaded values outside the parameter's range stay as read: 5 is above the float's maximum of 2,
// and -3 is below the int's minimum of 0. The space in Trigger Duration becomes an underscore in
// the tag.
TEST(ParameterValues, LoadingDoesNotClampToTheRange) {
    TempDataFolder data;
    writeSettings(data, "<Trigger_Duration>5</Trigger_Duration><I>-3</I>");
    TestPanel t;
    ofParameter<float> duration{"Trigger Duration", 0.2f, 0.f, 2.f};
    ofParameter<int> i{"I", 1, 0, 255};
    t.panel.add(duration, 2);
    t.panel.add(i, 2);
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(duration.get(), 5.f);
    EXPECT_EQ(i.get(), -3);
}

// A name that starts with a digit gets an underscore, so 1st becomes _1st, and it loads back from
// there. The first load finds no _1st and keeps 3, and the unrelated Note element survives the
// saves.
TEST(ParameterValues, ALeadingDigitNameGetsAnUnderscoreAndComesBack) {
    TempDataFolder data;
    writeSettings(data, "<Note>mine</Note>");
    TestPanel t;
    ofParameter<int> first{"1st", 3};
    t.panel.add(first, 1);
    ASSERT_TRUE(t.panel.load(""));
    std::string text = savedText(data, t.panel);
    EXPECT_NE(text.find("<_1st>3</_1st>"), std::string::npos) << text;
    // Set to 4, so the load must bring back the saved 3.
    first.set(4);
    ASSERT_TRUE(t.panel.load(""));
    EXPECT_EQ(first.get(), 3);
    text = savedText(data, t.panel);
    EXPECT_NE(text.find("<Note>mine</Note>"), std::string::npos) << text;
}

// Saving and then loading the whole tree inside the root element must end with the root as the
// current element again.
TEST(ParameterValues, WalkLeavesTheCurrentElementAsItFoundIt) {
    AllKinds p;
    p.setGoldenValues();
    TestPanel t;
    p.addTo(t.panel);
    XmlTagStack tags;
    ASSERT_TRUE(tags.enterOrCreate("ofxImGuiParameter", "", ""));
    saveTree(tags, t.panel.roots);
    loadTree(tags, t.panel.roots);
    // Marker goes into whichever element is current; finding it after entering ofxImGuiParameter
    // from the top shows that element was the root.
    EXPECT_EQ(tags.writeInt("Marker", 1), 0);
    tags.leave();
    EXPECT_TRUE(tags.enter("ofxImGuiParameter"));
    EXPECT_EQ(tags.readInt("Marker", 0), 1);
}
