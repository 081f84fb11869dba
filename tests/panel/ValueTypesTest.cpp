// The text forms of the panel's value types, which decide whether the kit counts their
// parameters as serializable.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "MyTex.h"
#include "PanelTestSupport.h"
#include "ofParameter.h"
#include "ofxImGuiParameter.h"


// Each of the six types is checked on a default-built parameter, which needs no name or value.
TEST(PanelValueTypes, OnlyEnumAndValueTypesAreSerializable) {
    EXPECT_TRUE(ofParameter<EnumType>().isSerializable());
    EXPECT_TRUE(ofParameter<ValueType<int>>().isSerializable());
    EXPECT_TRUE(ofParameter<ValueType<float>>().isSerializable());
    EXPECT_FALSE(ofParameter<EventType<0>>().isSerializable());
    EXPECT_FALSE(ofParameter<EventType<1>>().isSerializable());
    EXPECT_FALSE(ofParameter<MyTex>().isSerializable());
}

TEST(PanelValueTypes, ValueTypeTextRoundTrips) {
    // The text lists value, minOrStep, maxOrStepFast and style in that order, joined by ", ";
    // 1e-05 shows that small floats keep their exponent form.
    ofParameter<ValueType<float>> f("f", ValueType<float>{0.25f, -1.5f, 1e-05f, 2});
    EXPECT_EQ(f.toString(), "0.25, -1.5, 1e-05, 2");
    ofParameter<ValueType<float>> g("g", ValueType<float>{});
    // Reading that text into an all-default value restores each of the four fields exactly.
    g.fromString(f.toString());
    EXPECT_EQ(g->value, 0.25f);
    EXPECT_EQ(g->minOrStep, -1.5f);
    EXPECT_EQ(g->maxOrStepFast, 1e-05f);
    EXPECT_EQ(g->style, 2);

    ofParameter<ValueType<int>> i("i", ValueType<int>{});
    i.fromString("-7, 1, 10, 1");
    EXPECT_EQ(i->value, -7);
    EXPECT_EQ(i->minOrStep, 1);
    EXPECT_EQ(i->maxOrStepFast, 10);
    EXPECT_EQ(i->style, 1);
    EXPECT_EQ(i.toString(), "-7, 1, 10, 1");
}

TEST(PanelValueTypes, EnumTextIsTheChosenEntry) {
    struct Case {
        EnumType value;
        const char* text;
    } cases[] = {
        {{1, {"low", "mid high", "top"}}, "mid high"},
        {{-1, {"low", "top"}}, "low"},  // outside the list: the first entry
        {{5, {"low", "top"}}, "low"},
        {{0, {}}, ""},
    };
    // Streaming writes the name at index; an index below 0 or past the end writes the first name,
    // and an empty list writes nothing.
    for (const Case& c : cases) {
        std::ostringstream out;
        out << c.value;
        EXPECT_EQ(out.str(), c.text);
    }

    ofParameter<EnumType> e("e", EnumType{0, {"a", "b b", "b b"}});
    // Matching is exact and case-sensitive; with "b b" at both 1 and 2, the first one wins.
    e.fromString("b b");
    EXPECT_EQ(e->index, 1);  // the first equal entry
    e.fromString("B B");     // no entry: index unchanged
    EXPECT_EQ(e->index, 1);
    EXPECT_EQ(e->names.size(), 3u);

    EnumType v{0, {"x"}};
    // A word that names no entry makes the stream fail, and the index stays 0.
    std::istringstream in("nothing");
    in >> v;
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(v.index, 0);
}
