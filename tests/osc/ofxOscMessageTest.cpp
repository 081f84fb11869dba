// Message storage and the typed reads, including the ones asked of the wrong argument.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ofxOscMessage.h"

// Each typed read below is asked of the argument added as that type, so none of them converts
// anything; after clear the address reads as empty as well as the argument list.
TEST(ofxOscMessage, KeepsAddressAndArgumentsInOrder) {
    ofxOscMessage m;
    m.setAddress("/m");
    m.addIntArg(1);
    m.addFloatArg(0.5f);
    m.addStringArg("go");
    EXPECT_EQ(m.getAddress(), "/m");
    ASSERT_EQ(m.getNumArgs(), 3u);
    // The type is checked three ways (enum constant, tag character, one-letter name), which holds
    // only if each enum value equals its OSC tag character.
    EXPECT_EQ(m.getArgType(0), OFXOSC_TYPE_INT32);
    EXPECT_EQ(m.getArgType(1), 'f');
    EXPECT_EQ(m.getArgTypeName(2), "s");
    EXPECT_EQ(m.getArgAsInt32(0), 1);
    EXPECT_EQ(m.getArgAsFloat(1), 0.5f);
    EXPECT_EQ(m.getArgAsString(2), "go");
    m.clear();
    EXPECT_EQ(m.getAddress(), "");
    EXPECT_EQ(m.getNumArgs(), 0u);
}

// Six bad reads in all: index 2 asked twice of a two-argument message, index 5, a string read as
// an int, and a blob read as a string and as a float.
TEST(ofxOscMessage, BadReadsLogAnErrorAndGiveEmptyValues) {
    LogCapture log;
    ofxOscMessage m;
    m.setAddress("/a");
    m.addStringArg("text");
    m.addBlobArg("xy");
    EXPECT_EQ(m.getArgType(2), OFXOSC_TYPE_INDEXOUTOFBOUNDS);
    EXPECT_EQ(m.getArgTypeName(2), "");
    EXPECT_EQ(m.getArgAsInt32(5), 0);
    EXPECT_EQ(m.getArgAsInt32(0), 0);       // a string is no number
    EXPECT_EQ(m.getArgAsString(1), "");     // nor is a blob a string
    EXPECT_EQ(m.getArgAsFloat(1), 0.0f);
    // Each of the six bad reads logs exactly one error, an out-of-range getArgType included.
    EXPECT_EQ(log.count(OF_LOG_ERROR), 6u);
}

TEST(ofxOscMessage, NumbersConvertBetweenTypes) {
    LogCapture log;
    ofxOscMessage m;
    m.addFloatArg(2.75f);
    m.addInt64Arg(-3);
    m.addBoolArg(true);
    m.addDoubleArg(std::numeric_limits<double>::quiet_NaN());
    m.addDoubleArg(1e300);
    // 2.75 reads as 2, so a float goes to an integer by truncation, not by rounding.
    EXPECT_EQ(m.getArgAsInt32(0), 2);
    EXPECT_EQ(m.getArgAsFloat(1), -3.0f);
    EXPECT_EQ(m.getArgAsInt32(2), 1);
    // NaN has no integer value and reads as 0, while 1e300 is clamped to the int64 maximum rather
    // than overflowing; neither counts as an error.
    EXPECT_EQ(m.getArgAsInt64(3), 0);
    EXPECT_EQ(m.getArgAsInt64(4), std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(std::isnan(m.getArgAsDouble(3)));
    EXPECT_EQ(log.count(OF_LOG_ERROR), 0u);
}

TEST(ofxOscMessage, CountsTheMemoryItHolds) {
    const ofxOscMessage empty;
    const std::size_t base = empty.getMemorySize();
    EXPECT_GE(base, sizeof(ofxOscMessage));

    ofxOscMessage shortTexts;  // texts this short live inside their string objects
    shortTexts.setAddress("/a");
    shortTexts.reserveArgs(2);
    shortTexts.addStringArg("go");
    shortTexts.addIntArg(1);
    EXPECT_GE(shortTexts.getMemorySize(), base + 2 * sizeof(ofxOscArg));
    EXPECT_LE(shortTexts.getMemorySize(), base + 2 * sizeof(ofxOscArg) + 32);

    // atLeast is what each message must report beyond the empty one; the upper bound of twice that
    // plus 64 leaves room for a vector that has grown by doubling.
    struct Case {
        const char* name;
        ofxOscMessage message;
        std::size_t atLeast;  // beyond the empty message
    };
    std::vector<Case> cases(4);
    cases[0] = {"long address", {}, 1000};
    cases[0].message.setAddress(std::string(1000, 'a'));
    cases[1] = {"string and blob", {}, 5000 + 3000 + 2 * sizeof(ofxOscArg)};
    cases[1].message.addStringArg(std::string(5000, 's'));
    // A blob of 3000 zero bytes still counts all 3000, so its size comes from the string's length
    // and not from a terminating zero.
    cases[1].message.addBlobArg(std::string(3000, '\0'));
    cases[2] = {"65,000 nils", {}, 65000 * sizeof(ofxOscArg)};
    for (int i = 0; i < 65000; ++i) cases[2].message.addNoneArg();
    // storage grown one argument at a time holds more than the arguments need
    cases[3] = {"nils reserved", {}, 65000 * sizeof(ofxOscArg)};
    cases[3].message.reserveArgs(65000);
    for (int i = 0; i < 65000; ++i) cases[3].message.addNoneArg();
    for (const auto& c : cases) {
        EXPECT_GE(c.message.getMemorySize(), base + c.atLeast) << c.name;
        EXPECT_LE(c.message.getMemorySize(), base + 2 * c.atLeast + 64) << c.name;
    }
    EXPECT_GT(cases[2].message.getMemorySize(), cases[3].message.getMemorySize());
    // With the capacity reserved up front, the 65,000 nils stay within 64 bytes of their exact
    // need.
    EXPECT_LE(cases[3].message.getMemorySize(), base + 65000 * sizeof(ofxOscArg) + 64);
}
