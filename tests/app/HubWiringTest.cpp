// ofApp's update hook with a real hub setter against hub_stub in another process, frame by
// frame: the first-group frame (one notification, no rule, no publish), then the rule and a
// publish with its doorbell in every later frame; and the hook without a hub or a setter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "HubStubProcess.h"
#include "HubTest.h"
#include "ofApp.h"

namespace {

class HubWiring : public HubTest {
protected:
    HubWiring() : HubTest("wire") {}
    void SetUp() override {
        ofSetElapsedTimeSource([this] { return nanos; });
    }
    void TearDown() override { ofSetElapsedTimeSource(nullptr); }

    float clockAt(double seconds) {
        nanos = static_cast<uint64_t>(std::llround(seconds * 1e9));
        return ofGetElapsedTimef();
    }
    // One frame's update with the clock at `seconds`.
    void frameAt(ofApp& app, double seconds) {
        clockAt(seconds);
        app.update();
    }

    uint64_t nanos = 0;
};

// Sees every notification of the setter's group from the moment the setter builds it.
struct GroupWatcher {
    void onLoaded(ofParameterGroup& group) { ofAddListener(group.parameterChangedE(), this, &GroupWatcher::onChanged); }
    void onChanged(ofAbstractParameter& p) { changed.push_back(&p); }
    std::vector<const ofAbstractParameter*> changed;
};

}  // namespace

TEST_F(HubWiring, FirstGroupFrameOnlyNotifiesThenEveryFrameRulesAndPublishes) {
    HubStubProcess hub(stubArgs({"--capacity", "16", "--channels", "4"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    ofApp app;
    app.hubSetter = ofxHDSetter::create(client, 16);
    ASSERT_TRUE(app.hubSetter);
    app.hubSetter->setup(false);
    GroupWatcher watcher;
    ofAddListener(app.hubSetter->groupLoadedEvent, &watcher, &GroupWatcher::onLoaded);
    app.channelEnterTimes[2] = clockAt(1.0);  // an enter before the group exists

    frameAt(app, 1.02);
    ASSERT_TRUE(app.outputGroup);
    EXPECT_EQ(app.outputGroup, app.hubSetter->getGroup());
    // One notification, with the group itself; no member was set, so the rule did not run.
    ASSERT_EQ(watcher.changed.size(), 1u);
    EXPECT_EQ(watcher.changed[0], app.outputGroup.get());
    EXPECT_TRUE(app.hubSetter->dirty);
    EXPECT_EQ(app.outputGroup->getInt(1).get(), 0);
    EXPECT_EQ(hub.linesAfter(200), (std::vector<std::string>{"ready"}));  // nothing published

    // The next frame publishes the hub's own values back, then the rule sets CHANNEL_2.
    frameAt(app, 1.04);
    ASSERT_TRUE(hub.waitFor("knock 1"));
    EXPECT_EQ(app.outputGroup->getInt(1).get(), 255);
    EXPECT_EQ(watcher.changed.size(), 1u + 4u);  // every channel set, one notification each

    frameAt(app, 1.06);
    ASSERT_TRUE(hub.waitFor("knock 2"));
    frameAt(app, 1.19);  // still below 0.2 s: 255, published unchanged
    ASSERT_TRUE(hub.waitFor("knock 3"));
    frameAt(app, 1.2);  // the rule turns it to 0 here, the hub sees it in the next frame
    ASSERT_TRUE(hub.waitFor("knock 4"));
    frameAt(app, 1.22);
    ASSERT_TRUE(hub.waitFor("knock 5"));
    EXPECT_EQ(hub.allLines(), (std::vector<std::string>{"ready", "knock 1", "CHANNEL_2 = 255", "knock 2", "knock 3",
                                                        "knock 4", "CHANNEL_2 = 0", "knock 5"}));

    // A doorbell in every frame while the group exists, though nothing changes.
    for (int k = 6; k < 26; ++k) {
        frameAt(app, 1.22 + 0.02 * (k - 5));
        ASSERT_TRUE(hub.waitFor("knock " + std::to_string(k)));
    }
    EXPECT_EQ(hub.linesAfter(200).size(), 8u + 20u);
    ofRemoveListener(app.outputGroup->parameterChangedE(), &watcher, &GroupWatcher::onChanged);
}

TEST_F(HubWiring, WithoutAHubTheSetterNeverLoadsAndNothingIsPublished) {
    ofApp app;
    app.hubSetter = ofxHDSetter::create(client, 16);
    ASSERT_TRUE(app.hubSetter);
    app.channelEnterTimes[1] = clockAt(1.0);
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
    app.channelEnterTimes[1] = clockAt(1.0);
    frameAt(app, 1.05);
    EXPECT_EQ(channel1.get(), 7);
}
