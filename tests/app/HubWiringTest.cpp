// ofApp's update hook with a real hub setter against hub_stub in another process, frame by
// frame: the first-group frame (the group joins the panel, the saved values are loaded, one
// notification, then the rule; no publish), then a publish with its doorbell and the rule in
// every later frame; and the hook without a hub or a setter.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <imgui.h>

#include "HubStubProcess.h"
#include "HubTest.h"
#include "TempDataFolder.h"
#include "TestClock.h"
#include "ofApp.h"

namespace {

class HubWiring : public HubTest {
protected:
    HubWiring() : HubTest("wire") {}
    // One frame's update with the clock at `seconds`.
    void frameAt(ofApp& app, double seconds) {
        clock.at(seconds);
        app.update();
    }

    TestClock clock;
};

// Sees every notification of the setter's group from the moment the setter builds it.
struct GroupWatcher {
    void onLoaded(ofParameterGroup& group) { ofAddListener(group.parameterChangedE(), this, &GroupWatcher::onChanged); }
    void onChanged(ofAbstractParameter& p) {
        changed.push_back(&p);
        if (auto* i = dynamic_cast<ofParameter<int>*>(&p)) ints.emplace_back(i->getName(), i->get());
    }
    // The values an int member was set to, in order.
    std::vector<int> valuesOf(const std::string& name) const {
        std::vector<int> values;
        for (const auto& [n, v] : ints) {
            if (n == name) values.push_back(v);
        }
        return values;
    }
    std::vector<const ofAbstractParameter*> changed;
    std::vector<std::pair<std::string, int>> ints;
};

}  // namespace

