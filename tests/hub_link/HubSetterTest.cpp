// ofxHDSetter with hub_stub in another process: the parameters built from every record kind,
// what the first publish carries back, the setter's life from creation to destruction, and why
// a creation failed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BlockHeader.h"
#include "ChildProcess.h"
#include "HubRecord.h"
#include "HubStubProcess.h"
#include "HubValueType.h"
#include "LogCapture.h"
#include "HubTest.h"
#include "ofxHDSetter.h"

namespace {

// Fixture for the setter tests; from HubTest it gets a client name of its own, copies of the
// client's blocks, and hub_stub arguments that print a line for each doorbell.
class HubSetterTest : public HubTest {
protected:
    // The tag is handed to PrivateFolders::uniqueName, and every block name and stub argument in
    // these tests is built from the resulting client.
    HubSetterTest() : HubTest("set") {}
    // A setter that has built its group from the running hub.
    std::shared_ptr<ofxHDSetter> loadedSetter(int capacity) {
        auto setter = ofxHDSetter::create(client, capacity);
        if (setter) setter->update();
        // Null both when create fails and when the update built no group. This lets a test's
        // ASSERT_TRUE cover either failure.
        return setter && setter->getGroup() ? setter : nullptr;
    }
};

// Parameters are reached by position and not by name, because a name can repeat (the mixed records
// hold "level" twice). Each caller must know which kind sits at that index.
template <class T>
ofParameter<T>& at(std::shared_ptr<ofParameterGroup>& g, size_t i) {
    return g->get(i).cast<T>();
}

// Builds a getter record in memory so the conversion code can run without a hub. Only the first
// four bytes of value, min and max are written. With the defaults, min and max are both 0, which
// the setter reads as no range.
GetterRecord record(int32_t type, float value, float min = 0.0f, float max = 0.0f) {
    GetterRecord r;
    r.name = "r";
    r.type = type;
    hubWriteFloat(r.value.data(), value);
    hubWriteFloat(r.min.data(), min);
    hubWriteFloat(r.max.data(), max);
    return r;
}

}  // namespace

// The stub's --mixed set has 17 records covering every value type, plus edge values: signed zeros,
// NaN, an int beyond int32, a negative type code and a repeated name.
TEST_F(HubSetterTest, MixedRecordsBecomeParametersOfTheirKindWithTheirRanges) {
    HubStubProcess hub(stubArgs({"--capacity", "32", "--mixed"}));
    // The setter is created only after "ready", so the first update already finds the hub's
    // records.
    ASSERT_TRUE(hub.waitFor("ready"));
    auto setter = ofxHDSetter::create(client, 32);
    ASSERT_TRUE(setter);
    // The capture starts after create, so only warnings raised while the group is built are
    // counted.
    LogCapture log;
    setter->update();
    auto g = setter->getGroup();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), 17u);
    EXPECT_EQ(g->getName(), client);
    // Building the group sets each parameter's value, yet the setter does not count that as a
    // change to publish.
    EXPECT_FALSE(setter->dirty);
    EXPECT_EQ(log.count(OF_LOG_WARNING), 1u);  // the repeated name "level"

    EXPECT_TRUE(at<bool>(g, 0).get());   // 0.5
    EXPECT_FALSE(at<bool>(g, 1).get());  // -0.0
    EXPECT_EQ(at<float>(g, 2).get(), 0.25f);
    EXPECT_EQ(at<float>(g, 2).getMax(), 2.0f);
    EXPECT_EQ(at<std::string>(g, 3).get(), "hello hub");
    EXPECT_EQ(at<int>(g, 4).get(), 2);
    EXPECT_EQ(at<int>(g, 4).getMin(), 0);
    EXPECT_EQ(at<int>(g, 4).getMax(), 255);
    EXPECT_EQ(at<int>(g, 5).get(), -2);
    // Index 5's min and max are both -0.0. These compare equal to each other, so no range is taken
    // and the int parameter keeps the full int span.
    EXPECT_EQ(at<int>(g, 5).getMin(), INT_MIN);  // -0.0 range: the kit's default
    EXPECT_EQ(at<int>(g, 5).getMax(), INT_MAX);
    EXPECT_EQ(at<int>(g, 6).get(), INT_MIN);  // 3e9 is outside int32
    EXPECT_EQ(at<ofVec2f>(g, 7).get(), ofVec2f(0.5f, 0.25f));
    // For vectors the range test looks at bytes and not at values. -0.0 has a set sign bit, so
    // (-0.0, 0.0) counts as a range even though both are zero.
    EXPECT_TRUE(std::signbit(at<ofVec2f>(g, 7).getMin().x));  // (-0.0, 0.0) counts as a range
    EXPECT_EQ(at<ofVec2f>(g, 7).getMax(), ofVec2f(0.0f, 0.0f));
    EXPECT_EQ(at<ofVec3f>(g, 8).get(), ofVec3f(1, 2, 3));
    EXPECT_EQ(at<ofVec3f>(g, 8).getMax(), ofVec3f(1.0f));  // no range: 0 to 1
    EXPECT_EQ(at<ofVec4f>(g, 9).getMin(), ofVec4f(-1.0f));
    EXPECT_EQ(at<ofColor>(g, 10).get(), ofColor(255, 128, 0, 255));
    EXPECT_EQ(at<ofFloatColor>(g, 11).get(), ofFloatColor(0.1f, 0.2f, 0.3f, 1.0f));
    EXPECT_EQ(at<float>(g, 12).get(), 3.5f);  // code 42 is a float
    EXPECT_EQ(at<float>(g, 12).getMax(), 10.0f);
    EXPECT_TRUE(std::isnan(at<float>(g, 13).get()));
    EXPECT_TRUE(std::isnan(at<float>(g, 13).getMin()));  // NaN compares unequal: a range
    EXPECT_EQ(at<int>(g, 14).get(), 300);                // not clamped to 0..255
    EXPECT_EQ(at<int>(g, 14).getMax(), 255);
    // The duplicate still becomes a parameter under the same name. The one warning above is all
    // that marks it.
    EXPECT_EQ(g->get(14).getName(), "level");
    EXPECT_EQ(at<float>(g, 15).get(), 1.5f);  // a negative code is no bool
    EXPECT_EQ(at<float>(g, 15).getMax(), 1.0f);
    // All sixteen letters of the name come through.
    EXPECT_EQ(g->get(16).getName(), "ABCDEFGHIJKLMNOP");
}

