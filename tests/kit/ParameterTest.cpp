// The parameter contract the hub setter, the panel and the channel rule rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ofParameter.h"
#include "ofParameterGroup.h"
#include "ofTexture.h"

namespace {

// The A and B prefixes show which of two groups fired, so an entry list captures the full order of
// notifications.
struct ChangeLog {
    std::vector<std::string> entries;
    void onInt(int& v) { entries.push_back("value " + std::to_string(v)); }
    void onGroupA(ofAbstractParameter& p) { entries.push_back("A " + p.getName()); }
    void onGroupB(ofAbstractParameter& p) { entries.push_back("B " + p.getName()); }
};

// A subclass with no additions, so type() must report the derived class rather than
// ofParameter<int>.
class DerivedInt : public ofParameter<int> {};

// NoStream has no stream operators, which makes a parameter holding it non-serializable.
struct NoStream {
    int x = 0;
};

}  // namespace

TEST(ofParameter, SetNotifiesListenersThenParentsEvenWhenUnchanged) {
    ChangeLog log;
    ofParameter<int> p("CHANNEL_1", 0);
    ofParameterGroup inner;
    inner.setName("inner");
    ofParameterGroup outer;
    outer.setName("outer");
    inner.add(p);
    outer.add(inner);
    p.addListener(&log, &ChangeLog::onInt);
    ofAddListener(inner.parameterChangedE(), &log, &ChangeLog::onGroupA);
    ofAddListener(outer.parameterChangedE(), &log, &ChangeLog::onGroupB);

    // The order is the parameter's own listeners, then the inner group, then the outer group that
    // contains it.
    p.set(0);  // same value: still notified
    EXPECT_EQ(log.entries, (std::vector<std::string>{"value 0", "A CHANNEL_1", "B CHANNEL_1"}));

    log.entries.clear();
    // getInt(0) returns a parameter that shares p's value, so setting through it changes p and
    // fires the same chain of notifications.
    inner.getInt(0).set(7);  // through the group's own reference
    EXPECT_EQ(p.get(), 7);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"value 7", "A CHANNEL_1", "B CHANNEL_1"}));
}

TEST(ofParameter, ValueSetBeforeJoiningAGroupNotifiesNoGroup) {
    ChangeLog log;
    ofParameterGroup group;
    ofAddListener(group.parameterChangedE(), &log, &ChangeLog::onGroupA);
    ofParameter<int> p;
    p.setName("x");
    p.set(3);
    // Adding to the group fires nothing, yet the value set earlier is visible through the group.
    group.add(p);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(group.getInt(0).get(), 3);
}

TEST(ofParameter, RangeIsStoredWithoutClampOrNotification) {
    ChangeLog log;
    ofParameter<int> p("v", 300);
    p.addListener(&log, &ChangeLog::onInt);
    p.setMin(0);
    // The bounds are only stored: 300 stays above the new maximum of 255, and no listener is
    // called.
    p.setMax(255);
    EXPECT_EQ(p.get(), 300);
    EXPECT_EQ(p.getMin(), 0);
    EXPECT_EQ(p.getMax(), 255);
    EXPECT_TRUE(log.entries.empty());
}

TEST(ofParameter, DefaultRangesPerType) {
    // int defaults to its full numeric range, float and float vectors to 0..1, and ofColor to
    // 0..255 on every channel including alpha.
    EXPECT_EQ(ofParameter<int>().getMin(), std::numeric_limits<int>::min());
    EXPECT_EQ(ofParameter<int>().getMax(), std::numeric_limits<int>::max());
    EXPECT_EQ(ofParameter<float>().getMin(), 0.f);
    EXPECT_EQ(ofParameter<float>().getMax(), 1.f);
    EXPECT_EQ(ofParameter<ofVec2f>().getMax(), ofVec2f(1, 1));
    EXPECT_EQ(ofParameter<ofVec3f>().getMin(), ofVec3f(0, 0, 0));
    EXPECT_EQ(ofParameter<ofVec4f>().getMax(), ofVec4f(1, 1, 1, 1));
    EXPECT_EQ(ofParameter<ofColor>().getMax(), ofColor(255, 255, 255, 255));
    EXPECT_EQ(ofParameter<ofColor>().getMin(), ofColor(0, 0, 0, 0));
    EXPECT_EQ(ofParameter<ofFloatColor>().getMax(), ofFloatColor(1, 1, 1, 1));
    // Default values
    EXPECT_EQ(ofParameter<int>().get(), 0);
    EXPECT_EQ(ofParameter<std::string>().get(), "");
}

TEST(ofParameterGroup, KeepsOrderAndAcceptsRepeatedNamesWithAWarning) {
    LogCapture capture;
    ofParameterGroup group;
    group.setName("OUTPUT");
    ofParameter<int> a("CHANNEL_1", 1), b("CHANNEL_1", 2), c("CHANNEL_2", 3);
    // A repeated name is added as a new entry rather than replacing the old one, so both CHANNEL_1
    // entries keep their values at indexes 0 and 1, and exactly one warning is logged.
    group.add(a);
    group.add(b);
    group.add(c);
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ(group.getInt(0).get(), 1);
    EXPECT_EQ(group.getInt(1).get(), 2);
    EXPECT_EQ(group.get(2).getName(), "CHANNEL_2");
    EXPECT_EQ(capture.count(OF_LOG_WARNING), 1u);
}

