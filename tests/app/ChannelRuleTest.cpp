// ofApp's channel output rule on groups built here, with the kit's clock under the test's
// control: which members follow which channel, the strict age comparison, and that every int
// member is set in every frame while nothing else of the group is touched.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestClock.h"
#include "ofApp.h"

namespace {

// One frame of a case: the clock when the rule runs, enters recorded before it (channel ->
// clock in seconds), the duration in force, and the int members' values after it, in order.
struct Frame {
    double clock;
    std::map<int, double> enters;
    float duration;
    std::vector<int> ints;
};

struct RuleCase {
    const char* name;
    std::vector<std::string> intNames;  // the group's int members, each starting at 7
    std::vector<Frame> frames;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// At 2.2 s the float age of an enter at 2.0 s is 0.20000005, not below 0.2f: the boundary
// frame of the Part's example falls exactly on t + 0.2.
std::vector<RuleCase> ruleCases() {
    return {
        {"Channel1AroundTPlus0_2",
         {"CHANNEL_1", "CHANNEL_2"},
         {{1.0, {}, 0.2f, {0, 0}},
          {2.0, {{1, 2.0}}, 0.2f, {255, 0}},
          {2.1, {}, 0.2f, {255, 0}},
          {2.1999, {}, 0.2f, {255, 0}},
          {2.2, {}, 0.2f, {0, 0}},
          {5.0, {}, 0.2f, {0, 0}}}},
        {"DurationZero",
         {"CHANNEL_1", "CHANNEL_2"},
         {{2.0, {{1, 2.0}, {2, 1.5}}, 0.f, {0, 0}}, {2.01, {}, 0.f, {0, 0}}}},
        {"NotANumberDurationIsNeverGreater",
         {"CHANNEL_1"},
         {{2.0, {{1, 2.0}}, std::nanf(""), {0}}}},
        {"Channel5And05",
         {"CHANNEL_5", "CHANNEL_05", "CHANNEL_6", "CHANNEL_50"},
         {{3.0, {{5, 3.0}}, 0.2f, {255, 255, 0, 0}}}},
        {"NumberAfterTheEighthCharacter",
         {"VOLUME_3", "OUT_CH_12", "CHANNEL_3", "CHANNEL_-4", "CHANNEL_ 7x", "CHANNEL_x", "CHANNEL_"},
         {{3.0, {{3, 3.0}, {2, 3.0}, {-4, 3.0}, {7, 3.0}}, 0.2f, {0, 255, 255, 255, 255, 0, 0}},
          {3.05, {{0, 3.05}}, 0.2f, {255, 255, 255, 255, 255, 255, 255}}}},
        {"ShortNamesFollowChannel0",
         {"CH_3", "", "A", "CHANNEL"},
         {{3.0, {{3, 3.0}}, 0.2f, {0, 0, 0, 0}}, {3.05, {{0, 3.05}}, 0.2f, {255, 255, 255, 255}}}},
        {"ReenterExtends",
         {"CHANNEL_1"},
         {{2.0, {{1, 2.0}}, 0.2f, {255}},
          {2.15, {{1, 2.15}}, 0.2f, {255}},
          {2.3, {}, 0.2f, {255}},
          {2.34, {}, 0.2f, {255}},
          {2.4, {}, 0.2f, {0}}}},
        {"ChangedDurationAppliesAtOnce",
         {"CHANNEL_1", "CHANNEL_2"},
         {{2.0, {{1, 2.0}}, 0.2f, {255, 0}},
          {2.1, {}, 0.05f, {0, 0}},
          {2.5, {}, 1.f, {255, 0}},
          {2.5, {}, 0.4f, {0, 0}}}},
    };
}

class ChannelRule : public ::testing::TestWithParam<RuleCase> {
protected:
    TestClock clock;
};

// Counts the group's notifications per member name.
struct ChangeCounter {
    void onChanged(ofAbstractParameter& p) { ++changes[p.getName()]; }
    std::map<std::string, int> changes;
};

}  // namespace

TEST_P(ChannelRule, IntMembersPerFrame) {
    const RuleCase& c = GetParam();
    ofApp app;
    app.outputGroup = std::make_shared<ofParameterGroup>();
    for (const std::string& name : c.intNames) {
        ofParameter<int> p(name, 7, 0, 255);
        app.outputGroup->add(p);
    }
    ChangeCounter counter;
    ofAddListener(app.outputGroup->parameterChangedE(), &counter, &ChangeCounter::onChanged);

    for (std::size_t f = 0; f < c.frames.size(); ++f) {
        const Frame& frame = c.frames[f];
        for (const auto& [channel, seconds] : frame.enters) app.channelEnterTimes[channel] = clock.at(seconds);
        app.triggerDuration.set(frame.duration);
        clock.at(frame.clock);
        counter.changes.clear();
        app.updateChannelOutputs();

        std::vector<int> values;
        for (std::size_t i = 0; i < app.outputGroup->size(); ++i) values.push_back(app.outputGroup->getInt(i).get());
        EXPECT_EQ(values, frame.ints) << "frame " << f << " at " << frame.clock << " s";
        // Set in every frame, changed or not: one notification per member (names may repeat).
        std::map<std::string, int> expected;
        for (const std::string& name : c.intNames) ++expected[name];
        EXPECT_EQ(counter.changes, expected) << "frame " << f;
    }
    ofRemoveListener(app.outputGroup->parameterChangedE(), &counter, &ChangeCounter::onChanged);
}

INSTANTIATE_TEST_SUITE_P(OfApp, ChannelRule, ::testing::ValuesIn(ruleCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST_F(ChannelRule, LeavesEveryMemberButPlainIntsUntouched) {
    ofApp app;
    ofParameter<int> channel1("CHANNEL_1", 7);
    ofParameter<float> level("CHANNEL_2", 0.5f);
    ofParameter<bool> flag("CHANNEL_3", true);
    ofParameter<std::string> label("CHANNEL_4", "text");
    ofParameter<ofVec3f> position("CHANNEL_5", ofVec3f(1, 2, 3));
    ofParameter<ofColor> tint("CHANNEL_6", ofColor(1, 2, 3, 4));
    ofParameter<ofFloatColor> glow("CHANNEL_7", ofFloatColor(0.1f, 0.2f, 0.3f, 0.4f));
    ofReadOnlyParameter<int, ofxROPSetter<int>> readOnly("CHANNEL_8", 9);
    ofParameter<int> nestedChannel("CHANNEL_9", 7);
    ofParameterGroup nested("CHANNEL_10", nestedChannel);
    ofParameter<int> channel11("CHANNEL_11", 7);
    app.outputGroup = std::make_shared<ofParameterGroup>("OUTPUT", channel1, level, flag, label, position, tint, glow,
                                                         readOnly, nested, channel11);
    for (int ch = 1; ch <= 11; ++ch) app.channelEnterTimes[ch] = clock.at(1.0);
    ChangeCounter counter;
    ofAddListener(app.outputGroup->parameterChangedE(), &counter, &ChangeCounter::onChanged);

    clock.at(1.1);
    app.updateChannelOutputs();

    EXPECT_EQ(channel1.get(), 255);
    EXPECT_EQ(channel11.get(), 255);  // the pass goes on past every other kind of member
    EXPECT_EQ(level.get(), 0.5f);
    EXPECT_TRUE(flag.get());
    EXPECT_EQ(label.get(), "text");
    EXPECT_EQ(position.get(), ofVec3f(1, 2, 3));
    EXPECT_EQ(tint.get(), ofColor(1, 2, 3, 4));
    EXPECT_EQ(glow.get(), ofFloatColor(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(readOnly.get(), 9);
    EXPECT_EQ(nestedChannel.get(), 7);  // only the group's direct members are channels
    EXPECT_EQ(counter.changes, (std::map<std::string, int>{{"CHANNEL_1", 1}, {"CHANNEL_11", 1}}));
    ofRemoveListener(app.outputGroup->parameterChangedE(), &counter, &ChangeCounter::onChanged);
}

TEST_F(ChannelRule, NeverEnteredChannelsGoTo0WhateverTheyHeld) {
    ofApp app;
    ofParameter<int> high("CHANNEL_1", 255);
    ofParameter<int> negative("CHANNEL_2", -3);
    app.outputGroup = std::make_shared<ofParameterGroup>("OUTPUT", high, negative);
    app.channelEnterTimes[3] = clock.at(1.0);
    app.updateChannelOutputs();
    EXPECT_EQ(high.get(), 0);
    EXPECT_EQ(negative.get(), 0);
}

// The channel follows the name as it is in that frame: renamed members and a group whose members
// were replaced between frames are read afresh.
TEST_F(ChannelRule, FollowsNamesChangedBetweenFrames) {
    ofApp app;
    ofParameter<int> first("CHANNEL_1", 7);
    ofParameter<int> second("CHANNEL_2", 7);
    app.outputGroup = std::make_shared<ofParameterGroup>("OUTPUT", first, second);
    app.channelEnterTimes[2] = clock.at(1.0);
    clock.at(1.1);
    app.updateChannelOutputs();
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 255);

    app.outputGroup->get(0).setName("CHANNEL_2");
    app.outputGroup->get(1).setName("CHANNEL_21");
    app.updateChannelOutputs();
    EXPECT_EQ(first.get(), 255);
    EXPECT_EQ(second.get(), 0);

    app.outputGroup->get(1).setName("CH");  // too short: channel 0, not entered
    app.channelEnterTimes[21] = clock.at(1.1);
    app.updateChannelOutputs();
    EXPECT_EQ(second.get(), 0);

    ofParameter<int> replacement("CHANNEL_21", 7);
    app.outputGroup->clear();
    app.outputGroup->add(replacement);
    app.outputGroup->add(first);
    app.updateChannelOutputs();
    EXPECT_EQ(replacement.get(), 255);
    EXPECT_EQ(first.get(), 255);
}

namespace {

// An int parameter of a derived class that stays of its class inside a group.
class DerivedInt : public ofParameter<int> {
public:
    using ofParameter<int>::ofParameter;
    std::shared_ptr<ofAbstractParameter> newReference() const override { return std::make_shared<DerivedInt>(*this); }
};

}  // namespace

TEST_F(ChannelRule, LeavesAnIntParameterOfADerivedClassUntouched) {
    ofApp app;
    DerivedInt derived("CHANNEL_1", 7);
    ofParameter<int> plain("CHANNEL_1", 7);
    app.outputGroup = std::make_shared<ofParameterGroup>("OUTPUT", derived, plain);
    ASSERT_NE(app.outputGroup->get(0).type(), app.outputGroup->get(1).type());
    app.channelEnterTimes[1] = clock.at(1.0);
    clock.at(1.1);
    app.updateChannelOutputs();
    EXPECT_EQ(derived.get(), 7);
    EXPECT_EQ(plain.get(), 255);
}

// A pass judges every member at one instant: a clock read for each member would put members of
// one pass on either side of the duration's end, and cost a read per entered member.
TEST_F(ChannelRule, OnePassReadsTheClockOnceForAllItsMembers) {
    ofApp app;
    std::vector<ofParameter<int>> channels;
    app.outputGroup = std::make_shared<ofParameterGroup>("OUTPUT");
    for (int ch = 1; ch <= 6; ++ch) {
        channels.emplace_back("CHANNEL_" + std::to_string(ch), 7);
        app.outputGroup->add(channels.back());
        app.channelEnterTimes[ch] = clock.at(1.0);
    }
    // Just before the end of "Trigger Duration" at the first read, well after it from then on.
    int reads = 0;
    ofSetElapsedTimeSource([&reads] { return ++reads == 1 ? uint64_t(1'190'000'000) : uint64_t(1'300'000'000); });

    app.updateChannelOutputs();
    EXPECT_EQ(reads, 1);
    for (const auto& channel : channels) EXPECT_EQ(channel.get(), 255) << channel.getName();

    app.updateChannelOutputs();  // the next pass reads afresh
    EXPECT_EQ(reads, 2);
    for (const auto& channel : channels) EXPECT_EQ(channel.get(), 0) << channel.getName();
}