TEST_F(HubWiring, FirstGroupFrameNotifiesOnceAndRulesThenEveryFramePublishesAndRules) {
    HubStubProcess hub(stubArgs({"--capacity", "16", "--channels", "4"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    ofApp app;
    app.hubSetter = ofxHDSetter::create(client, 16);
    ASSERT_TRUE(app.hubSetter);
    app.hubSetter->setup(false);
    GroupWatcher watcher;
    ofAddListener(app.hubSetter->groupLoadedEvent, &watcher, &GroupWatcher::onLoaded);
    app.channelEnterTimes[2] = clock.at(1.0);  // an enter before the group exists

    frameAt(app, 1.02);
    ASSERT_TRUE(app.outputGroup);
    EXPECT_EQ(app.outputGroup, app.hubSetter->getGroup());
    // One notification with the group itself, then the rule sets every channel in this frame
    // already, so the first publish carries the rule's values.
    ASSERT_EQ(watcher.changed.size(), 1u + 4u);
    EXPECT_EQ(watcher.changed[0], app.outputGroup.get());
    EXPECT_TRUE(app.hubSetter->dirty);
    EXPECT_EQ(app.outputGroup->getInt(1).get(), 255);
    EXPECT_EQ(hub.linesAfter(200), (std::vector<std::string>{"ready"}));  // nothing published

    // The next frame publishes the rule's 255, then the rule sets every channel again.
    frameAt(app, 1.04);
    ASSERT_TRUE(hub.waitFor("knock 1"));
    EXPECT_EQ(app.outputGroup->getInt(1).get(), 255);
    EXPECT_EQ(watcher.changed.size(), 1u + 4u + 4u);  // every channel set, one notification each

    frameAt(app, 1.06);
    ASSERT_TRUE(hub.waitFor("knock 2"));
    frameAt(app, 1.19);  // still below 0.2 s: 255, published unchanged
    ASSERT_TRUE(hub.waitFor("knock 3"));
    frameAt(app, 1.2);  // the rule turns it to 0 here, the hub sees it in the next frame
    ASSERT_TRUE(hub.waitFor("knock 4"));
    frameAt(app, 1.22);
    ASSERT_TRUE(hub.waitFor("knock 5"));
    EXPECT_EQ(hub.allLines(), (std::vector<std::string>{"ready", "CHANNEL_2 = 255", "knock 1", "knock 2", "knock 3",
                                                        "knock 4", "CHANNEL_2 = 0", "knock 5"}));

    // A doorbell in every frame while the group exists, though nothing changes.
    for (int k = 6; k < 26; ++k) {
        frameAt(app, 1.22 + 0.02 * (k - 5));
        ASSERT_TRUE(hub.waitFor("knock " + std::to_string(k)));
    }
    EXPECT_EQ(hub.linesAfter(200).size(), 8u + 20u);
    ofRemoveListener(app.outputGroup->parameterChangedE(), &watcher, &GroupWatcher::onChanged);
}

TEST_F(HubWiring, FirstGroupFrameShowsTheGroupAndLoadsTheSavedValuesTheRuleThenReplaces) {
    TempDataFolder data;
    // The group is named after the client, here a private name of letters, digits and "_".
    std::ofstream(data.path("Test.xml")) << "<ofxImGuiParameter><Trigger_Duration>0.5</Trigger_Duration><" << client
                                         << " IsOpen=\"true\"><CHANNEL_2>99</CHANNEL_2></" << client
                                         << "></ofxImGuiParameter>";
    ofApp app;
    // The panel as the set-up hook leaves it, on the shared GUI binding without a window.
    ofxImGuiParameter::setupGui();
    app.imguiContext = ImGui::GetCurrentContext();
    app.gui.setup("Test", ofxImGuiParameter::defaultRect, 2);
    app.triggerDuration.setName("Trigger Duration");
    app.gui.add(app.triggerDuration, 0);
    HubStubProcess hub(stubArgs({"--capacity", "16", "--channels", "4"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    app.hubSetter = ofxHDSetter::create(client, 16);
    ASSERT_TRUE(app.hubSetter);
    GroupWatcher watcher;
    ofAddListener(app.hubSetter->groupLoadedEvent, &watcher, &GroupWatcher::onLoaded);

    app.channelEnterTimes[3] = clock.at(0.8);
    frameAt(app, 1.0);
    ASSERT_TRUE(app.outputGroup);
    ASSERT_EQ(app.gui.roots.size(), 2u);  // below "Trigger Duration"
    EXPECT_EQ(app.gui.roots[1]->parameter->getName(), client);
    EXPECT_TRUE(app.gui.roots[1]->isOpen);
    EXPECT_EQ(app.triggerDuration.get(), 0.5f);
    // The saved 99 was loaded, and the rule of this frame, with the loaded 0.5 s, replaced it.
    EXPECT_EQ(watcher.valuesOf("CHANNEL_2"), (std::vector<int>{99, 0}));
    EXPECT_EQ(app.outputGroup->getInt(1).get(), 0);
    EXPECT_EQ(app.outputGroup->getInt(2).get(), 255);

    frameAt(app, 1.02);  // publishes the rule's values: the 99 never reaches the hub
    ASSERT_TRUE(hub.waitFor("knock 1"));
    frameAt(app, 1.04);
    ASSERT_TRUE(hub.waitFor("knock 2"));
    EXPECT_EQ(hub.allLines(), (std::vector<std::string>{"ready", "CHANNEL_3 = 255", "knock 1", "knock 2"}));
    ofRemoveListener(app.outputGroup->parameterChangedE(), &watcher, &GroupWatcher::onChanged);
}

TEST_F(HubWiring, WithoutAHubTheSetterNeverLoadsAndNothingIsPublished) {
    ofApp app;
    app.hubSetter = ofxHDSetter::create(client, 16);
    ASSERT_TRUE(app.hubSetter);
    app.channelEnterTimes[1] = clock.at(1.0);
    for (int f = 0; f < 10; ++f) frameAt(app, 1.0 + 0.02 * f);
    EXPECT_FALSE(app.outputGroup);
    EXPECT_FALSE(app.hubSetter->getGroup());
    EXPECT_EQ(block("_setter", 16), std::vector<uint8_t>(hubBlockSize(16), 0));

    // The hub turns up later: the next frame takes its group.
    HubStubProcess hub(stubArgs({"--capacity", "16", "--channels", "4"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    frameAt(app, 1.3);
    EXPECT_TRUE(app.outputGroup);
}

TEST_F(HubWiring, WithoutASetterTheUpdateEndsAfterTheOscLoop) {
    ofApp app;
    ofParameter<int> channel1("CHANNEL_1", 7);
    app.outputGroup = std::make_shared<ofParameterGroup>("OUTPUT", channel1);
    app.channelEnterTimes[1] = clock.at(1.0);
    frameAt(app, 1.05);
    EXPECT_EQ(channel1.get(), 7);
}

namespace {

// Something other than the rule sets a channel between two frames, as the panel does in its
// draw or its key handler.
struct ForeignChange {
    const char* name;
    // Sets CHANNEL_3 (never entered) to 255 in the app's group; the settings file is `file`.
    void (*apply)(ofApp& app, const std::string& file);
};

void PrintTo(const ForeignChange& c, std::ostream* os) { *os << c.name; }

class HubWiringForeignChange : public HubTest, public ::testing::WithParamInterface<ForeignChange> {
protected:
    HubWiringForeignChange() : HubTest("foreign") {}
    TestClock clock;
};

}  // namespace

// A channel's value at the hub is only ever the rule's: a load (Control+L, File > Load), a typed
// value or a dragged slider never reaches the hub, however often it comes, and the rule's
// timing is unchanged (an enter reaches the hub in the frame after the one that took it).
TEST_P(HubWiringForeignChange, NeverReachesTheHub) {
    TempDataFolder data;
    const std::string file = data.path("Test.xml");
    std::ofstream(file) << "<ofxImGuiParameter><" << client << "><CHANNEL_3>255</CHANNEL_3></" << client
                        << "></ofxImGuiParameter>";
    ofApp app;
    ofxImGuiParameter::setupGui();
    app.imguiContext = ImGui::GetCurrentContext();
    app.gui.setup("Test", ofxImGuiParameter::defaultRect, 2);
    HubStubProcess hub(stubArgs({"--capacity", "16", "--channels", "4"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    app.hubSetter = ofxHDSetter::create(client, 16);
    ASSERT_TRUE(app.hubSetter);

    // One frame; from the second on, each publishes, and the hub reads that before the next.
    double now = 1.0;
    int frames = 0;
    auto frame = [&] {
        clock.at(now);
        app.update();
        now += 0.02;
        ++frames;
        if (frames > 1) {
            ASSERT_TRUE(hub.waitFor("knock " + std::to_string(frames - 1)));
        }
    };
    frame();  // the group arrives, the file is loaded, the rule replaces its 255
    ASSERT_TRUE(app.outputGroup);
    for (int round = 0; round < 6; ++round) {
        frame();
        GetParam().apply(app, file);
        EXPECT_EQ(app.outputGroup->getInt(2).get(), 255) << "the change did not take";
    }
    // An enter: the frame that takes it rules 255, the next one publishes it.
    app.channelEnterTimes[1] = clock.at(now);
    frame();
    frame();
    frame();
    const int knocks = frames - 1;
    EXPECT_EQ(hub.allLines().size(), 2u + knocks) << "more than the enter reached the hub";
    for (const std::string& line : hub.allLines()) EXPECT_NE(line.rfind("CHANNEL_3 ", 0), 0u) << line;
    std::vector<std::string> expected{"ready"};
    for (int k = 1; k <= knocks; ++k) {
        if (k == knocks - 1) expected.push_back("CHANNEL_1 = 255");
        expected.push_back("knock " + std::to_string(k));
    }
    EXPECT_EQ(hub.allLines(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    HubWiring, HubWiringForeignChange,
    ::testing::Values(ForeignChange{"Load", [](ofApp& app, const std::string& file) { ASSERT_TRUE(app.gui.load(file)); }},
                      ForeignChange{"SetAsAWidgetDoes",
                                    [](ofApp& app, const std::string&) { app.outputGroup->getInt(2).set(255); }}),
    [](const ::testing::TestParamInfo<ForeignChange>& info) { return std::string(info.param.name); });