// Checks that the first publish copies the hub's block into the setter block. Only values that the
// conversion or the one change rewrote may differ.
TEST_F(HubSetterTest, FirstPublishCarriesEveryEncodingBackByteForByte) {
    HubStubProcess hub(stubArgs({"--capacity", "32", "--mixed"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    auto setter = loadedSetter(32);
    ASSERT_TRUE(setter);
    auto g = setter->getGroup();
    // Set by position, because looking up "level" by name could reach index 14 or the earlier one.
    at<int>(g, 14).set(5);  // the second "level", from its own position
    // The group's change listener marks the setter dirty at once, before any update.
    ASSERT_TRUE(setter->dirty);
    setter->update();
    EXPECT_FALSE(setter->dirty);
    EXPECT_TRUE(hub.waitFor("level = 5"));  // the hub's report comes before its doorbell line
    ASSERT_TRUE(hub.waitFor("knock 1"));

    // Both are copies taken through HubTest::block. The getter block is the hub's, and the setter
    // block is what the client published.
    std::vector<uint8_t> getter = block("_getter", 32);
    std::vector<uint8_t> setterBlock = block("_setter", 32);
    // The count is the number of records, 17, not the capacity of 32.
    EXPECT_EQ(hubReadU32(&setterBlock[kCountOffset]), 17u);
    // Bytes 136 up to the end of the 256-byte header match the hub's, so the setter rewrites only
    // the header fields before byte 136.
    EXPECT_TRUE(std::equal(setterBlock.begin() + 136, setterBlock.begin() + 256, getter.begin() + 136));
    // Slots 17 to 31 hold no record, yet they also match the hub's bytes all the way to the end of
    // the block.
    EXPECT_TRUE(std::equal(setterBlock.begin() + 256 + 17 * 256, setterBlock.end(), getter.begin() + 256 + 17 * 256));

    // What each slot's value field starts with; the rest of the slot repeats the hub's bytes.
    struct Expected {
        size_t index;
        std::vector<float> floats;  // empty: the hub's own bytes come back unchanged
    };
    // Index 3 is left out here because the text record is compared whole, below.
    const Expected cases[] = {
        {0, {1.0f}},            // bool 0.5 -> true -> 1.0
        {1, {0.0f}},            // event -0.0 -> false -> +0.0
        {2, {}},                // float
        {4, {2.0f}},            // int 2.9 -> 2
        {5, {-2.0f}},           // int -2.9 -> -2
        {6, {-2147483648.0f}},  // int 3e9 -> -2147483648
        {7, {}}, {8, {}}, {9, {}}, {10, {}}, {11, {}}, {12, {}},
        {13, {}},               // NaN's bits survive
        {14, {5.0f}},           // the changed one
        {15, {}}, {16, {}},
    };
    for (const Expected& e : cases) {
        SCOPED_TRACE(e.index);
        const uint8_t* s = slot(setterBlock, e.index);
        const uint8_t* h = slot(getter, e.index);
        EXPECT_EQ(hubReadI32(s + kRecordTypeOffset), hubReadI32(h + kRecordTypeOffset));
        // own counts the bytes the setter wrote itself. For example, index 0 has one float, so own
        // is 4 and the tail compared against the hub is 256 - 20 - 4 = 232 bytes.
        size_t own = e.floats.size() * 4;
        for (size_t k = 0; k < e.floats.size(); ++k) {
            // memcmp compares bits and not values, so index 1 must come back as +0.0 and not the
            // hub's -0.0.
            EXPECT_EQ(std::memcmp(s + kRecordValueOffset + 4 * k, &e.floats[k], 4), 0);
        }
        EXPECT_EQ(std::memcmp(s + kRecordValueOffset + own, h + kRecordValueOffset + own, 256 - 20 - own), 0);
    }
    EXPECT_EQ(std::memcmp(slot(setterBlock, 3), slot(getter, 3), 256), 0);  // the text record whole
}

// Changes every record at once and then checks each slot. Only its value bytes may change; the
// type code and the rest of the slot must repeat the hub's bytes.
TEST_F(HubSetterTest, EveryKindPublishesItsNewValueInItsOwnBytesAndCarriesTheRest) {
    HubStubProcess hub(stubArgs({"--capacity", "32", "--mixed"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    auto setter = loadedSetter(32);
    ASSERT_TRUE(setter);
    auto g = setter->getGroup();
    // Encodes expected floats with the same writer the block format uses, so comparison is byte
    // for byte.
    auto f32 = [](std::vector<float> v) {
        std::vector<uint8_t> b(v.size() * 4);
        for (size_t i = 0; i < v.size(); ++i) hubWriteFloat(&b[4 * i], v[i]);
        return b;
    };
    // Each new value differs from the hub's in every component, so a part left out shows.
    struct Case {
        size_t index;
        std::function<void()> change;
        std::vector<uint8_t> value;  // the slot's own bytes from byte 20
    };
    // Index 6 set to INT_MAX is expected as 2147483648.0f, because float cannot hold 2^31 - 1 and
    // rounds up. The ofColor case is four plain bytes, not floats.
    const Case cases[] = {
        {0, [&] { at<bool>(g, 0).set(false); }, f32({0.0f})},
        {1, [&] { at<bool>(g, 1).set(true); }, f32({1.0f})},
        {2, [&] { at<float>(g, 2).set(1.75f); }, f32({1.75f})},
        {4, [&] { at<int>(g, 4).set(77); }, f32({77.0f})},
        {5, [&] { at<int>(g, 5).set(0); }, f32({0.0f})},
        {6, [&] { at<int>(g, 6).set(INT_MAX); }, f32({2147483648.0f})},
        {7, [&] { at<ofVec2f>(g, 7).set(ofVec2f(3, 4)); }, f32({3, 4})},
        {8, [&] { at<ofVec3f>(g, 8).set(ofVec3f(5, 6, 7)); }, f32({5, 6, 7})},
        {9, [&] { at<ofVec4f>(g, 9).set(ofVec4f(0.5f, 0.6f, 0.7f, 0.8f)); }, f32({0.5f, 0.6f, 0.7f, 0.8f})},
        {10, [&] { at<ofColor>(g, 10).set(ofColor(1, 2, 3, 4)); }, {1, 2, 3, 4}},
        {11, [&] { at<ofFloatColor>(g, 11).set(ofFloatColor(0.4f, 0.5f, 0.6f, 0.7f)); }, f32({0.4f, 0.5f, 0.6f, 0.7f})},
        {12, [&] { at<float>(g, 12).set(9.25f); }, f32({9.25f})},
        {13, [&] { at<float>(g, 13).set(0.125f); }, f32({0.125f})},
        {14, [&] { at<int>(g, 14).set(-1); }, f32({-1.0f})},
        {15, [&] { at<float>(g, 15).set(-2.5f); }, f32({-2.5f})},
        {16, [&] { at<float>(g, 16).set(0.5f); }, f32({0.5f})},
    };
    // All changes are made before one update, so a single publish must carry all of them; that is
    // why only "knock 1" is awaited.
    for (const Case& c : cases) c.change();
    at<std::string>(g, 3).set("changed");
    setter->update();
    EXPECT_FALSE(setter->dirty);
    ASSERT_TRUE(hub.waitFor("knock 1"));

    std::vector<uint8_t> getter = block("_getter", 32);
    std::vector<uint8_t> published = block("_setter", 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const uint8_t* s = slot(published, c.index);
        const uint8_t* h = slot(getter, c.index);
        size_t own = c.value.size();
        EXPECT_EQ(std::vector<uint8_t>(s + kRecordValueOffset, s + kRecordValueOffset + own), c.value);
        EXPECT_EQ(std::memcmp(s + kRecordTypeOffset, h + kRecordTypeOffset, 4), 0);
        // For the ofColor case own is 4 bytes, so everything after the four channel bytes must
        // still be the hub's.
        EXPECT_EQ(std::memcmp(s + kRecordValueOffset + own, h + kRecordValueOffset + own, kRecordSize - 20 - own), 0);
    }
    const uint8_t* text = slot(published, 3) + kRecordTextOffset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), "changed");
    // "changed" has 7 characters, so the check starts at its terminator. The old text "hello hub"
    // has 9 characters; without zeroing, the leftover "ub" would show up at bytes 7 and 8.
    EXPECT_EQ(std::vector<uint8_t>(text + 7, text + kRecordTextSize), std::vector<uint8_t>(kRecordTextSize - 7, 0));
}

// Calls the conversion methods directly on records built in memory. No hub runs, so each case's
// exact int, bool or range result is isolated.
TEST_F(HubSetterTest, ConversionsOfValuesAndRangesAreExact) {
    struct Case {
        const char* what;
        GetterRecord r;
        int value;
        int min;
        int max;
    };
    const float nan = std::nanf("");
    // Ints truncate toward zero, and any value outside int32 (2^31, -inf, NaN) becomes INT_MIN.
    // 2147483520 is exact because it is the largest float below 2^31. The range is truncated the
    // same way (-7.9..7.9 gives -7..7), but the value is not clamped to it (300 stays 300).
    const Case ints[] = {
        {"2.9 truncates", record(HubValueInt, 2.9f, 0.0f, 255.0f), 2, 0, 255},
        {"-2.9 truncates toward zero", record(HubValueInt, -2.9f), -2, INT_MIN, INT_MAX},
        {"NaN", record(HubValueInt, nan), INT_MIN, INT_MIN, INT_MAX},
        {"2^31", record(HubValueInt, 2147483648.0f), INT_MIN, INT_MIN, INT_MAX},
        {"-2^31 fits", record(HubValueInt, -2147483648.0f), INT_MIN, INT_MIN, INT_MAX},
        {"largest f32 below 2^31", record(HubValueInt, 2147483520.0f), 2147483520, INT_MIN, INT_MAX},
        {"-inf", record(HubValueInt, -INFINITY), INT_MIN, INT_MIN, INT_MAX},
        {"range both -0.0", record(HubValueInt, 1.0f, -0.0f, -0.0f), 1, INT_MIN, INT_MAX},
        {"range NaN..0", record(HubValueInt, 1.0f, nan, 0.0f), 1, INT_MIN, 0},
        {"range -7.9..7.9", record(HubValueInt, 300.0f, -7.9f, 7.9f), 300, -7, 7},
    };
    // Creating succeeds with no hub running; the conversion methods need only the setter object.
    auto setter = ofxHDSetter::create(client, 4);
    ASSERT_TRUE(setter);
    for (const Case& c : ints) {
        SCOPED_TRACE(c.what);
        // A fresh group for each case keeps the new parameter at index 0.
        auto g = std::make_shared<ofParameterGroup>();
        setter->addIntParameter(g, c.r);
        ofParameter<int>& p = at<int>(g, 0);
        EXPECT_EQ(p.get(), c.value);
        EXPECT_EQ(p.getMin(), c.min);
        EXPECT_EQ(p.getMax(), c.max);
    }

    struct BoolCase {
        float value;
        bool expected;
    };
    // Only the positive value gives true. Zero of either sign, NaN and a negative value all give
    // false.
    const BoolCase bools[] = {{-0.0f, false}, {nan, false}, {-1.0f, false}, {0.0f, false}, {0.5f, true}};
    std::vector<GetterRecord> list;
    for (const BoolCase& c : bools) list.push_back(record(HubValueBool, c.value));
    list.push_back(record(-1, 1.0f));  // unsigned compare: -1 is no bool
    ASSERT_TRUE(setter->buildGroupFromRecords(list));
    // The group is read through the setter's own member, so this checks exactly what
    // buildGroupFromRecords stored.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(setter->group->get<bool>(i).get(), bools[i].expected) << i;
    EXPECT_EQ(setter->group->get<float>(5).get(), 1.0f);
    // As with a load from the hub, building from records leaves nothing to publish.
    EXPECT_FALSE(setter->dirty);

    auto g = std::make_shared<ofParameterGroup>();
    GetterRecord v = record(HubValueVec3, 0.5f);
    // Bytes 0 to 11 cover the three floats of min and of max. With all of them zero, the default
    // range of 0 to 1 applies.
    setter->addVec3Parameter(g, v);  // no byte of min or max 0-11 set: 0 to 1
    // Setting only the last byte of the third max component is enough to make the range count.
    v.max[11] = 0x01;                // one byte set: the range is used
    setter->addVec3Parameter(g, v);
    EXPECT_EQ(at<ofVec3f>(g, 0).getMax(), ofVec3f(1.0f));
    EXPECT_NE(at<ofVec3f>(g, 1).getMax(), ofVec3f(1.0f));
    GetterRecord f = record(HubValueFloat, 5.0f, 0.0f, -0.0f);
    setter->addFloatParameter(g, f);
    EXPECT_EQ(at<float>(g, 2).getMax(), 1.0f);  // -0.0 equals 0.0: no range
}

// Covers the client starting first. Until the hub is ready the setter builds nothing and writes
// nothing; afterwards the group loads exactly once.
TEST_F(HubSetterTest, NothingHappensBeforeTheHubIsReadyThenTheGroupLoadsOnce) {
    auto setter = ofxHDSetter::create(client, 8);
    ASSERT_TRUE(setter);
    int loads = 0;
    // Counts how many times the group-loaded event fires.
    setter->groupLoadedEvent.add([&](ofParameterGroup&) { ++loads; }, 0);
    for (int i = 0; i < 3; ++i) setter->update();
    EXPECT_FALSE(setter->getGroup());
    EXPECT_FALSE(setter->loaded);
    // block() returns an empty vector if the open fails. An all-zero block of the full size
    // therefore shows the setter's block exists but holds nothing.
    EXPECT_EQ(block("_setter", 8), std::vector<uint8_t>(hubBlockSize(8), 0));

    HubStubProcess hub(stubArgs({"--capacity", "8", "--channels", "3"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    // One update after the hub is ready is enough to load.
    setter->update();
    ASSERT_TRUE(setter->getGroup());
    EXPECT_EQ(setter->getGroup()->size(), 3u);
    EXPECT_EQ(loads, 1);
    setter->update();
    // A second update with the group already loaded does not fire the event again.
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(hub.waitFor("knock", 150, true));  // clean: nothing published

    // Index 1 is the stub's second channel, reported as CHANNEL_2, because channel names count
    // from 1.
    setter->getGroup()->getInt(1).set(255);
    setter->update();
    EXPECT_TRUE(hub.waitFor("CHANNEL_2 = 255"));
    EXPECT_TRUE(hub.waitFor("knock 1"));
    setter->update();
    // With nothing changed since the last publish, the update rings no doorbell.
    EXPECT_FALSE(hub.waitFor("knock 2", 150));
}

TEST_F(HubSetterTest, CountZeroGivesAnEmptyGroupNamedAfterTheClient) {
    HubStubProcess hub(stubArgs({"--capacity", "8", "--count", "0"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    // loadedSetter returns non-null here, so an empty group still counts as loaded.
    auto setter = loadedSetter(8);
    ASSERT_TRUE(setter);
    auto g = setter->getGroup();
    EXPECT_EQ(g->size(), 0u);
    EXPECT_EQ(g->getName(), client);
}

// For each way the stub can make publishing fail, the change stays dirty through two failed
// updates and goes out on the first update after the stub recovers.
TEST_F(HubSetterTest, FailedPublishKeepsDirtyAndTheNextUpdateRetries) {
    HubStubProcess hub(stubArgs({"--capacity", "8", "--channels", "2"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    auto setter = loadedSetter(8);
    ASSERT_TRUE(setter);
    struct Case {
        const char* breakIt;
        const char* waitFor;
        const char* mendIt;
        const char* mended;
    };
    // The hold case needs no command to mend it, because the stub releases the setter block by
    // itself and prints "released setter".
    const Case cases[] = {
        {"mailslot off", "ok mailslot off", "mailslot on", "ok mailslot on"},
        {"hubtag off", "ok hubtag off", "hubtag on", "ok hubtag on"},
        {"hold setter 1000", "holding setter", nullptr, "released setter"},
    };
    int value = 0;
    int knocks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.breakIt);
        hub.send(c.breakIt);
        ASSERT_TRUE(hub.waitFor(c.waitFor));
        // Each case sets a new value, so the hub's report proves that the later attempt carried
        // this case's change.
        setter->getGroup()->getInt(0).set(++value);
        setter->update();
        EXPECT_TRUE(setter->dirty);
        setter->update();  // tries again, fails again
        EXPECT_TRUE(setter->dirty);
        if (c.mendIt != nullptr) hub.send(c.mendIt);
        ASSERT_TRUE(hub.waitFor(c.mended));
        setter->update();
        EXPECT_FALSE(setter->dirty);
        EXPECT_TRUE(hub.waitFor("CHANNEL_1 = " + std::to_string(value)));
        // The hub's knock count grows by exactly one per case, so the two failed updates add
        // nothing to it.
        EXPECT_TRUE(hub.waitFor("knock " + std::to_string(++knocks)));
    }
}

// Even when the publish fails because the mailslot is gone, each update writes the setter block.
// The next retry writes it again in full.
TEST_F(HubSetterTest, EveryRetryWithTheMailslotMissingWritesTheSetterBlockAgain) {
    HubStubProcess hub(stubArgs({"--capacity", "8", "--channels", "2"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    auto setter = loadedSetter(8);
    ASSERT_TRUE(setter);
    hub.send("mailslot off");
    ASSERT_TRUE(hub.waitFor("ok mailslot off"));
    // Reads the first float of slot 1 from a fresh copy of the setter block.
    auto published = [&] { return hubReadFloat(slot(block("_setter", 8), 1) + kRecordValueOffset); };
    setter->getGroup()->getInt(1).set(10);
    setter->update();
    EXPECT_TRUE(setter->dirty);
    // The value is already in the block, although the setter stays dirty because the doorbell
    // could not be rung.
    EXPECT_EQ(published(), 10.0f);
    setter->getGroup()->getInt(1).set(20);
    setter->update();
    EXPECT_TRUE(setter->dirty);
    EXPECT_EQ(published(), 20.0f);

    // Nothing changed since, but the hub cleared its block: the next retry writes it whole again.
    SharedBlock hubsView;
    // A handle of the test's own to the setter block, standing in for the hub's side.
    ASSERT_EQ(hubsView.open((client + "_setter").c_str(), hubBlockSize(8)), 0);
    auto* view = static_cast<uint8_t*>(hubsView.lock());
    ASSERT_NE(view, nullptr);
    // Zeroes everything from the data tag to the end of the block and keeps the bytes before it.
    std::memset(view + kDataTagOffset, 0, hubBlockSize(8) - kDataTagOffset);
    hubsView.unlock();
    // No parameter changed since the last update. Only the pending dirty state makes this retry
    // write the data tag, count, values and names back.
    setter->update();
    EXPECT_TRUE(setter->dirty);
    std::vector<uint8_t> again = block("_setter", 8);
    EXPECT_EQ(hubReadU32(&again[kDataTagOffset]), kHubTag);
    EXPECT_EQ(hubReadU32(&again[kCountOffset]), 2u);
    EXPECT_EQ(hubReadFloat(slot(again, 1) + kRecordValueOffset), 20.0f);
    EXPECT_STREQ(reinterpret_cast<const char*>(slot(again, 0)), "CHANNEL_1");
}

// Runs the Python script hub against the client with the hub started first and then the client
// started first, and checks values travel both ways.
TEST_F(HubSetterTest, HubWrittenFromTheReadmeAloneExchangesValuesInBothStartOrders) {
    // The system's own interpreter when there is one: wrappers in PATH may take seconds to start.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // Skips when python3 is absent or lacks ctypes.
    if (runCommand({python, "-c", "import ctypes"}).exitCode != 0) GTEST_SKIP() << "no python3";
    const std::string script = std::string(TB_TEST_DATA_DIR) + "/../../tools/script_hub/script_hub.py";
    using std::chrono::milliseconds;
    for (bool hubFirst : {true, false}) {
        SCOPED_TRACE(hubFirst ? "hub first" : "client first");
        std::shared_ptr<ofxHDSetter> setter;
        if (!hubFirst) {
            setter = ofxHDSetter::create(client, 16);
            ASSERT_TRUE(setter);
            setter->update();
            EXPECT_FALSE(setter->getGroup());
        }
        // The script is asked for 4 channels in a block of capacity 16.
        ChildProcess hub({python, script, "--client", client, "--capacity", "16", "--channels", "4"});
        ASSERT_TRUE(hub.waitForOutput("ready\n", milliseconds(10000))) << hub.err();
        if (hubFirst) setter = ofxHDSetter::create(client, 16);
        ASSERT_TRUE(setter);
        setter->update();
        auto g = setter->getGroup();
        ASSERT_TRUE(g);
        // The 4 channels plus a float "gain" and a text record make 6 parameters.
        ASSERT_EQ(g->size(), 6u);  // the hub's records reached the client
        EXPECT_EQ(g->get(3).getName(), "CHANNEL_4");
        EXPECT_EQ(g->getInt(3).getMax(), 255);
        EXPECT_EQ(g->getFloat(4).get(), 0.25f);
        EXPECT_EQ(g->getFloat(4).getMax(), 2.0f);
        EXPECT_EQ(g->get<std::string>(5).get(), "from the script hub");

        g->getInt(2).set(255);  // and the client's values reach the hub
        g->getFloat(4).set(1.5f);
        setter->update();
        EXPECT_FALSE(setter->dirty);
        // Both changes went out in one update, so the script prints both lines together and in
        // group order.
        EXPECT_TRUE(hub.waitForOutput("CHANNEL_3 = 255\ngain = 1.5\n", milliseconds(10000))) << hub.out();
        g->getInt(2).set(0);
        setter->update();
        EXPECT_TRUE(hub.waitForOutput("CHANNEL_3 = 0\n", milliseconds(10000))) << hub.out();
        // The script must exit 0 on SIGTERM and report "knocks 2", one for each publishing update.
        hub.signal(SIGTERM);
        auto status = hub.waitForExit(milliseconds(10000));
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.err();
        EXPECT_NE(hub.out().find("knocks 2\n"), std::string::npos) << hub.out();
        // Destroys this round's setter before the next round creates one under the same client
        // name.
        setter.reset();
    }
}

// The group is shared, so it outlives the setter. Destroying the setter must remove the setter's
// change listener from it.
TEST_F(HubSetterTest, DestroyedSetterLeavesTheGroupUsableWithNoListener) {
    HubStubProcess hub(stubArgs({"--capacity", "8", "--channels", "2"}));
    ASSERT_TRUE(hub.waitFor("ready"));
    auto setter = ofxHDSetter::create(client, 8);
    ASSERT_TRUE(setter);
    setter->update();
    std::shared_ptr<ofParameterGroup> g = setter->getGroup();
    ASSERT_TRUE(g);
    // The one listener is the setter's.
    EXPECT_EQ(g->parameterChangedE().size(), 1u);
    setter.reset();
    EXPECT_EQ(g->parameterChangedE().size(), 0u);
    g->getInt(0).set(9);  // reaches no listener
    EXPECT_EQ(g->getInt(0).get(), 9);
    EXPECT_EQ(g->size(), 2u);
}

TEST_F(HubSetterTest, CreateFailsWhenTheChannelCannotOpen) {
    EXPECT_FALSE(ofxHDSetter::create("bad/name", 8));
    // -1 becomes 4294967295 records as an unsigned capacity, which puts the block past 4 GiB.
    EXPECT_FALSE(ofxHDSetter::create(client, -1));  // a block past 4 GiB
    // Zero records is allowed.
    EXPECT_TRUE(ofxHDSetter::create(client, 0));
}

// Every reason a hub link cannot be set up comes back in words; a hub that is not there yet is
// none, and neither is a relative runtime folder, which the link ignores for its fallback.
TEST_F(HubSetterTest, CreateSaysWhyTheChannelCannotOpen) {
    // The getter block's name as it appears, in quotes, in the reasons.
    const std::string getter = "\"" + client + "_getter\"";
    // The link's folder under the runtime folder. Cases that create it are undone by remove_all
    // after each case.
    const std::string root = folders.runtime + "/trigger-bridge";
    SharedBlock small;      // a block the hub made for 15 records
    HANDLE mutex = nullptr;  // a mutex where a block should be
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string name;
        int capacity;
        std::string expected;  // empty: created
    };
    // For example, hubBlockSize(15) is 256 + 15 * 256 = 4096 bytes, and 512 records need 256 + 512
    // * 256 = 131328. A block made for 20 records (5376 bytes) is larger than the 4352 that 16
    // records need, so it opens.
    std::vector<Case> cases = {
        {"no hub yet", [] {}, client, 512, ""},
        {"the getter block too small", [&] { ASSERT_EQ(small.open((client + "_getter").c_str(), hubBlockSize(15)), 0); },
         client, 512, "the block " + getter + " has 4096 bytes, too few for 512 records (131328 bytes)"},
        {"the setter block too small", [&] { ASSERT_EQ(small.open((client + "_setter").c_str(), hubBlockSize(15)), 0); },
         client, 512, "the block \"" + client + "_setter\" has 4096 bytes, too few for 512 records (131328 bytes)"},
        {"blocks made for a few more records", [&] { ASSERT_EQ(small.open((client + "_getter").c_str(), hubBlockSize(20)), 0); },
         client, 16, ""},
        {"XDG_RUNTIME_DIR names no folder", [&] { setenv("XDG_RUNTIME_DIR", (folders.root + "/gone").c_str(), 1); },
         client, 512, "the block " + getter + " does not open: error 3 (path not found)"},
        {"XDG_RUNTIME_DIR names a file",
         [&] {
             std::FILE* f = std::fopen((folders.root + "/file").c_str(), "w");
             ASSERT_NE(f, nullptr);
             std::fclose(f);
             setenv("XDG_RUNTIME_DIR", (folders.root + "/file").c_str(), 1);
         },
         client, 512, "the block " + getter + " does not open: error 3 (path not found)"},
        {"the runtime folder open to others",
         [&] {
             // mkdir's mode is reduced by the umask, so chmod afterwards sets exactly 0750. That
             // leaves the folder readable by its group, which the link refuses.
             ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(root.c_str(), 0750), 0);
         },
         client, 512, "the block " + getter + " does not open: error 5 (access denied)"},
        {"its shm folder a link",
         [&] {
             ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
             ASSERT_EQ(::mkdir((folders.root + "/elsewhere").c_str(), 0700), 0);
             // Makes shm inside the link's folder a symbolic link to another folder.
             ASSERT_EQ(::symlink((folders.root + "/elsewhere").c_str(), (root + "/shm").c_str()), 0);
         },
         client, 512, "the block " + getter + " does not open: error 3 (path not found)"},
        {"a mutex under the block's name",
         [&] { ASSERT_NE(mutex = CreateMutexA(nullptr, FALSE, (client + "_getter").c_str()), nullptr); }, client, 512,
         "the block " + getter + " does not open: error 6 (the name belongs to another kind of object)"},
        {"a block under the mutex's name",
         [&] { ASSERT_EQ(small.open((client + "_getter_mutex").c_str(), hubBlockSize(1)), 0); }, client, 512,
         "the mutex \"" + client + "_getter_mutex\" does not open: error 6 (the name belongs to another kind of object)"},
        {"a name the system refuses", [] {}, client + "/x", 8,
         "the block \"" + client + "/x_getter\" does not open: error 123 (invalid name)"},
        {"a name too long for the doorbell", [] {}, client + std::string(70, 'k'), 8,
         "the doorbell's name \"" + client + std::string(70, 'k') + "_knocker\" is longer than 74 characters"},
        {"blocks past 4 GiB", [] {}, client, -1, "blocks of 4294967295 records are larger than 4 GiB"},
    };
    // Handing the folder to uid and gid 65534 needs chown rights, so this case runs only as root.
    if (geteuid() == 0) {
        cases.push_back({"the runtime folder another user's",
                         [&] {
                             ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
                             ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
                         },
                         client, 512, "the block " + getter + " does not open: error 5 (access denied)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // The sentinel shows that a successful create leaves whyNot as it was.
        std::string whyNot = "untouched";
        auto setter = ofxHDSetter::create(c.name, c.capacity, &whyNot);
        EXPECT_EQ(static_cast<bool>(setter), c.expected.empty());
        EXPECT_EQ(whyNot, c.expected.empty() ? "untouched" : c.expected);
        // Each case's objects, environment and folders are undone before the next case starts.
        // Otherwise one case's leftovers would change the next one's reason.
        setter.reset();
        small.close();
        if (mutex != nullptr) CloseHandle(mutex);
        mutex = nullptr;
        setenv("XDG_RUNTIME_DIR", folders.runtime.c_str(), 1);
        std::filesystem::remove_all(root);
        std::filesystem::remove_all(folders.root + "/elsewhere");
    }
}

// XDG_RUNTIME_DIR holds a relative path, so the link uses /tmp/trigger-bridge-<euid> instead and
// does not report a failure.
TEST_F(HubSetterTest, RelativeRuntimeFolderIsIgnoredForTheFallbackAndNoFailure) {
    const std::string fallback = "/tmp/trigger-bridge-" + std::to_string(geteuid());
    setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    std::string whyNot = "untouched";
    auto setter = ofxHDSetter::create(client, 8, &whyNot);
    EXPECT_TRUE(setter);
    EXPECT_EQ(whyNot, "untouched");
    // The getter block's lock file is proof that the fallback folder was used.
    EXPECT_TRUE(std::filesystem::exists(fallback + "/shm/" + client + "_getter.lock"));
    setter.reset();
    for (const char* suffix : {"_getter", "_setter", "_getter_mutex", "_setter_mutex"}) {
        std::filesystem::remove(fallback + "/shm/" + client + suffix + ".lock");  // lock files stay otherwise
    }
}