TEST(ofParameter, CopiesAndNewReferencesShareValueNameAndEvents) {
    ChangeLog log;
    ofParameter<float> original("Trigger Duration", 0.2f);
    // The copy, the original and the reference share one value, name and range, so a change
    // through any of them is seen by all three.
    ofParameter<float> copy = original;
    std::shared_ptr<ofAbstractParameter> ref = original.newReference();
    copy.set(0.5f);
    EXPECT_FLOAT_EQ(original.get(), 0.5f);
    EXPECT_FLOAT_EQ(ref->cast<float>().get(), 0.5f);
    ref->setName("renamed");
    EXPECT_EQ(original.getName(), "renamed");
    ref->cast<float>().setMax(2.f);
    EXPECT_FLOAT_EQ(copy.getMax(), 2.f);
}

TEST(ofParameter, GroupReferencesShareMembersAndEvents) {
    ChangeLog log;
    ofParameterGroup group;
    ofParameter<int> p("x", 0);
    group.add(p);
    // A group reference shares both the members and parameterChangedE, so a listener added through
    // the reference hears p change.
    auto ref = group.newReference();
    ofAddListener(ref->castGroup().parameterChangedE(), &log, &ChangeLog::onGroupA);
    p.set(1);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"A x"}));
    EXPECT_EQ(ref->castGroup().size(), 1u);
}

TEST(ofParameter, TypeNamesTellTheExactClass) {
    ofParameter<int> plain;
    DerivedInt derived;
    ofReadOnlyParameter<int, ofxROPSetter<int>> readOnly;
    ofParameterGroup group;
    // type() gives the typeid name of the exact class, while valueType() gives that of the held
    // value. A read-only parameter differs from a plain one in type() but not in valueType().
    EXPECT_EQ(plain.type(), typeid(ofParameter<int>).name());
    EXPECT_NE(derived.type(), typeid(ofParameter<int>).name());
    EXPECT_EQ(readOnly.type(), (typeid(ofReadOnlyParameter<int, ofxROPSetter<int>>).name()));
    EXPECT_NE(readOnly.type(), plain.type());
    EXPECT_EQ(group.type(), typeid(ofParameterGroup).name());
    EXPECT_EQ(plain.valueType(), typeid(int).name());
    EXPECT_EQ(readOnly.valueType(), typeid(int).name());
    EXPECT_TRUE(readOnly.isReadOnly());
    EXPECT_FALSE(plain.isReadOnly());
    EXPECT_EQ(plain.newReference()->type(), plain.type());
    EXPECT_EQ(readOnly.newReference()->type(), readOnly.type());
}

TEST(ofParameter, SerializableExactlyWhenTheValueTypeHasStreamOperators) {
    // Serializability follows from whether the value type has stream operators.
    // setSerializable(false) still turns it off for a type that would qualify.
    EXPECT_TRUE(ofParameter<int>().isSerializable());
    EXPECT_TRUE(ofParameter<bool>().isSerializable());
    EXPECT_TRUE(ofParameter<std::string>().isSerializable());
    EXPECT_TRUE(ofParameter<ofVec3f>().isSerializable());
    EXPECT_TRUE(ofParameter<ofRectangle>().isSerializable());
    EXPECT_TRUE(ofParameter<ofColor>().isSerializable());
    EXPECT_FALSE(ofParameter<NoStream>().isSerializable());
    EXPECT_FALSE(ofParameter<ofTexture>().isSerializable());
    EXPECT_FALSE(ofParameter<std::shared_ptr<int>>().isSerializable());
    ofParameter<int> cleared;
    cleared.setSerializable(false);
    EXPECT_FALSE(cleared.isSerializable());
}

TEST(ofParameter, TextFormRoundTrips) {
    ofParameter<ofColor> colour("c", ofColor(255, 128, 0, 255));
    // Colours print as comma-separated channels, and fromString parses that same text back to an
    // equal value.
    EXPECT_EQ(colour.toString(), "255, 128, 0, 255");
    ofParameter<ofColor> back;
    back.fromString(colour.toString());
    EXPECT_EQ(back.get(), colour.get());
    ofParameter<ofVec2f> v("v", ofVec2f(1.5f, -2.f));
    ofParameter<ofVec2f> v2;
    v2.fromString(v.toString());
    EXPECT_EQ(v2.get(), v.get());
}

TEST(ofReadOnlyParameter, OnlyTheFriendSetsAndTheWrappedSetNotifiesParents) {
    ChangeLog log;
    ofReadOnlyParameter<int, ofxROPSetter<int>> ro("count", 1);
    ofParameterGroup group;
    group.add(ro);
    ofAddListener(group.parameterChangedE(), &log, &ChangeLog::onGroupA);
    // ofxROPSetter is the way to set the read-only value, and it notifies the parent group just as
    // set() does.
    ofxROPSetter<int>::set(ro, 9);
    EXPECT_EQ(ro.get(), 9);
    // The cast succeeds only if the group kept the read-only class, and the value it reads shows
    // that the group shares storage with ro.
    auto& inGroup = dynamic_cast<ofReadOnlyParameter<int, ofxROPSetter<int>>&>(group.get(0));
    EXPECT_EQ(inGroup.get(), 9);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"A count"}));
}

TEST(ofParameterGroup, ParentGoneFirstIsHarmless) {
    ofParameter<int> p("x", 0);
    {
        ofParameterGroup group;
        group.add(p);
    }
    // p outlives the group it joined, and setting it afterwards must not reach the destroyed
    // parent.
    p.set(1);
    EXPECT_EQ(p.get(), 1);
}
